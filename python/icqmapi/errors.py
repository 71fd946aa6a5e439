"""What a failed call raises."""

from __future__ import annotations


class CallFailed(Exception):
    """A query returned FALSE: no client runs, it refused, or it did not answer in time.

    call is the C function's name without its prefix (GetFullUserData); reason is the
    library's reason where it gives one, else None. The C API itself returns none; with
    ICQMAPI_DEBUG=1 in the environment the library writes its reason to standard error."""

    def __init__(self, call: str, reason: str | None = None) -> None:
        self.call = call
        self.reason = reason
        super().__init__(f"{call} failed" + (f": {reason}" if reason else ""))

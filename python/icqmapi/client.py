"""icqmapi.Client: one method a call of the client API."""

from __future__ import annotations

import ctypes
import threading
import weakref
from collections.abc import Iterable
from typing import Any

from . import _library, _text
from .errors import CallFailed
from .events import AsyncEventStream, EventStream
from .records import CFirewall, CGroup, CUser, Firewall, Group, User

# The library's list arrays stay valid only until the next call of the same function, so a
# list is read and copied under this lock.
_lists = threading.Lock()


class Client:
    """The client API through the library (libICQMAPI.so.1 or ICQMAPI.dll).

    Queries (version, owner, user, online, groups, docking, placement, list_type, window,
    firewall) return what the client answered and raise CallFailed when the call returns FALSE.
    Send and set calls (send_message, send_url, send_file, send_external, set_state,
    set_phone_state) return the call's result as a bool, False as the C API returns FALSE, and
    raise nothing for it. Texts go to the client in code page 1252; a character it lacks raises
    UnicodeEncodeError before anything is sent.

    A client holds no connection of its own (the library keeps them per process); close()
    ends the event streams opened through it. Usable from several threads."""

    def __init__(self) -> None:
        self._lib: Any = _library.library()
        self._streams: weakref.WeakSet[EventStream | AsyncEventStream] = weakref.WeakSet()
        self._finalizer = weakref.finalize(self, _close_streams, self._streams)

    # Queries.

    def _integer(self, name: str) -> int:
        value = ctypes.c_int(0)
        if not getattr(self._lib, "ICQAPICall_" + name)(ctypes.byref(value)):
            raise CallFailed(name)
        return value.value

    def version(self) -> int:
        """The API version (GetVersion). Raises CallFailed."""
        return self._integer("GetVersion")

    def _version_or_zero(self) -> int:
        # What the component passes to the calls that take a version.
        value = ctypes.c_int(0)
        self._lib.ICQAPICall_GetVersion(ctypes.byref(value))
        return value.value

    def owner(self) -> User:
        """The owner's record (GetFullOwnerData). Raises CallFailed."""
        record = ctypes.POINTER(CUser)()
        ok = self._lib.ICQAPICall_GetFullOwnerData(ctypes.byref(record), self._version_or_zero())
        try:
            if not ok or not record:
                raise CallFailed("GetFullOwnerData")
            return User.from_c(record.contents)
        finally:
            if record:
                self._lib.ICQAPIUtil_FreeUser(record)

    def user(self, uin: int) -> User:
        """The record of the user numbered uin (GetFullUserData). Raises CallFailed, also for
        a user the client does not know."""
        record = CUser(UIN=uin)
        if not self._lib.ICQAPICall_GetFullUserData(ctypes.byref(record), self._version_or_zero()):
            raise CallFailed("GetFullUserData")
        return User.from_c(record)

    def online(self) -> list[User]:
        """The users online (GetOnlineListDetails). Raises CallFailed."""
        count = ctypes.c_int(0)
        users = ctypes.POINTER(CUser)()
        with _lists:
            if not self._lib.ICQAPICall_GetOnlineListDetails(
                ctypes.byref(count), ctypes.byref(users)
            ):
                raise CallFailed("GetOnlineListDetails")
            return [User.from_c(users[i]) for i in range(count.value)] if users else []

    def groups(self) -> list[Group]:
        """The users online by group (GetGroupOnlineListDetails). Raises CallFailed."""
        count = ctypes.c_int(0)
        groups = ctypes.POINTER(CGroup)()
        with _lists:
            if not self._lib.ICQAPICall_GetGroupOnlineListDetails(
                ctypes.byref(count), ctypes.byref(groups)
            ):
                raise CallFailed("GetGroupOnlineListDetails")
            return [Group.from_c(groups[i]) for i in range(count.value)] if groups else []

    def docking(self) -> int:
        """The docking state (GetDockingState). Raises CallFailed."""
        return self._integer("GetDockingState")

    def placement(self) -> int:
        """The online list's placement (GetOnlineListPlacement). Raises CallFailed."""
        return self._integer("GetOnlineListPlacement")

    def list_type(self) -> int:
        """The online list's type (GetOnlineListType). Raises CallFailed."""
        return self._integer("GetOnlineListType")

    def window(self) -> int:
        """The online list's window handle as a number (GetWindowHandle). Raises CallFailed."""
        handle = ctypes.c_void_p()
        if not self._lib.ICQAPICall_GetWindowHandle(ctypes.byref(handle)):
            raise CallFailed("GetWindowHandle")
        return handle.value or 0

    def firewall(self) -> Firewall:
        """The firewall settings' bytes (GetFirewallSettings). Raises CallFailed."""
        data = CFirewall()
        if not self._lib.ICQAPICall_GetFirewallSettings(ctypes.byref(data)):
            raise CallFailed("GetFirewallSettings")
        return Firewall.from_c(data)

    # Send and set calls: False when the call returns FALSE, as the C API does.

    def send_message(self, uin: int, text: str | bytes) -> bool:
        """Sends a message (SendMessage); False when the call fails, no exception."""
        return bool(self._lib.ICQAPICall_SendMessage(uin, _text.encode(text)))

    def send_url(self, uin: int, url: str | bytes) -> bool:
        """Sends a URL, as a message (SendMessage); False when the call fails, no exception."""
        return self.send_message(uin, url)

    def send_file(self, uin: int, files: str | bytes | Iterable[str]) -> bool:
        """Sends files (SendFile): one comma-separated list, or names joined into one; False
        when the call fails, no exception."""
        if not isinstance(files, (str, bytes)):
            files = ",".join(files)
        return bool(self._lib.ICQAPICall_SendFile(uin, _text.encode(files)))

    def send_external(self, uin: int, text1: str | bytes, text2: str | bytes, flag: bool) -> bool:
        """Sends an external request (SendExternal); False when the call fails, no exception."""
        return bool(
            self._lib.ICQAPICall_SendExternal(
                uin, _text.encode(text1), _text.encode(text2), 1 if flag else 0
            )
        )

    def set_state(self, state: int) -> bool:
        """Sets the owner's state (SetOwnerState); False when the call fails, no exception."""
        return bool(self._lib.ICQAPICall_SetOwnerState(state))

    def set_phone_state(self, state: int) -> bool:
        """Sets the owner's phone state (SetOwnerPhoneState); False when the call fails, no
        exception."""
        return bool(self._lib.ICQAPICall_SetOwnerPhoneState(state))

    # Notifications.

    def events(self) -> EventStream:
        """Subscribes to every notification: an iterator of typed events (icqmapi.events),
        fed from the library's thread through a queue. Closing it unsubscribes. The library
        subscribes again by itself when the client goes away and returns. Raises CallFailed
        when the client refuses the subscription or none runs."""
        stream = EventStream()
        self._streams.add(stream)
        return stream

    def aevents(self) -> AsyncEventStream:
        """The same as events() for asyncio: an async iterator on the running loop."""
        stream = AsyncEventStream()
        self._streams.add(stream)
        return stream

    def close(self) -> None:
        """Closes the event streams opened through this client."""
        self._finalizer()

    def __enter__(self) -> Client:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def _close_streams(streams: weakref.WeakSet[EventStream | AsyncEventStream]) -> None:
    for stream in list(streams):
        stream.close()

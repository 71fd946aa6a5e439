"""icqsim on a private socket for each test, and the library built beside it.

The build is $TALVANE_BUILD (default: build/default in the source tree); the library is
$ICQMAPI_LIBRARY when set, else that build's."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import TYPE_CHECKING, Iterator

import pytest

if TYPE_CHECKING:
    import icqmapi

SOURCE = Path(__file__).resolve().parent.parent.parent
BUILD = Path(os.environ.get("TALVANE_BUILD", SOURCE / "build" / "default"))
ICQSIM = BUILD / "platform" / "icqsim" / "icqsim"
os.environ.setdefault(
    "ICQMAPI_LIBRARY", str(BUILD / "platform" / "icqmapi" / "libICQMAPI.so.1")
)
sys.path.insert(0, str(SOURCE / "python"))


class Sim:
    """icqsim as a child: console lines in, printed lines (as 1252 bytes) read back."""

    def __init__(self, socket: str) -> None:
        self.socket = socket
        self._lines: list[bytes] = []
        self._next = 0
        self._changed = threading.Condition()
        self._process: subprocess.Popen[bytes] | None = None

    def start(self) -> None:
        self._process = subprocess.Popen(
            [str(ICQSIM), "--socket", self.socket],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        threading.Thread(target=self._read, args=(self._process,), daemon=True).start()
        assert self.wait_for(b"icqsim: listening on "), "icqsim did not start"

    def _read(self, process: subprocess.Popen[bytes]) -> None:
        assert process.stdout is not None
        for line in process.stdout:
            with self._changed:
                self._lines.append(line.rstrip(b"\n"))
                self._changed.notify_all()

    def send(self, line: bytes | str) -> None:
        assert self._process is not None and self._process.stdin is not None
        raw = line.encode("latin-1") if isinstance(line, str) else line
        self._process.stdin.write(raw + b"\n")
        self._process.stdin.flush()

    def wait_for(self, text: bytes | str, timeout: float = 10) -> bool:
        """Whether a line holding text comes after the last one matched."""
        return self.find(text, timeout) is not None

    def find(self, text: bytes | str, timeout: float = 10) -> bytes | None:
        """The first line holding text after the last one matched; None at the timeout."""
        want = text.encode("latin-1") if isinstance(text, str) else text
        end = time.monotonic() + timeout
        with self._changed:
            while True:
                for i in range(self._next, len(self._lines)):
                    if want in self._lines[i]:
                        self._next = i + 1
                        return self._lines[i]
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self._changed.wait(left)

    def command(self, line: bytes | str, printed: bytes | str) -> None:
        self.send(line)
        assert self.wait_for(printed), line

    def stop(self, kill: bool = False) -> None:
        if self._process is None:
            return
        if kill:
            self._process.kill()
        else:
            self._process.terminate()
        self._process.wait(10)
        self._process = None
        if os.path.exists(self.socket):
            os.unlink(self.socket)


@pytest.fixture
def socket_dir() -> Iterator[str]:
    path = tempfile.mkdtemp(prefix="icqmapi-py-")
    try:
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def sim(socket_dir: str, monkeypatch: pytest.MonkeyPatch) -> Iterator[Sim]:
    socket = os.path.join(socket_dir, "api.sock")
    monkeypatch.setenv("ICQMAPI_SOCKET", socket)
    s = Sim(socket)
    s.start()
    try:
        yield s
    finally:
        s.stop()


@pytest.fixture
def client() -> Iterator[icqmapi.Client]:
    import icqmapi

    with icqmapi.Client() as c:
        yield c

"""The client's notifications as typed events, delivered through queues.

The library calls its notification functions on a thread of its own. The functions installed
here only stamp the time and put a small event object on each open stream's queue; they take
no lock and call nothing back into the library, so a stream's reader (or its closing) never
waits on the library's thread and the library's thread never waits on Python's."""

from __future__ import annotations

import asyncio
import atexit
import ctypes
import queue
import threading
import weakref
from dataclasses import dataclass
from datetime import datetime, timezone
from typing import Any, Callable, Iterator

from . import _library, _text
from .errors import CallFailed


@dataclass(frozen=True)
class Event:
    """A notification: when it arrived (UTC)."""

    time: datetime


@dataclass(frozen=True)
class OnlineListChange(Event):
    """The online list changed; type is the kind of change."""

    type: int


@dataclass(frozen=True)
class OnlineFullUserDataChange(Event):
    """A user's record changed."""

    uin: int


@dataclass(frozen=True)
class AppBarStateChange(Event):
    """The docking state changed."""

    state: int


@dataclass(frozen=True)
class OnlinePlacementChange(Event):
    """The online list's placement changed."""


@dataclass(frozen=True)
class OwnerChange(Event):
    """Another owner: uin is the owner's number."""

    uin: int


@dataclass(frozen=True)
class OwnerFullUserDataChange(Event):
    """The owner's record changed."""


@dataclass(frozen=True)
class OnlineListHandleChange(Event):
    """The online list's window has another handle."""

    handle: int


@dataclass(frozen=True)
class FileReceived(Event):
    """A file arrived; file is its name, decoded from code page 1252."""

    file: str


# The notification numbers and what each makes.
_INTEGER = {0: OnlineListChange, 1: OnlineFullUserDataChange, 2: AppBarStateChange, 4: OwnerChange}
_NONE = {3: OnlinePlacementChange, 5: OwnerFullUserDataChange}
_HANDLE = 6
_TEXT = 8
NUMBERS = (0, 1, 2, 3, 4, 5, 6, 8)

Sink = Callable[[Event], None]


class _Subscription:
    """The process's one subscription, held while any stream is open. The library keeps one
    subscription a process, so every stream shares it."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        # Replaced whole, never changed in place: the library's thread reads it without a lock.
        self._sinks: dict[int, Sink] = {}
        self._next = 0
        self._callbacks: list[Any] = []

    def _deliver(self, event: Event) -> None:
        for sink in tuple(self._sinks.values()):
            sink(event)

    def _install(self, lib: Any) -> None:
        def now() -> datetime:
            return datetime.now(timezone.utc)

        def integer(kind: Any) -> Any:
            return _library.NotifyInteger(lambda value: self._deliver(kind(now(), value)))

        def none(kind: Any) -> Any:
            return _library.NotifyNone(lambda: self._deliver(kind(now())))

        functions: dict[int, Any] = {n: integer(k) for n, k in _INTEGER.items()}
        functions.update({n: none(k) for n, k in _NONE.items()})
        functions[_HANDLE] = _library.NotifyHandle(
            lambda handle: self._deliver(OnlineListHandleChange(now(), handle or 0))
        )
        functions[_TEXT] = _library.NotifyText(
            lambda text: self._deliver(FileReceived(now(), _text.decode(text or b"")))
        )
        # Kept for as long as the library may call them.
        self._callbacks = list(functions.values())
        for number, function in functions.items():
            lib.ICQAPIUtil_SetUserNotificationFunc(number, ctypes.cast(function, ctypes.c_void_p))

    def add(self, sink: Sink) -> int | None:
        """Adds a sink, subscribing first when it is the first; None when the library refuses
        the subscription."""
        with self._lock:
            if not self._sinks:
                lib = _library.library()
                if not self._callbacks:
                    self._install(lib)
                version = ctypes.c_int(0)
                lib.ICQAPICall_GetVersion(ctypes.byref(version))
                numbers = (ctypes.c_uint8 * len(NUMBERS))(*NUMBERS)
                if not lib.ICQAPICall_RegisterNotify(version.value, len(NUMBERS), numbers):
                    return None
            key = self._next
            self._next += 1
            self._sinks = {**self._sinks, key: sink}
            return key

    def remove(self, key: int) -> None:
        """Removes a sink, ending the subscription with the last. Once it returns, the library
        calls none of the functions any more."""
        with self._lock:
            if key not in self._sinks:
                return
            self._sinks = {k: s for k, s in self._sinks.items() if k != key}
            if not self._sinks:
                _library.library().ICQAPICall_UnRegisterNotify()

    def close_all(self) -> None:
        with self._lock:
            if self._sinks:
                self._sinks = {}
                _library.library().ICQAPICall_UnRegisterNotify()


subscription = _Subscription()
# The library's thread must not call into an interpreter that is shutting down.
atexit.register(subscription.close_all)


class _Closed:
    """What a closed stream's queue ends with."""


_CLOSED = _Closed()


def _open(sink: Sink) -> int:
    key = subscription.add(sink)
    if key is None:
        raise CallFailed("RegisterNotify")
    return key


class EventStream:
    """The notifications as an iterator, from the moment it opens until it is closed (by
    close(), the end of a with block, its client's close, or its being garbage-collected)."""

    def __init__(self) -> None:
        self._queue: queue.SimpleQueue[Event | _Closed] = queue.SimpleQueue()
        self._key = _open(self._queue.put)
        self._finalizer = weakref.finalize(self, _finish, self._key, self._queue.put)

    def get(self, timeout: float | None = None) -> Event | None:
        """The next event, waiting at most timeout seconds (None: without end); None when the
        time passed or the stream is closed."""
        try:
            item = self._queue.get(timeout=timeout)
        except queue.Empty:
            return None
        if isinstance(item, _Closed):
            self._queue.put(item)
            return None
        return item

    def __iter__(self) -> Iterator[Event]:
        return self

    def __next__(self) -> Event:
        event = self.get()
        if event is None:
            raise StopIteration
        return event

    @property
    def closed(self) -> bool:
        return not self._finalizer.alive

    def close(self) -> None:
        """Unsubscribes (the last open stream ends the library's subscription); an iteration
        waiting in another thread ends."""
        self._finalizer()

    def __enter__(self) -> EventStream:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def _finish(key: int, put: Callable[[Event | _Closed], None]) -> None:
    subscription.remove(key)
    put(_CLOSED)


class AsyncEventStream:
    """The notifications as an async iterator on the running event loop, until aclose()
    (or close()), the end of an async with block, its client's close or its collection."""

    def __init__(self) -> None:
        loop = asyncio.get_running_loop()
        self._queue: asyncio.Queue[Event | _Closed] = asyncio.Queue()
        items = self._queue

        # Called on the library's thread: hands the item to the loop. Holds no reference to the
        # stream, so that a stream nobody holds is collected and unsubscribes.
        def put(item: Event | _Closed) -> None:
            try:
                loop.call_soon_threadsafe(items.put_nowait, item)
            except RuntimeError:
                pass  # the loop has closed: nobody waits for the item

        self._key = _open(put)
        self._finalizer = weakref.finalize(self, _finish, self._key, put)

    async def get(self, timeout: float | None = None) -> Event | None:
        """The next event, waiting at most timeout seconds; None when the time passed or the
        stream is closed."""
        try:
            item = await asyncio.wait_for(self._queue.get(), timeout)
        except asyncio.TimeoutError:
            return None
        if isinstance(item, _Closed):
            self._queue.put_nowait(item)
            return None
        return item

    def __aiter__(self) -> AsyncEventStream:
        return self

    async def __anext__(self) -> Event:
        event = await self.get()
        if event is None:
            raise StopAsyncIteration
        return event

    @property
    def closed(self) -> bool:
        return not self._finalizer.alive

    def close(self) -> None:
        self._finalizer()

    async def aclose(self) -> None:
        """Unsubscribes, off the event loop's thread, since ending the subscription waits for
        the library's thread."""
        if self._finalizer.alive:
            await asyncio.get_running_loop().run_in_executor(None, self._finalizer)

    async def __aenter__(self) -> AsyncEventStream:
        return self

    async def __aexit__(self, *exc: object) -> None:
        await self.aclose()

"""The IM client's API from Python: a ctypes binding of the client API library.

    import icqmapi
    with icqmapi.Client() as client:
        print(client.owner().nickname)
        with client.events() as events:
            for event in events:
                print(event)

The library is $ICQMAPI_LIBRARY, else the one installed beside this package, else
libICQMAPI.so.1 (ICQMAPI.dll on Windows) from the system's search path."""

from .client import Client
from .errors import CallFailed
from .events import (
    AppBarStateChange,
    AsyncEventStream,
    Event,
    EventStream,
    FileReceived,
    OnlineFullUserDataChange,
    OnlineListChange,
    OnlineListHandleChange,
    OnlinePlacementChange,
    OwnerChange,
    OwnerFullUserDataChange,
)
from .records import Firewall, Group, User

__all__ = [
    "AppBarStateChange",
    "AsyncEventStream",
    "CallFailed",
    "Client",
    "Event",
    "EventStream",
    "FileReceived",
    "Firewall",
    "Group",
    "OnlineFullUserDataChange",
    "OnlineListChange",
    "OnlineListHandleChange",
    "OnlinePlacementChange",
    "OwnerChange",
    "OwnerFullUserDataChange",
    "User",
]

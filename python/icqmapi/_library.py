"""Finding and loading the client API library, and the C functions' prototypes."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from pathlib import Path
from typing import Any, Callable

from .records import CFirewall, CGroup, CUser

LIBRARY_ENV = "ICQMAPI_LIBRARY"

_WINDOWS = sys.platform == "win32"
_FILE_NAME = "ICQMAPI.dll" if _WINDOWS else "libICQMAPI.so.1"

# The notification functions' shapes, in the API's calling convention (stdcall on 32-bit
# Windows, where WINFUNCTYPE has it).
_FUNCTYPE: Callable[..., Any] = getattr(ctypes, "WINFUNCTYPE") if _WINDOWS else ctypes.CFUNCTYPE
NotifyInteger = _FUNCTYPE(None, ctypes.c_int32)
NotifyNone = _FUNCTYPE(None)
NotifyHandle = _FUNCTYPE(None, ctypes.c_void_p)
NotifyText = _FUNCTYPE(None, ctypes.c_char_p)


def _installed() -> list[Path]:
    """Where an install puts the library, seen from this package: the package lives in
    LIBDIR/python/icqmapi, the library in LIBDIR (on Windows in bin, beside the programs)."""
    libdir = Path(__file__).resolve().parent.parent.parent
    if _WINDOWS:
        return [libdir.parent / "bin" / _FILE_NAME, libdir / _FILE_NAME]
    return [libdir / _FILE_NAME]


def find_library() -> str:
    """The library to load: $ICQMAPI_LIBRARY, else the installed one beside this package,
    else the name for the system's search path."""
    named = os.environ.get(LIBRARY_ENV)
    if named:
        return named
    for path in _installed():
        if path.is_file():
            return str(path)
    return ctypes.util.find_library("ICQMAPI") or _FILE_NAME


_P = ctypes.POINTER
_INT = ctypes.c_int
_BOOL = ctypes.c_int32

_PROTOTYPES: dict[str, tuple[Any, list[Any]]] = {
    "ICQAPICall_GetVersion": (_BOOL, [_P(_INT)]),
    "ICQAPICall_RegisterNotify": (_BOOL, [_INT, _INT, _P(ctypes.c_uint8)]),
    "ICQAPICall_UnRegisterNotify": (_BOOL, []),
    "ICQAPICall_GetFullOwnerData": (_BOOL, [_P(_P(CUser)), _INT]),
    "ICQAPICall_GetFullUserData": (_BOOL, [_P(CUser), _INT]),
    "ICQAPIUtil_FreeUser": (None, [_P(CUser)]),
    "ICQAPICall_GetOnlineListDetails": (_BOOL, [_P(_INT), _P(_P(CUser))]),
    "ICQAPICall_GetGroupOnlineListDetails": (_BOOL, [_P(_INT), _P(_P(CGroup))]),
    "ICQAPICall_GetDockingState": (_BOOL, [_P(_INT)]),
    "ICQAPICall_GetOnlineListPlacement": (_BOOL, [_P(_INT)]),
    "ICQAPICall_GetOnlineListType": (_BOOL, [_P(_INT)]),
    "ICQAPICall_GetWindowHandle": (_BOOL, [_P(ctypes.c_void_p)]),
    "ICQAPICall_GetFirewallSettings": (_BOOL, [_P(CFirewall)]),
    "ICQAPICall_SendMessage": (_BOOL, [_INT, ctypes.c_char_p]),
    "ICQAPICall_SendFile": (_BOOL, [_INT, ctypes.c_char_p]),
    "ICQAPICall_SendExternal": (_BOOL, [_INT, ctypes.c_char_p, ctypes.c_char_p, _BOOL]),
    "ICQAPICall_SetOwnerState": (_BOOL, [_INT]),
    "ICQAPICall_SetOwnerPhoneState": (_BOOL, [_INT]),
    "ICQAPIUtil_SetUserNotificationFunc": (None, [_INT, ctypes.c_void_p]),
}

_lock = threading.Lock()
_loaded: Any = None


def library() -> Any:
    """The library, loaded once a process with every prototype set (OSError when it cannot
    be loaded). ctypes lets go of the interpreter's lock for each call, so the library's own
    thread can deliver a notification meanwhile."""
    global _loaded
    with _lock:
        if _loaded is None:
            loader = getattr(ctypes, "WinDLL") if _WINDOWS else ctypes.CDLL
            lib = loader(find_library())
            for name, (restype, argtypes) in _PROTOTYPES.items():
                function = getattr(lib, name)
                function.restype = restype
                function.argtypes = argtypes
            _loaded = lib
        return _loaded

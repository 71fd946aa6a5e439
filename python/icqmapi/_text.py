"""Texts between Python's str and the client's code page 1252."""

from __future__ import annotations

import codecs

# The five bytes that 1252 leaves unassigned stand for the control characters of the same
# number, as Windows converts them, so that every byte the client holds reads back as it was.
_UNASSIGNED = frozenset({0x81, 0x8D, 0x8F, 0x90, 0x9D})


def _decode_unassigned(error: UnicodeError) -> tuple[str, int]:
    if not isinstance(error, UnicodeDecodeError):
        raise error
    byte = error.object[error.start]
    if byte not in _UNASSIGNED:
        raise error
    return chr(byte), error.start + 1


def _encode_unassigned(error: UnicodeError) -> tuple[bytes, int]:
    if not isinstance(error, UnicodeEncodeError):
        raise error
    char = ord(error.object[error.start])
    if char not in _UNASSIGNED:
        raise error
    return bytes([char]), error.start + 1


def _handle(error: UnicodeError) -> tuple[str | bytes, int]:
    if isinstance(error, UnicodeDecodeError):
        return _decode_unassigned(error)
    return _encode_unassigned(error)


codecs.register_error("icqmapi.cp1252", _handle)


def decode(raw: bytes) -> str:
    """The 1252 bytes as text."""
    return raw.decode("cp1252", errors="icqmapi.cp1252")


def encode(text: str | bytes) -> bytes:
    """The text in 1252 (bytes pass unchanged); UnicodeEncodeError for a character that 1252
    lacks, and ValueError for a zero character, which the API's texts cannot carry."""
    raw = text if isinstance(text, bytes) else text.encode("cp1252", errors="icqmapi.cp1252")
    if b"\0" in raw:
        raise ValueError("a text for the client cannot hold a zero character")
    return raw

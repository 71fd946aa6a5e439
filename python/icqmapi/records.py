"""The API's records: their exact C layouts (ctypes) and the frozen dataclasses that
icqmapi.Client returns."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass

from . import _text


class CUser(ctypes.Structure):
    """TBSICQAPI_User, byte for byte (612 bytes)."""

    _fields_ = [
        ("UIN", ctypes.c_int32),
        ("Value1", ctypes.c_int32),
        ("IP", ctypes.c_int32),
        ("Nickname", ctypes.c_char * 20),
        ("Firstname", ctypes.c_char * 20),
        ("Lastname", ctypes.c_char * 20),
        ("Email", ctypes.c_char * 100),
        ("City", ctypes.c_char * 100),
        ("State", ctypes.c_char * 100),
        ("Value2", ctypes.c_int32),
        ("Country", ctypes.c_char * 100),
        ("HomePage", ctypes.c_char * 100),
        ("Age", ctypes.c_int32),
        ("Phone", ctypes.c_char * 20),
        ("Byte1", ctypes.c_uint8),
        ("Value3", ctypes.c_int32),
        ("Value4", ctypes.c_int32),
    ]


class CGroup(ctypes.Structure):
    """TBSICQAPI_Group: a name, a count and the users back to back."""

    _fields_ = [
        ("Name", ctypes.c_char * 50),
        ("Count", ctypes.c_int32),
        ("Users", ctypes.POINTER(CUser)),
    ]


class CFirewall(ctypes.Structure):
    """TBSICQAPI_FireWallData: bytes that only the client reads."""

    _fields_ = [("Data", ctypes.c_uint8 * 64)]


assert ctypes.sizeof(CUser) == 612
assert CGroup.Count.offset == 52 and CGroup.Users.offset == 56


def _field_text(raw: bytes) -> str:
    # ctypes gives a char array's bytes up to its first zero, or the whole field.
    return _text.decode(raw)


@dataclass(frozen=True)
class User:
    """A user's record, its texts decoded from code page 1252."""

    uin: int
    value1: int
    ip: int
    nickname: str
    firstname: str
    lastname: str
    email: str
    city: str
    state: str
    value2: int
    country: str
    home_page: str
    age: int
    phone: str
    byte1: int
    value3: int
    value4: int

    @classmethod
    def from_c(cls, u: CUser) -> User:
        return cls(
            uin=u.UIN,
            value1=u.Value1,
            ip=u.IP,
            nickname=_field_text(u.Nickname),
            firstname=_field_text(u.Firstname),
            lastname=_field_text(u.Lastname),
            email=_field_text(u.Email),
            city=_field_text(u.City),
            state=_field_text(u.State),
            value2=u.Value2,
            country=_field_text(u.Country),
            home_page=_field_text(u.HomePage),
            age=u.Age,
            phone=_field_text(u.Phone),
            byte1=u.Byte1,
            value3=u.Value3,
            value4=u.Value4,
        )


@dataclass(frozen=True)
class Group:
    """A group of the online list with its users online."""

    name: str
    users: tuple[User, ...]

    @property
    def count(self) -> int:
        return len(self.users)

    @classmethod
    def from_c(cls, g: CGroup) -> Group:
        users = tuple(User.from_c(g.Users[i]) for i in range(g.Count)) if g.Users else ()
        return cls(name=_field_text(g.Name), users=users)


@dataclass(frozen=True)
class Firewall:
    """The firewall settings: the record's bytes as they are."""

    data: bytes

    @classmethod
    def from_c(cls, f: CFirewall) -> Firewall:
        return cls(data=bytes(f.Data))

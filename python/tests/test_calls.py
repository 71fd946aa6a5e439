"""Every call of the client API through icqmapi.Client, against icqsim's demo."""

from __future__ import annotations

import dataclasses
import os
from typing import Any, Callable

import pytest

import icqmapi
from conftest import Sim


def test_every_query_returns_the_clients_answer(sim: Sim, client: icqmapi.Client) -> None:
    assert client.version() == 3
    owner = client.owner()
    assert isinstance(owner, icqmapi.User)
    assert (owner.uin, owner.nickname, owner.firstname, owner.city, owner.age) == (
        100000,
        "Owner",
        "Olga",
        "Lisbon",
        30,
    )
    cat = client.user(3456)
    assert (cat.uin, cat.firstname, cat.lastname, cat.email, cat.state) == (
        3456,
        "Catarina",
        "Lopes",
        "Cat@example.org",
        "",
    )
    assert sorted(u.uin for u in client.online()) == [1234, 3456, 4567]
    groups = client.groups()
    assert [(g.name, g.count) for g in groups] == [("Friends", 1), ("Work", 2)]
    assert groups[0].users[0].nickname == "Ann"
    assert sorted(u.uin for u in groups[1].users) == [3456, 4567]
    assert client.docking() == 0
    assert client.placement() == 0
    assert client.list_type() == 0
    assert client.window() == 4660
    assert client.firewall() == icqmapi.Firewall(bytes(range(64)))


def test_records_are_frozen_with_str_texts_and_bytes(sim: Sim, client: icqmapi.Client) -> None:
    owner = client.owner()
    with pytest.raises(dataclasses.FrozenInstanceError):
        owner.nickname = "x"  # type: ignore[misc]
    assert all(
        isinstance(getattr(owner, f.name), str if f.type == "str" else int)
        for f in dataclasses.fields(owner)
    )
    assert isinstance(client.firewall().data, bytes)


def test_texts_are_decoded_from_code_page_1252(sim: Sim, client: icqmapi.Client) -> None:
    # é, the euro sign, and 0x81, which 1252 leaves unassigned and Windows reads as U+0081.
    sim.command(b"me nickname Jos\xe9\x80\x81", "owner nickname")
    assert client.owner().nickname == "José€\x81"
    # A text that fills its field has no zero after it, and nothing past the field is read.
    sim.command("user 1234 nickname ABCDEFGHIJKLMNOPQRST", "1234 nickname")
    assert client.user(1234).nickname == "ABCDEFGHIJKLMNOPQRST"
    assert [u.nickname for u in client.groups()[0].users] == ["ABCDEFGHIJKLMNOPQRST"]


# The send and set calls: the method and its arguments, the call's name for icqsim's fail
# command, and what icqsim prints for it (in 1252).
ACTIONS: list[tuple[Callable[[icqmapi.Client], bool], str, bytes]] = [
    (lambda c: c.send_message(1234, "hello"), "SendMessage", b'message to 1234: "hello"'),
    (lambda c: c.send_message(1234, "café €"), "SendMessage", b'message to 1234: "caf\xe9 \x80"'),
    (
        lambda c: c.send_url(1234, "http://example.org/"),
        "SendMessage",
        b'message to 1234: "http://example.org/"',
    ),
    (lambda c: c.send_file(2345, ["a.txt", "b.png"]), "SendFile", b'file to 2345: "a.txt,b.png"'),
    (lambda c: c.send_file(2345, "one.txt"), "SendFile", b'file to 2345: "one.txt"'),
    (
        lambda c: c.send_external(3456, "first", "second", True),
        "SendExternal",
        b'external to 3456: "first" "second" flag=1',
    ),
    (lambda c: c.set_state(2), "SetOwnerState", b"owner state: 2"),
    (lambda c: c.set_phone_state(5), "SetOwnerPhoneState", b"owner phone state: 5"),
]

QUERIES: list[tuple[Callable[[icqmapi.Client], Any], str]] = [
    (lambda c: c.version(), "GetVersion"),
    (lambda c: c.owner(), "GetFullOwnerData"),
    (lambda c: c.user(1234), "GetFullUserData"),
    (lambda c: c.online(), "GetOnlineListDetails"),
    (lambda c: c.groups(), "GetGroupOnlineListDetails"),
    (lambda c: c.docking(), "GetDockingState"),
    (lambda c: c.placement(), "GetOnlineListPlacement"),
    (lambda c: c.list_type(), "GetOnlineListType"),
    (lambda c: c.window(), "GetWindowHandle"),
    (lambda c: c.firewall(), "GetFirewallSettings"),
    (lambda c: c.events().close(), "RegisterNotify"),
]


@pytest.mark.parametrize("action,call,printed", ACTIONS)
def test_send_and_set_calls_reach_the_client_and_return_true(
    sim: Sim, client: icqmapi.Client, action: Any, call: str, printed: bytes
) -> None:
    assert action(client) is True
    assert sim.wait_for(printed)


@pytest.mark.parametrize("action,call,printed", ACTIONS)
def test_a_failed_send_or_set_call_returns_false(
    sim: Sim, client: icqmapi.Client, action: Any, call: str, printed: bytes
) -> None:
    sim.command(f"fail {call} on", f"{call} fails")
    assert action(client) is False


@pytest.mark.parametrize("query,call", QUERIES)
def test_a_failed_query_raises_call_failed_naming_the_call(
    sim: Sim, client: icqmapi.Client, query: Any, call: str
) -> None:
    sim.command(f"fail {call} on", f"{call} fails")
    with pytest.raises(icqmapi.CallFailed) as failed:
        query(client)
    assert failed.value.call == call
    assert call in str(failed.value)
    sim.command(f"fail {call} off", f"{call} works")
    query(client)


def test_an_unknown_user_raises(sim: Sim, client: icqmapi.Client) -> None:
    with pytest.raises(icqmapi.CallFailed):
        client.user(999)


def test_without_a_client_queries_raise_and_sends_return_false(
    socket_dir: str, monkeypatch: pytest.MonkeyPatch, client: icqmapi.Client
) -> None:
    monkeypatch.setenv("ICQMAPI_SOCKET", os.path.join(socket_dir, "nobody.sock"))
    for query, call in QUERIES:
        with pytest.raises(icqmapi.CallFailed):
            query(client)
    for action, _, _ in ACTIONS:
        assert action(client) is False


def test_a_text_that_1252_cannot_hold_is_refused_before_sending(
    sim: Sim, client: icqmapi.Client
) -> None:
    with pytest.raises(UnicodeEncodeError):
        client.send_message(1234, "日本")
    with pytest.raises(ValueError):
        client.send_message(1234, "a\0b")
    assert client.send_message(1234, "after")
    # Nothing reached the client before the one that was sent.
    assert sim.find(b"message to 1234: ") == b'message to 1234: "after"'


def test_the_library_is_the_one_icqmapi_library_names(monkeypatch: pytest.MonkeyPatch) -> None:
    from icqmapi import _library

    monkeypatch.setenv("ICQMAPI_LIBRARY", "/nowhere/libICQMAPI.so.1")
    assert _library.find_library() == "/nowhere/libICQMAPI.so.1"


def test_an_installed_package_finds_the_library_beside_it(
    socket_dir: str, monkeypatch: pytest.MonkeyPatch
) -> None:
    import shutil
    import subprocess
    import sys
    from pathlib import Path

    # PREFIX/lib/python/icqmapi and PREFIX/lib/libICQMAPI.so.1, as cmake --install lays them.
    lib = Path(socket_dir) / "lib"
    shutil.copytree(Path(icqmapi.__file__).parent, lib / "python" / "icqmapi")
    (lib / "libICQMAPI.so.1").write_bytes(b"")
    monkeypatch.delenv("ICQMAPI_LIBRARY")
    found = subprocess.run(
        [sys.executable, "-c", "from icqmapi import _library; print(_library.find_library())"],
        env={**os.environ, "PYTHONPATH": str(lib / "python")},
        cwd=socket_dir,
        capture_output=True,
        text=True,
        check=True,
    ).stdout.strip()
    assert found == str(lib / "libICQMAPI.so.1")

"""Notifications as typed events: every kind, closing, asyncio, and a client nobody holds."""

from __future__ import annotations

import asyncio
import dataclasses
import gc
from datetime import datetime, timedelta, timezone

import icqmapi
from conftest import Sim

SUBSCRIBED = "notifications on: 0,1,2,3,4,5,6,8"

# A console command and the event it makes, without its time.
PUSHES: list[tuple[bytes, type[icqmapi.Event], dict[str, object]]] = [
    (b"offline 3456", icqmapi.OnlineListChange, {"type": 0}),
    (b"online 3456", icqmapi.OnlineListChange, {"type": 1}),
    (b"user 1234 city Braga", icqmapi.OnlineFullUserDataChange, {"uin": 1234}),
    (b"dock 2", icqmapi.AppBarStateChange, {"state": 2}),
    (b"place 1", icqmapi.OnlinePlacementChange, {}),
    (b"owner 777", icqmapi.OwnerChange, {"uin": 777}),
    (b"me city Faro", icqmapi.OwnerFullUserDataChange, {}),
    (b"hwnd 0x8001", icqmapi.OnlineListHandleChange, {"handle": 0x8001}),
    (b"file r\xe9sum\xe9 1.txt", icqmapi.FileReceived, {"file": "résumé 1.txt"}),
]


def fields(event: icqmapi.Event | None) -> dict[str, object]:
    assert event is not None, "no event came"
    values = dataclasses.asdict(event)
    del values["time"]
    return values


def test_every_kind_arrives_as_its_typed_event(sim: Sim, client: icqmapi.Client) -> None:
    with client.events() as events:
        assert sim.wait_for(SUBSCRIBED)
        for command, kind, expected in PUSHES:
            before = datetime.now(timezone.utc)
            sim.send(command)
            event = events.get(timeout=10)
            assert type(event) is kind, command
            assert fields(event) == expected
            assert event.time.tzinfo is timezone.utc
            assert before - timedelta(seconds=1) <= event.time <= datetime.now(timezone.utc)
    assert sim.wait_for("notifications off")


def test_closing_unsubscribes_and_ends_the_iteration(sim: Sim, client: icqmapi.Client) -> None:
    events = client.events()
    assert sim.wait_for(SUBSCRIBED)
    sim.command("dock 5", "docking 5")
    got = []
    for event in events:
        got.append(event)
        events.close()
    assert [fields(e) for e in got] == [{"state": 5}]
    assert events.closed
    assert sim.wait_for("notifications off")
    assert events.get(timeout=0.1) is None
    sim.command("dock 6", "to 0 subscribers")


def test_a_closed_client_closes_its_streams(sim: Sim) -> None:
    client = icqmapi.Client()
    events = client.events()
    assert sim.wait_for(SUBSCRIBED)
    client.close()
    assert events.closed
    assert sim.wait_for("notifications off")


def test_streams_share_the_subscription_until_the_last_closes(
    sim: Sim, client: icqmapi.Client
) -> None:
    first = client.events()
    second = client.events()
    assert sim.wait_for(SUBSCRIBED)
    sim.command("dock 1", "to 1 subscriber")
    assert fields(first.get(10)) == fields(second.get(10)) == {"state": 1}
    first.close()
    sim.command("dock 2", "to 1 subscriber")
    assert fields(second.get(10)) == {"state": 2}
    second.close()
    assert sim.wait_for("notifications off")


def test_a_stream_and_client_nobody_holds_unsubscribe_when_collected(sim: Sim) -> None:
    client = icqmapi.Client()
    events = client.events()
    assert sim.wait_for(SUBSCRIBED)
    del events, client
    gc.collect()
    assert sim.wait_for("notifications off")
    sim.command("dock 3", "to 0 subscribers")


def test_the_async_stream_delivers_on_the_event_loop(sim: Sim, client: icqmapi.Client) -> None:
    async def main() -> list[dict[str, object]]:
        got = []
        async with client.aevents() as events:
            await asyncio.get_running_loop().run_in_executor(None, sim.wait_for, SUBSCRIBED)
            for command, _, _ in PUSHES:
                sim.send(command)
                event = await events.get(timeout=10)
                assert event is not None, command
                got.append(fields(event))
        assert events.closed
        assert await events.get(timeout=0.1) is None
        return got

    assert asyncio.run(main()) == [expected for _, _, expected in PUSHES]
    assert sim.wait_for("notifications off")


def test_the_stream_follows_a_client_that_restarts(sim: Sim, client: icqmapi.Client) -> None:
    with client.events() as events:
        assert sim.wait_for(SUBSCRIBED)
        sim.stop(kill=True)
        sim.start()
        assert sim.wait_for(SUBSCRIBED)
        sim.send("dock 9")
        assert fields(events.get(10)) == {"state": 9}

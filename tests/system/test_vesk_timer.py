"""The Vesk timer through the device command `vesk`: an interval timer runs and moves from work
to rest, a snapshot from another client is followed, and the set-up survives a restart."""
import json
import re
import time

from cli_client import CliClient, cli_port, cli_sim  # noqa: F401


def status(client):
    out = client.command("vesk status")
    return dict(re.findall(r"^(\w+): (\S+)\r?$", out, re.M))


def wait_status(client, pred, timeout=30.0):
    """The first status that satisfies `pred`, polled until the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        st = status(client)
        if pred(st):
            return st
        assert time.monotonic() < deadline, f"status never matched; last: {st}"
        time.sleep(0.1)


def config(client, *change):
    out = client.command("vesk config " + " ".join(change))
    return json.loads(out[out.index("{"):])["timer"]


def snapshot(client):
    out = client.command("vesk snapshot")
    return json.loads(out[out.index("{"):])


def test_interval_timer_snapshot_and_restart(cli_sim, sim_factory, tmp_path):  # noqa: F811
    sim, port = cli_sim
    client = CliClient(port)
    client.greeting()
    assert status(client)["state"] == "Idle"
    for key, value in (("mode", "interval"), ("work", "5"), ("rest", "5"), ("cycles", "2"),
                       ("autostart", "1"), ("demo", "1")):
        timer = config(client, key, value)
    assert timer == {"mode": "interval", "time": 20, "work_time": 5, "rest_time": 5,
                     "cycle_count": 2, "enable_autostart": True, "enable_demo_mode": True}
    # Refused input changes nothing.
    assert "usage: vesk config" in client.command("vesk config cycles 0")
    assert "usage: vesk add" in client.command("vesk add 0")
    assert config(client)["cycle_count"] == 2

    # Start: work, counting down (accelerated), then rest on its own.
    out = client.command("vesk start")
    assert "state: Work" in out and "paused: no" in out
    wait_status(client, lambda st: int(st["remain_s"]) < 300 and st["state"] == "Work")
    st = wait_status(client, lambda st: st["state"] == "Rest")
    assert st["cycle"] == "1/2"
    sim.wait_for(r"\[VeskTimer\] Current state: Work")

    # Another client's snapshot: newer than the device's own, paused, third interval.
    stamp = snapshot(client)["snapshot_timestamp_ms"] + 1
    doc = {"snapshot": {"type": "INTERVAL", "card_id": "6f9619ff-8b86-d011-b42d-00c04fc964ff",
                        "is_paused": True, "current_interval": 2,
                        "current_interval_time_total_ms": 1200000,
                        "current_interval_time_left_ms": 754000,
                        "interval_settings": {"type": "INTERVAL", "interval_work_ms": 1200000,
                                              "interval_rest_ms": 300000,
                                              "interval_work_cycles_count": 3,
                                              "is_autostart_enabled": False}},
           "snapshot_timestamp_ms": stamp}
    client.command("vesk snapshot " + json.dumps(doc, separators=(",", ":")))
    st = status(client)
    assert (st["state"], st["paused"], st["remain_s"], st["cycle"]) == ("Work", "yes", "754",
                                                                         "2/3")
    mine = snapshot(client)["snapshot"]
    assert mine["current_interval_time_left_ms"] == 754000
    assert mine["card_id"] == "00000000-0000-0000-0000-000000000000"
    # The same snapshot again is stale; a broken one does not parse; an invalid one is ignored.
    doc["snapshot"]["current_interval_time_left_ms"] = 100000
    client.command("vesk snapshot " + json.dumps(doc))
    assert status(client)["remain_s"] == "754"
    assert "Failed to parse snapshot" in client.command('vesk snapshot {"snapshot":')
    doc["snapshot_timestamp_ms"] = stamp + 1
    doc["snapshot"]["current_interval"] = 9
    client.command("vesk snapshot " + json.dumps(doc))
    sim.wait_for(r"Ignoring invalid snapshot with timestamp %d" % (stamp + 1))
    assert status(client)["remain_s"] == "754"
    # Resuming counts down from there; `vesk watch` shows the events until Ctrl+C.
    client.command("vesk toggle")
    wait_status(client, lambda st: int(st["remain_s"]) < 754)
    client.send("vesk watch\r")
    client.read_until(b"Ctrl+C to stop")
    tick = client.read_until(re.compile(rb"Tick (\d+) (\d+)\r\n"))
    elapsed, remain = map(int, re.search(rb"Tick (\d+) (\d+)", tick).groups())
    assert elapsed + remain in (1200, 300)  # this work interval, or the rest after it
    client.send(b"\x03")
    client.read_until(b"\r\n>: ")
    assert status(client)["state"] in ("Work", "Rest")

    # A restart keeps the set-up (not the snapshot's) and starts idle.
    client.sock.close()
    assert sim.stop() == 0
    sim2 = sim_factory("--cli-port", "0", "--http-port", "0", "--usb-http-port", "0",
                       "--board-port", "0", data_dir=tmp_path / "data")
    sim2.wait_for(r"\[CliSocketServer\] Started")
    client = CliClient(cli_port(tmp_path / "data"))
    client.greeting()
    assert status(client)["state"] == "Idle"
    assert config(client) == timer
    assert sim2.count(r"Loading default settings") == 0

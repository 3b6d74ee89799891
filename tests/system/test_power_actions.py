"""The board's power supply through board control: a cut clears the boot record and keeps the
volumes, a device without power does not answer while board control does, and the power comes
back."""
import socket
import time
import urllib.error

import pytest

from cli_client import CliClient, cli_port
from conftest import read_boot_record
from test_board_control import Board, board_port

DEBUG_FLAG = 1


@pytest.fixture
def powered(sim_factory, tmp_path):
    """A booted device: (sim, board, data folder)."""
    sim = sim_factory()
    sim.wait_for(r"\[CliSocketServer\] Started")
    data = tmp_path / "data"
    return sim, Board(board_port(data)), data


def cli(data):
    """A shell on the device, once the storage command has joined the registry."""
    client = CliClient(cli_port(data))
    client.greeting()
    deadline = time.monotonic() + 20
    while "Usage:" not in client.command("storage") and time.monotonic() < deadline:
        time.sleep(0.05)
    return client


def power_status(board, predicate, timeout=30.0):
    """The "power" section once it satisfies `predicate`. Board control restarts with the
    process on every power change, so refused requests are retried until the deadline."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = board.status()["power"]
            if predicate(last):
                return last
        except (urllib.error.URLError, ConnectionError):
            pass
        time.sleep(0.05)
    raise AssertionError(f"power never reached the state; last seen {last}")


def refuses(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
        return False
    except ConnectionRefusedError:
        return True


def write_ext_file(client, path, payload):
    client.send(f"storage write_chunk {path} {len(payload)}\r")
    client.read_until(b"Ready\r\n")
    client.send(payload)
    client.read_until(b"\r\n>: ")


def test_cycle_clears_the_boot_record_and_keeps_the_volumes(powered):
    sim, board, data = powered
    assert board.status()["power"] == {"powered": True, "cuts": 0}
    client = cli(data)
    assert client.command("sysctl debug 1") == "Debug enabled."
    assert read_boot_record(data)["flags"] & DEBUG_FLAG
    write_ext_file(client, "/ext/kept.bin", b"survives the cut")
    client.close()

    start = len(sim.lines)
    assert board.post("/power", {"action": "cycle"}) == {
        "ok": True, "powered": True, "changing": True}
    sim.wait_for(r"\[CliSocketServer\] Started", start=start, timeout=60)
    assert power_status(board, lambda p: p["cuts"] == 1) == {"powered": True, "cuts": 1}

    record = read_boot_record(data)
    assert not record["flags"] & DEBUG_FLAG
    client = cli(data)
    assert client.command("storage read /ext/kept.bin") == "Size: 16\r\nsurvives the cut\r\n"
    assert (data / "ext" / "kept.bin").read_bytes() == b"survives the cut"


def test_loss_keeps_the_device_off_until_on(powered):
    sim, board, data = powered
    old_cli = cli_port(data)
    assert board.post("/power", {"action": "loss"})["powered"] is False
    assert power_status(board, lambda p: not p["powered"]) == {"powered": False, "cuts": 1}
    # The firmware is not running: its command line is gone, board control answers.
    assert refuses(old_cli)
    # Losing power again while off changes nothing.
    assert board.post("/power", {"action": "loss"}) == {
        "ok": True, "powered": False, "changing": False}

    start = len(sim.lines)
    assert board.post("/power", {"action": "on"}) == {"ok": True, "powered": True, "changing": True}
    sim.wait_for(r"\[CliSocketServer\] Started", start=start, timeout=60)
    assert power_status(board, lambda p: p["powered"]) == {"powered": True, "cuts": 1}
    assert cli(data).command("echo back") == "back\r\n"
    # Powering on while on changes nothing.
    assert board.post("/power", {"action": "on"}) == {"ok": True, "powered": True, "changing": False}


@pytest.mark.parametrize("body", [{}, {"action": "explode"}, {"action": 1}, {"action": ["on"]}])
def test_bad_power_requests_change_nothing(powered, body):
    sim, board, data = powered
    status, reply = board.request("POST", "/power", body)
    assert status == 400 and reply["ok"] is False and "action" in reply["error"]
    assert board.status()["power"] == {"powered": True, "cuts": 0}
    assert cli(data).command("echo still") == "still\r\n"

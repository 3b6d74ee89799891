"""Network time through the board's uplink: against chronyd the device clock lands within 50 ms
of the host's; against the board's skewed time server it follows the skew; against a hostile
server the clock stays as it was."""
import datetime
import re
import time

import pytest

from conftest import host_port
from test_board_control import Board, board_port, cli
from time_servers import Chronyd, ScriptedServer, free_udp_port

TIMEZONE_MS = 240 * 60000  # the default time zone, minutes east of UTC
SYNCED = r"\[SntpSvc\] SNTP time update successful"
FAILED = r"\[SntpSvc\] SNTP time update failed"


def clock_offset_ms(board):
    """Device clock (local time) minus the host clock, in milliseconds."""
    return board.status()["time"]["clock_offset_ms"]


def resync(sim, board):
    """A drop and return of the Wi-Fi link makes the device fetch the time again; returns the
    log index to look from."""
    start = len(sim.lines)
    board.post("/wifi/drop", {"return_ms": 100})
    sim.wait_for(r"Reconnected to", start=start)
    return start


@pytest.fixture
def chronyd(tmp_path):
    server = Chronyd(tmp_path / "chrony")
    yield server
    server.stop()


def test_clock_lands_within_50_ms_of_chronyd(sim_factory, tmp_path, chronyd):
    data = tmp_path / "data"
    (data / "board").mkdir(parents=True)
    (data / "board" / "rtc_offset").write_text("-5000.250\n")  # a clock far off
    sim = sim_factory("--host", f"pool.ntp.org=127.0.0.1:{chronyd.port}")
    sim.wait_for(SYNCED)
    board = Board(board_port(data))
    time_status = board.status()["time"]
    assert time_status["answers"] == 0  # chronyd answered, not the board's own server
    assert abs(time_status["clock_offset_ms"] - TIMEZONE_MS) <= 50, time_status
    out = cli(host_port(data, "cli")).command("date")
    shown = datetime.datetime.strptime(out.strip()[:19], "%Y-%m-%d %H:%M:%S")
    local = datetime.datetime.utcnow() + datetime.timedelta(milliseconds=TIMEZONE_MS)
    assert abs((shown - local).total_seconds()) <= 2, out


def test_clock_follows_the_boards_skewed_time_server(sim_factory, tmp_path):
    data = tmp_path / "data"
    sim = sim_factory()
    sim.wait_for(SYNCED)
    board = Board(board_port(data))
    assert abs(clock_offset_ms(board) - TIMEZONE_MS) <= 50
    board.post("/time/skew", {"skew_ms": -90500})
    start = resync(sim, board)
    sim.wait_for(SYNCED, start=start)
    assert abs(clock_offset_ms(board) - (TIMEZONE_MS - 90500)) <= 50
    assert board.status()["time"]["skew_ms"] == -90500
    status, reply = board.request("POST", "/time/skew", {"skew_ms": "soon"})
    assert status == 400, reply


HOSTILE = [
    ("wrong_mode", "not a server answer"),
    ("stratum_0", "bad stratum"),
    ("stratum_16", "bad stratum"),
    ("leap_3", "server not synchronised"),
    ("bad_origin", "answer to another request"),
    ("zero_transmit", "no transmit time"),
    ("short", "short answer"),
    ("other_source", "answer from another source"),
]


def test_hostile_answers_leave_the_clock_alone(sim_factory, tmp_path):
    server = ScriptedServer(skew=86400.0)
    server.mode = HOSTILE[0][0]
    data = tmp_path / "data"
    sim = sim_factory("--host", f"pool.ntp.org=127.0.0.1:{server.port}")
    board = Board(board_port(data))
    start = 0
    for mode, reason in HOSTILE:
        server.mode = mode
        if mode != HOSTILE[0][0]:
            start = resync(sim, board)
        at = sim.wait_for(r"\[SntpTimeUpdate\] SNTP error: ", start=start)
        assert sim.lines[at].endswith("SNTP error: " + reason), (mode, sim.lines[at])
        sim.wait_for(FAILED, start=at)
        assert abs(clock_offset_ms(board)) <= 50, mode
    assert sim.count(r"Exact UTC time") == 0
    # The same server answering correctly does move the clock: the checks above were the cause.
    server.mode = "good"
    start = resync(sim, board)
    sim.wait_for(SYNCED, start=start)
    assert abs(clock_offset_ms(board) - (86400000 + TIMEZONE_MS)) <= 50
    server.close()


def test_no_answer_times_out_and_leaves_the_clock_alone(sim_factory, tmp_path):
    data = tmp_path / "data"
    sim = sim_factory("--host", f"pool.ntp.org=127.0.0.1:{free_udp_port()}")  # nobody answers
    sim.wait_for(r"\[SntpTimeUpdate\] SNTP update timeout", timeout=45)
    sim.wait_for(FAILED)
    assert abs(clock_offset_ms(Board(board_port(data)))) <= 50


def test_bad_host_entries_stop_the_board(sim_factory, tmp_path):
    for entry in ["pool.ntp.org=8.8.8.8:123", "pool.ntp.org", "bad name=127.0.0.1:1",
                  "pool.ntp.org=127.0.0.1:99999"]:
        sim = sim_factory("--host", entry, data_dir=tmp_path / re.sub(r"\W", "_", entry))
        assert sim.proc.wait(timeout=20) == 1, entry
        sim.stop()
        assert "host entry" in sim.stderr_text or "--host" in sim.stderr_text, sim.stderr_text

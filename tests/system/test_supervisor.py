"""Supervisor warnings on the back panel through board control: a low battery shows for five
seconds; a critical battery counts down and switches the device off; a co-processor that stops
answering leaves a link warning; a damaged main volume and a damaged backup volume are offered a
format on OK, which reboots into working volumes; a card out of its slot cannot be formatted."""
import time
import urllib.error
import urllib.request

import pytest

from cli_client import CliClient, cli_port
from test_board_control import Board, board_port

WIDTH, HEIGHT = 160, 80
# The right-hand column holds the status bar's icons; a warning covers them with its backdrop.
TEXT_AREA = (0, 0, 130, HEIGHT)
# The supervisor's last start-up line.
CHECKED = r"\[Supervisor\] (All partitions are OK|.* not found|No partitions found)"


def back_panel(board):
    with urllib.request.urlopen(board.base + "/display/back.gray", timeout=20) as reply:
        data = reply.read()
    assert len(data) == WIDTH * HEIGHT
    return data


def bright(data, area=(0, 0, WIDTH, HEIGHT)):
    x0, y0, x1, y1 = area
    return [(x, y) for y in range(y0, y1) for x in range(x0, x1) if data[y * WIDTH + x] >= 200]


def warning_shown(data):
    """Centred white text, and nothing bright left in the status bar's column (the backdrop is
    black at 229/255: white beneath it stays below 30)."""
    text = bright(data, TEXT_AREA)
    if len(text) < 40 or bright(data, (140, 0, WIDTH, HEIGHT)):
        return False
    xs = [x for x, _ in text]
    ys = [y for _, y in text]
    return abs((min(xs) + max(xs)) / 2 - WIDTH / 2) <= 12 and abs((min(ys) + max(ys)) / 2 -
                                                                 HEIGHT / 2) <= 12


def wait_panel(board, predicate, what, timeout=30.0):
    deadline = time.monotonic() + timeout
    while True:
        try:
            data = back_panel(board)
            if predicate(data):
                return data
        except (urllib.error.URLError, ConnectionError):
            pass
        if time.monotonic() > deadline:
            raise AssertionError(f"the back panel never showed {what}")
        time.sleep(0.1)


def boot(sim_factory, tmp_path):
    data = tmp_path / "data"
    sim = sim_factory(data_dir=data)
    sim.wait_for(CHECKED)
    return sim, Board(board_port(data)), data


def power_cycle(sim, board, data):
    start = len(sim.lines)
    board.post("/power", {"action": "cycle"})
    sim.wait_for(CHECKED, start=start, timeout=40)
    return Board(board_port(data)), start


def press_ok(board):
    board.post("/input/button", {"button": "ok", "action": "click"})


@pytest.fixture
def device(sim_factory, tmp_path):
    return boot(sim_factory, tmp_path)


def test_battery_low_shows_for_five_seconds(device):
    sim, board, _ = device
    assert not warning_shown(wait_panel(board, lambda d: not warning_shown(d), "no warning"))
    start = len(sim.lines)
    board.post("/usb", {"plugged": False})
    board.post("/battery", {"level": 15})
    sim.wait_for(r"\[Supervisor\] Battery low warning received", start=start, timeout=40)
    shown = wait_panel(board, warning_shown, "the battery low warning")
    sim.wait_for(r"\[Supervisor\] Clearing battery low warning", start=start, timeout=20)
    cleared = wait_panel(board, lambda d: not warning_shown(d), "the warning gone")
    assert shown != cleared


def test_battery_critical_counts_down_and_powers_off(device):
    sim, board, data = device
    start = len(sim.lines)
    board.post("/usb", {"plugged": False})
    board.post("/battery", {"level": 3})
    sim.wait_for(r"\[Supervisor\] Battery critical warning received", start=start, timeout=60)
    first = wait_panel(board, warning_shown, "the critical warning")
    # The countdown changes the text every second.
    wait_panel(board, lambda d: warning_shown(d) and d != first, "the countdown moving")
    sim.wait_for(r"\[Supervisor\] Battery critical timeout reached", start=start, timeout=60)
    # Ship mode: the device is off (board control restarts with the process; retry until then).
    deadline = time.monotonic() + 30
    powered = True
    while powered and time.monotonic() < deadline:
        try:
            powered = Board(board_port(data)).status()["power"]["powered"]
        except (urllib.error.URLError, ConnectionError, AssertionError):
            pass
        time.sleep(0.1)
    assert not powered


def test_coprocessor_that_stops_answering(device):
    sim, board, data = device
    sim.wait_for(r"\[CliSocketServer\] Started")
    client = CliClient(cli_port(data))
    client.greeting()
    start = len(sim.lines)
    board.post("/link/fault", {"fault": "hold_cts"})
    # A frame to the co-processor cannot leave now: the link gives up on its peer.
    client.send("status_lights 1 2 3\r")
    sim.wait_for(r"\[Supervisor\] Intercom error received: Other side has died", start=start,
                 timeout=40)
    wait_panel(board, warning_shown, "the link warning")


@pytest.mark.parametrize("volume, found, done", [
    ("ext", "External partition not found", "External partition formatted successfully"),
    ("bkp", "No partitions found", "Filesystem was successfully created"),
])
def test_damaged_volume_is_formatted_on_ok(device, volume, found, done):
    sim, board, data = device
    reply = board.post("/storage/damage", {"volume": volume})
    assert reply["damaged"][volume] is True
    board, start = power_cycle(sim, board, data)
    sim.wait_for(r"\[Supervisor\] " + found, start=start)
    wait_panel(board, warning_shown, "the partition warning")
    # Other keys are held while the warning shows; OK runs its action and reboots.
    press_ok(board)
    sim.wait_for(r"\[Supervisor\] " + done, start=start, timeout=40)
    rebooted = sim.wait_for(r"\[Supervisor\] Rebooting\.\.\.", start=start, timeout=20)
    sim.wait_for(r"\[Supervisor\] All partitions are OK", start=rebooted, timeout=40)
    board = Board(board_port(data))
    assert board.status()["storage"]["damaged"][volume] is False
    wait_panel(board, lambda d: not warning_shown(d), "no warning after the reboot")


def test_card_out_of_its_slot(device):
    sim, board, data = device
    assert board.post("/storage/card", {"present": False})["card_present"] is False
    board, start = power_cycle(sim, board, data)
    sim.wait_for(r"\[Supervisor\] No partitions found", start=start)
    wait_panel(board, warning_shown, "the partition warning")
    press_ok(board)
    sim.wait_for(r"\[Supervisor\] Failed to make filesystem: ", start=start, timeout=40)
    rebooted = sim.wait_for(r"\[Supervisor\] Rebooting\.\.\.", start=start, timeout=20)
    sim.wait_for(r"\[Supervisor\] No partitions found", start=rebooted, timeout=40)
    board = Board(board_port(data))
    board.post("/storage/card", {"present": True})
    board, start = power_cycle(sim, board, data)
    sim.wait_for(r"\[Supervisor\] All partitions are OK", start=start)

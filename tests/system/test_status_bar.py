"""The status bar on the back panel as the panel model shows it: its icons (read from the
generated image files) appear in the right 12 columns and follow the battery level and charging,
USB plug and unplug, the stored volume and the Wi-Fi link dropping and coming back."""
import json
import pathlib
import struct
import subprocess
import sys
import time
import urllib.request

import pytest

from test_board_control import Board, board_port

ROOT = pathlib.Path(__file__).resolve().parents[2]
IMAGES = ROOT / "assets" / "apps_assets" / "status_bar" / "images"
W, H = 160, 80
COLUMN = 12
X0 = W - COLUMN
WHITE = 255
CHARGING_GREY = (0x80 >> 4) * 17  # the mark's grey in the panel's 16 levels


def icon(name):
    """The lit pixels of a one-bit image file as a set of (x, y), with its size."""
    data = (IMAGES / f"{name}.bin").read_bytes()
    magic, cf, _, width, height, stride, _ = struct.unpack_from("<BBHHHHH", data)
    assert magic == 0x19 and cf == 0x07
    rows = data[12 + 8:]
    lit = {(x, y) for y in range(height) for x in range(width)
           if rows[y * stride + x // 8] & (0x80 >> (x % 8))}
    return lit, width, height


def picture(board):
    with urllib.request.urlopen(board.base + "/display/back.gray", timeout=20) as reply:
        data = reply.read()
    assert len(data) == W * H
    return data


def find(data, name, exact=True):
    """Top-left corners in the status bar column where the icon shows: its lit pixels white
    and, when `exact`, the rest of its box black."""
    lit, width, height = icon(name)
    found = []
    for top in range(H - height + 1):
        for left in range(X0, W - width + 1):
            if all((data[(top + y) * W + left + x] == WHITE) == ((x, y) in lit)
                   for y in range(height) for x in range(width)
                   if exact or (x, y) in lit):
                found.append((left, top))
    return found


def wait_for(board, predicate, what, timeout=60.0):
    deadline = time.monotonic() + timeout
    while True:
        data = picture(board)
        if predicate(data):
            return data
        if time.monotonic() > deadline:
            column = "\n".join("".join("#" if data[y * W + x] == WHITE else
                                       ("+" if data[y * W + x] else ".")
                                       for x in range(X0, W)) for y in range(H))
            raise AssertionError(f"the status bar never showed {what}:\n{column}")
        time.sleep(0.05)


def shows(name, exact=True):
    return lambda data: len(find(data, name, exact)) == 1


def hides(name):
    return lambda data: not find(data, name)


def battery_box(data):
    """(left, top) of the battery outline; the bar lies 2 pixels in at the sides and the
    bottom and 3 at the top."""
    (left, top), = find(data, "battery_8x18", exact=False)
    return left, top


def bar_pixels(data):
    """The lit pixels inside the outline (the charging mark lies over the bar)."""
    left, top = battery_box(data)
    return sum(data[y * W + x] != 0
               for y in range(top + 3, top + 16) for x in range(left + 2, left + 6))


def has_charging_mark(data):
    left, top = battery_box(data)
    return any(data[y * W + x] == CHARGING_GREY
               for y in range(top, top + 18) for x in range(left, left + 8))


def percent_area(data):
    _, top = battery_box(data)
    return bytes(data[y * W + x] for y in range(top + 18, H) for x in range(X0, W))


def boot(sim_factory, tmp_path, volume=None):
    data = tmp_path / "data"
    if volume is not None:
        (data / "ext" / "apps_data" / "audio").mkdir(parents=True)
        (data / "ext" / "apps_data" / "audio" / "audio.json").write_text(
            json.dumps({"volume": volume}))
    sim = sim_factory("--cli-port", "0", "--http-port", "0", "--usb-http-port", "0",
                      "--board-port", "0", data_dir=data)
    sim.wait_for(r"\[StatusBarSrv\] Started")
    return sim, Board(board_port(data))


@pytest.fixture
def board(sim_factory, tmp_path):
    return boot(sim_factory, tmp_path)[1]


def test_icons_stand_in_the_right_column(board):
    data = wait_for(board, shows("battery_8x18", exact=False), "the battery")
    for name in ("ble_6x8", "usb_8x12", "wifi_8x8"):
        wait_for(board, shows(name), name)
    # Nothing of the status bar left of its column.
    assert not any(data[y * W + x] for y in range(H) for x in range(X0))
    # Bluetooth first, then Wi-Fi, sound, USB, each below the one before; the battery last.
    data = picture(board)
    tops = [find(data, name)[0][1] for name in ("ble_6x8", "wifi_8x8")]
    tops.append(find(data, "sound_on_8x8")[0][1] if find(data, "sound_on_8x8")
                else find(data, "sound_off_8x8")[0][1])
    tops += [find(data, "usb_8x12")[0][1], battery_box(data)[1]]
    assert tops == sorted(tops) and len(set(tops)) == len(tops), tops


def battery(predicate):
    """The predicate over a picture that shows the battery (none before the first frame)."""
    return lambda data: shows("battery_8x18", exact=False)(data) and predicate(data)


def test_battery_follows_the_level_and_charging(board):
    board.post("/battery", {"level": 15, "state": "not_charging"})
    low = wait_for(board, battery(lambda d: not has_charging_mark(d) and bar_pixels(d) <= 13),
                   "a nearly empty battery")
    board.post("/battery", {"level": 90, "state": "fast"})
    high = wait_for(board, battery(lambda d: has_charging_mark(d) and bar_pixels(d) >= 3 * 13),
                    "a nearly full, charging battery")
    assert bar_pixels(high) > bar_pixels(low)
    assert percent_area(high) != percent_area(low)
    board.post("/battery", {"state": "not_charging"})
    wait_for(board, battery(lambda d: not has_charging_mark(d)), "the charging mark gone")


def test_usb_icon_follows_the_plug(board):
    wait_for(board, shows("usb_8x12"), "the USB icon")
    board.post("/usb", {"plugged": False})
    wait_for(board, hides("usb_8x12"), "no USB icon")
    board.post("/usb", {"plugged": True})
    wait_for(board, shows("usb_8x12"), "the USB icon again")


@pytest.mark.parametrize("volume, shown, hidden", [
    (0.0, "sound_off_8x8", "sound_on_8x8"),
    (0.5, "sound_on_8x8", "sound_off_8x8"),
])
def test_sound_icon_follows_the_stored_volume(sim_factory, tmp_path, volume, shown, hidden):
    _, board = boot(sim_factory, tmp_path, volume)
    data = wait_for(board, shows(shown), shown)
    assert not find(data, hidden)


def test_wifi_icon_follows_the_link(board):
    wait_for(board, shows("wifi_8x8"), "the connected Wi-Fi icon")
    board.post("/wifi/drop", {"return_ms": 3000})
    wait_for(board, lambda d: hides("wifi_8x8")(d) and (shows("wifi_connecting_8x8")(d) or
                                                         shows("wifi_disconnected_8x8")(d)),
             "the Wi-Fi link lost")
    wait_for(board, shows("wifi_8x8"), "the Wi-Fi link back")


def test_committed_icons_match_their_drawings():
    result = subprocess.run([sys.executable, str(ROOT / "assets" / "generators" /
                                                 "status_bar_icons.py"), "--check"],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stdout + result.stderr

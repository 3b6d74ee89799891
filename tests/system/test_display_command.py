"""The "display" command: brightness of either display (numbers above 100 count as 100, "auto"
is stored as 255, bad values are refused with the exact text), and an image file shown on the
System layer of either display until Ctrl+C or until the connection goes away."""
import json
import struct
import time
import urllib.request
import zlib

import pytest

from cli_client import PROMPT, CliClient
from test_board_control import device  # noqa: F401
from test_displays import BACK_W, FRONT_W, displays, wait_status  # noqa: F401

USAGE = ("Incorect arguments\r\nUsage: display <front|back> <action> <action_args>\r\n"
         "Actions:\r\n\tshow <path_file> - show image from path_file\r\n"
         "\tbrightness <0-100|auto> - set display brightness value or 'auto'\r\n")


def png(width, height, rgb):
    """A plain RGB PNG of one colour."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def picture(board, path):
    with urllib.request.urlopen(board.base + path, timeout=20) as reply:
        return reply.read()


def wait_pixels(board, path, predicate, timeout=10.0):
    deadline = time.monotonic() + timeout
    while True:
        data = picture(board, path)
        if predicate(data):
            return data
        assert time.monotonic() < deadline, f"{path} never matched: {data[:24].hex()}"
        time.sleep(0.02)


def front_px(data, x, y):
    at = (y * FRONT_W + x) * 3
    return tuple(data[at:at + 3])


def back_px(data, x, y):
    return data[y * BACK_W + x]


def stored(tmp_path, service):
    config = tmp_path / "data" / "ext" / "apps_data" / service / "config.json"
    try:
        return json.loads(config.read_text()).get("brightness")
    except (OSError, ValueError):
        return None


def wait_stored(tmp_path, service, value, timeout=10.0):
    deadline = time.monotonic() + timeout
    while stored(tmp_path, service) != value:
        assert time.monotonic() < deadline, (service, stored(tmp_path, service), value)
        time.sleep(0.05)


def test_brightness_values_and_errors(displays, tmp_path):
    _, board, client = displays
    assert client.command("display back brightness 50") == ""
    wait_status(board, lambda d: d["back"]["contrast"] == 59)
    client.command("display back brightness 150")
    wait_status(board, lambda d: d["back"]["contrast"] == 118)
    wait_stored(tmp_path, "back_display", 100)
    client.command("display back brightness auto")
    wait_stored(tmp_path, "back_display", 255)
    client.command("display front brightness 7")
    wait_stored(tmp_path, "front_display", 7)
    client.command("display front brightness auto")
    wait_stored(tmp_path, "front_display", 255)
    for word in ("bright", "-3", "12x"):
        reply = client.command(f"display front brightness {word}")
        assert reply == f"Error! Unable to parse '{word}' as brightness value \r\n"
    assert stored(tmp_path, "front_display") == 255
    for line in ("display", "display side brightness 5", "display front dim 5",
                 "display back brightness"):
        assert client.command(line) == USAGE, line


@pytest.mark.parametrize("display", ["front", "back"])
def test_show_until_ctrl_c(displays, tmp_path, display):
    _, board, client = displays
    (tmp_path / "data" / "ext" / "red.png").write_bytes(png(6, 4, (255, 0, 0)))
    assert client.command(f"display {display} brightness 100") == ""
    if display == "front":
        path, lit = "/display/front.rgb", (lambda d: front_px(d, 0, 0) == (255, 0, 0)
                                           and front_px(d, 5, 3) == (255, 0, 0))
        dark = lambda d: front_px(d, 0, 0) == (0, 0, 0) and front_px(d, 5, 3) == (0, 0, 0)
        outside = lambda d: front_px(d, 6, 0) == (0, 0, 0) and front_px(d, 0, 4) == (0, 0, 0)
    else:
        path, lit = "/display/back.gray", lambda d: back_px(d, 0, 0) > 0 and back_px(d, 5, 3) > 0
        dark = lambda d: back_px(d, 0, 0) == 0 and back_px(d, 5, 3) == 0
        outside = lambda d: back_px(d, 6, 0) == 0 and back_px(d, 0, 4) == 0
    wait_pixels(board, path, dark)
    client.send(f"display {display} show /ext/red.png\r")
    shown = wait_pixels(board, path, lit)
    assert outside(shown)
    client.send(b"\x03")
    client.read_until(PROMPT)
    wait_pixels(board, path, dark)


def test_show_ends_when_the_connection_goes(displays, tmp_path):
    _, board, client = displays
    (tmp_path / "data" / "ext" / "white.png").write_bytes(png(3, 3, (255, 255, 255)))
    client.command("display back brightness 100")
    client.send("display back show /ext/white.png\r")
    wait_pixels(board, "/display/back.gray", lambda d: back_px(d, 2, 2) == 255)
    client.close()
    wait_pixels(board, "/display/back.gray", lambda d: back_px(d, 2, 2) == 0)


def test_show_errors(displays, tmp_path):
    _, board, client = displays
    (tmp_path / "data" / "ext" / "junk.png").write_bytes(b"not an image at all")
    assert client.command("display front show /ext/none.png") == \
        "Error! File not found '/ext/none.png'\r\n"
    assert client.command("display back show /ext/junk.png") == \
        "Error! Unable to set '/ext/junk.png' as image source\r\n"
    # Nothing was left on either display.
    assert front_px(picture(board, "/display/front.rgb"), 0, 0) == (0, 0, 0)
    assert back_px(picture(board, "/display/back.gray"), 0, 0) == 0

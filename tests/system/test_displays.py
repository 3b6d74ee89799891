"""Both panels as board control shows them: test patterns drawn by the display services appear
pixel for pixel in the panel models' pictures (front through the gamma table at the brightness in
force, back in its 16 levels), brightness and contrast changes, the back panel's sleep holders and
the front supply's power-good line going away and coming back."""
import json
import struct
import time
import urllib.error
import urllib.request
import zlib

import pytest

from test_board_control import cli, device  # noqa: F401

FRONT_W, FRONT_H = 72, 16
BACK_W, BACK_H = 160, 80


def f32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def gamma_table(brightness):
    """The 8-bit to 16-bit table as single-precision arithmetic computes it."""
    scale = min(brightness, 100) * 65535 // 100
    exponent = f32(1.0 / f32(0.35))
    return [int(f32(f32(scale) * f32(f32(i / 255.0) ** exponent))) for i in range(256)]


def front_gradient():
    """The "gradient" pattern as the panel should show it: (red, green, blue) per pixel."""
    return [((2 * (x + y)) & 0xFF, (15 * y + 5) & 0xFF, (3 * x + 10) & 0xFF)
            for y in range(FRONT_H) for x in range(FRONT_W)]


def front_expected(pixels, brightness):
    table = gamma_table(brightness)
    out = bytearray()
    for pixel in pixels:
        out += bytes((table[c] * 255 + 32767) // 65535 for c in pixel)
    return bytes(out)


def back_gradient_expected():
    out = bytearray()
    for y in range(BACK_H):
        for x in range(BACK_W):
            level = ((((x // 10) + (y // 20) * 16) * 16) & 0xFF) >> 4
            out.append(level * 17)
    return bytes(out)


def get_bytes(board, path):
    with urllib.request.urlopen(board.base + path, timeout=20) as reply:
        return reply.headers.get("Content-Type"), reply.read()


def wait_picture(board, path, expected, timeout=10.0, view=None):
    """Waits until the picture (or the part of it that `view` keeps) equals `expected`."""
    if view:
        expected = view(expected)
    deadline = time.monotonic() + timeout
    while True:
        _, data = get_bytes(board, path)
        if view:
            data = view(data)
        if data == expected:
            return
        if time.monotonic() > deadline:
            diffs = [i for i in range(min(len(data), len(expected))) if data[i] != expected[i]]
            raise AssertionError(f"{path}: {len(diffs)} bytes differ, first at {diffs[:5]}; "
                                 f"got {data[:24].hex()} want {expected[:24].hex()}")
        time.sleep(0.02)


def wait_status(board, predicate, timeout=10.0):
    deadline = time.monotonic() + timeout
    while True:
        displays = board.status()["displays"]
        if predicate(displays):
            return displays
        if time.monotonic() > deadline:
            raise AssertionError("displays never reached the state: " + json.dumps(displays))
        time.sleep(0.02)


def png_size_and_kind(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    return width, height, depth, colour


@pytest.fixture
def displays(device, tmp_path):  # noqa: F811
    sim, board, port = device
    sim.wait_for(r"\[FrontDisplaySrv\] Front Display Service started")
    sim.wait_for(r"\[BackDisplaySrv\] Back Display Service started")
    sim.wait_for(r"\[Gui\] Gui started")
    # The GUI's first frames (black) are on both panels: later pictures are the tests' own.
    wait_status(board, lambda d: d["front"]["frames"] >= 11
                and d["back"]["data_bytes"] >= 2 * BACK_W * BACK_H // 2)
    client = cli(port)
    clear_main_layer(sim, board, client, tmp_path / "data")
    return sim, board, client


def wait_panels(board, front, back, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not (front(get_bytes(board, "/display/front.rgb")[1])
               and back(left_of_status_bar(get_bytes(board, "/display/back.gray")[1]))):
        assert time.monotonic() < deadline, "the panels never reached the state"
        time.sleep(0.02)


def clear_main_layer(sim, board, client, data):
    """The power-on application shows "Starting..." on both panels until the mode switch is
    known. With its first start marked done it leaves when asked, and nothing follows while the
    switch is unknown: the panels are black again before the tests draw their own pictures."""
    sim.wait_for(r"\[PowerON\] Start screen shown")
    wait_panels(board, any, any)
    done = data / "ext" / "apps_data" / "power_on" / "done.txt"
    done.parent.mkdir(parents=True, exist_ok=True)
    done.write_bytes(b"")
    assert client.command("loader kill") == "App stopped successfully\r\n"
    sim.wait_for(r"\[Loader\] Application stopped")
    wait_panels(board, lambda d: not any(d), lambda d: not any(d))


def test_front_pattern_shows_through_gamma_and_brightness(displays):
    _, board, client = displays
    for brightness in (100, 40, 7):
        assert "OK" in client.command(f"front_display brightness {brightness}")
        assert "OK" in client.command("front_display pattern gradient")
        wait_picture(board, "/display/front.rgb", front_expected(front_gradient(), brightness))
    # Other frames replace it; black is all dark.
    assert "OK" in client.command("front_display pattern black")
    wait_picture(board, "/display/front.rgb", bytes(FRONT_W * FRONT_H * 3))
    front = board.status()["displays"]["front"]
    assert front["operating"] and front["cfg1"] == ["1730", "1730", "1730"]
    assert front["cfg2"] == ["7FFF", "73FF", "5FFF"] and front["unknown_commands"] == 0


def test_front_brightness_alone_resends_the_frame_and_is_stored(displays, sim_factory, tmp_path):
    sim, board, client = displays
    assert "OK" in client.command("front_display brightness 100")
    assert "OK" in client.command("front_display pattern white")
    wait_picture(board, "/display/front.rgb", bytes([255]) * (FRONT_W * FRONT_H * 3))
    assert "OK" in client.command("front_display brightness 50")
    level = (gamma_table(50)[255] * 255 + 32767) // 65535
    wait_picture(board, "/display/front.rgb", bytes([level]) * (FRONT_W * FRONT_H * 3))
    deadline = time.monotonic() + 10
    config = tmp_path / "data" / "ext" / "apps_data" / "front_display" / "config.json"
    while time.monotonic() < deadline:
        try:
            if json.loads(config.read_text()).get("brightness") == 50:
                break
        except (OSError, ValueError):
            pass
        time.sleep(0.05)
    assert json.loads(config.read_text())["brightness"] == 50


def test_front_brightness_flood_and_bouncing_power_never_crash(displays):
    sim, board, client = displays
    assert "OK" in client.command("front_display brightness 100")
    assert "OK" in client.command("front_display pattern gradient")
    expected = front_expected(front_gradient(), 100)
    wait_picture(board, "/display/front.rgb", expected)
    for i in range(300):
        client.send(f"front_display brightness {i % 101}\r")
    # A line that the flood never sent: once it is answered, every request before it was taken.
    assert "OK" in client.command("front_display brightness auto", timeout=120)
    for _ in range(20):
        board.post("/display/front/power", {"fault": True})
        board.post("/display/front/power", {"fault": False})
    board.post("/display/front/power", {"fault": True})
    wait_picture(board, "/display/front.rgb", bytes(FRONT_W * FRONT_H * 3))
    sim.wait_for(r"Display power lost")
    board.post("/display/front/power", {"fault": False})
    assert "OK" in client.command("front_display brightness 100")
    # The frame drawn before the outage comes back on its own after the restart.
    wait_picture(board, "/display/front.rgb", expected, timeout=20)
    assert sim.proc.poll() is None


def test_back_pattern_shows_in_sixteen_levels(displays):
    _, board, client = displays
    assert "OK" in client.command("back_display pattern gradient")
    wait_picture(board, "/display/back.gray", back_gradient_expected())
    assert "OK" in client.command("back_display pattern black")
    wait_picture(board, "/display/back.gray", bytes(BACK_W * BACK_H))


def test_back_contrast_follows_brightness(displays):
    _, board, client = displays
    assert "OK" in client.command("back_display brightness 50")
    wait_status(board, lambda d: d["back"]["contrast"] == 59)
    assert "OK" in client.command("back_display brightness 0")
    wait_status(board, lambda d: d["back"]["contrast"] == 1)
    board.post("/light", {"lux": 0})  # darkness: light level 0 once the mean has settled
    assert "OK" in client.command("back_display brightness auto")
    wait_status(board, lambda d: d["back"]["contrast"] == 7, timeout=20)


def test_back_sleeps_while_held_and_wakes(displays):
    _, board, client = displays
    assert "OK" in client.command("back_display pattern gradient")
    wait_picture(board, "/display/back.gray", back_gradient_expected())
    # The GUI may send a frame of its own at any time (the status bar): the panel's picture is
    # the gradient only while no later frame came.
    drawn = board.status()["displays"]["back"]["data_bytes"]
    client.command("back_display sleep")
    client.command("back_display sleep")
    wait_status(board, lambda d: not d["back"]["display_on"])
    wait_picture(board, "/display/back.gray", bytes(BACK_W * BACK_H))
    # Two holders: the panel wakes with the second wake (the holder count has its unit test).
    client.command("back_display wake")
    client.command("back_display wake")
    wait_status(board, lambda d: d["back"]["display_on"])
    _, picture = get_bytes(board, "/display/back.gray")
    if board.status()["displays"]["back"]["data_bytes"] == drawn:
        assert picture == back_gradient_expected()  # the panel kept its picture while asleep
    client.command("back_display wake")  # no holder left: ignored
    client.command("back_display sleep")
    wait_status(board, lambda d: not d["back"]["display_on"])
    wait_picture(board, "/display/back.gray", bytes(BACK_W * BACK_H))


def test_pictures_as_png_and_bad_scale(displays):
    _, board, client = displays
    kind, data = get_bytes(board, "/display/front.png?scale=4")
    assert kind == "image/png" and png_size_and_kind(data) == (288, 64, 8, 2)
    kind, data = get_bytes(board, "/display/back.png")
    assert kind == "image/png" and png_size_and_kind(data) == (160, 80, 8, 0)
    status, reply = board.request("GET", "/display/back.png?scale=100")
    assert status == 400 and "scale" in reply["error"]
    status, reply = board.request("POST", "/display/front/power", {"fault": "yes"})
    assert status == 400


FRONT_SCENE = [(0, 0, 24, 16, 0xFF0000), (24, 0, 24, 16, 0x00FF00), (48, 0, 24, 8, 0x0000FF),
               (48, 8, 24, 8, 0xFFFFFF), (60, 4, 8, 8, 0x808080)]
BACK_SCENE = [(0, 0, 40, 80, 0x404040), (40, 0, 40, 40, 0x808080), (40, 40, 40, 40, 0xFFFFFF),
              (100, 20, 30, 30, 0xC0C0C0), (150, 0, 10, 80, 0x202020)]


def scene_pixels(width, height, blocks):
    pixels = [0] * (width * height)
    for x0, y0, w, h, rgb in blocks:
        for y in range(y0, y0 + h):
            for x in range(x0, x0 + w):
                pixels[y * width + x] = rgb
    return pixels


def front_scene_expected(presses, brightness=100):
    marker = (6 * (presses % 12), 12, 6, 4, 0xFFFF00)
    pixels = scene_pixels(FRONT_W, FRONT_H, FRONT_SCENE + [marker])
    return front_expected([(p >> 16, (p >> 8) & 0xFF, p & 0xFF) for p in pixels], brightness)


def back_scene_expected(presses):
    marker = (10 * (presses % 15), 70, 10, 10, 0xF0F0F0)
    pixels = scene_pixels(BACK_W, BACK_H, BACK_SCENE + [marker])
    # Grays: the luminance is the gray value; the panel keeps its top four bits.
    return bytes(((p & 0xFF) >> 4) * 17 for p in pixels)


# The status bar service keeps its icons in the back panel's right 12 columns on the same
# System layer; its own system test checks them. Pictures of the GUI's back frames are compared
# left of them.
STATUS_BAR_W = 12


def left_of_status_bar(data):
    width = BACK_W - STATUS_BAR_W
    return b"".join(data[y * BACK_W:y * BACK_W + width] for y in range(BACK_H))


def test_gui_scene_reaches_both_panels_and_follows_keys(displays):
    _, board, client = displays
    assert "OK" in client.command("front_display brightness 100")
    assert "OK" in client.command("gui scene front")
    assert "OK" in client.command("gui scene back")
    wait_picture(board, "/display/front.rgb", front_scene_expected(0))
    wait_picture(board, "/display/back.gray", back_scene_expected(0), view=left_of_status_bar)
    for presses in (1, 2):
        board.post("/input/button", {"button": "ok"})
        wait_picture(board, "/display/front.rgb", front_scene_expected(presses))
        wait_picture(board, "/display/back.gray", back_scene_expected(presses),
                     view=left_of_status_bar)
    board.post("/input/encoder", {"steps": 1})
    wait_picture(board, "/display/front.rgb", front_scene_expected(3))
    assert "OK" in client.command("gui clear front")
    assert "OK" in client.command("gui clear back")
    wait_picture(board, "/display/front.rgb", bytes(FRONT_W * FRONT_H * 3))
    wait_picture(board, "/display/back.gray", bytes(BACK_W * BACK_H), view=left_of_status_bar)

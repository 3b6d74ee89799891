"""The display group of the HTTP API (draw, clear, brightness), the Vesk snapshot and device name
routes: a table of requests each route must refuse, content drawn by the canvas application
checked on the panel models, time-outs, replacement of the running application, and clears."""
import json
import time
import types

import pytest

from cli_client import cli_port
from http_client import SIM_ARGS, access_json, http_port, store_access
from test_api_device import BAD, OK, Api, query
from test_audio_light import wait_until
from test_board_control import Board, board_port
from test_loader import leave_power_on
from test_loader import shell as loader_shell
from test_display_command import back_px, front_px, picture, png
from test_displays import BACK_W, FRONT_W

FRONT_H = 16
BACK_H = 80
MIRROR_AREA = (8, 24, 140, 56)  # left of the status bar


@pytest.fixture
def device(sim_factory, tmp_path):
    data = tmp_path / "data"
    store_access(data, access_json(1, "k3y4"))
    sim = sim_factory(*SIM_ARGS, data_dir=data)
    sim.wait_for(r"\[WebSrv\] Listening on port 80")
    leave_power_on(sim, data)
    api = Api(http_port(data))
    yield types.SimpleNamespace(sim=sim, api=api, data=data, board=Board(board_port(data)))
    api.close()


def lit_front(board):
    """(x, y) of every front pixel that is not black."""
    data = picture(board, "/display/front.rgb")
    return {(x, y) for y in range(FRONT_H) for x in range(FRONT_W) if any(front_px(data, x, y))}


def lit_back(board, box=None):
    data = picture(board, "/display/back.gray")
    x0, y0, x1, y1 = box or (0, 0, BACK_W, BACK_H)
    return {(x, y) for y in range(y0, y1) for x in range(x0, x1) if back_px(data, x, y)}


def settled(probe, hold=0.5):
    """The first truthy value of `probe()` that stays the same for `hold` seconds: content that
    comes to the front is revealed by the desktop's wipe, so the first lit picture may be part of
    it."""
    def steady():
        first = probe()
        if not first:
            return None
        time.sleep(hold)
        return first if probe() == first else None
    return wait_until(steady)


def text(id_, value="88", **extra):
    return {"id": id_, "type": "text", "text": value, "font": "big", **extra}


def draw(api, *elements, app_id="app"):
    return api.call("POST", "/api/display/draw", {"app_id": app_id, "elements": list(elements)})


def wait_canvas_gone(device, start):
    device.sim.wait_for(r"\[Canvas\] Exit", start=start)


# ---- draw: requests refused before anything is shown ----------------------------------------

T = {"id": "t", "type": "text", "text": "hi", "font": "small"}
INVALID_DRAWS = [
    ("not json", b"{"),
    ("no app_id", {"elements": [T]}),
    ("app_id not a string", {"app_id": 5, "elements": [T]}),
    ("elements not an array", {"app_id": "a", "elements": {"0": T}}),
    ("empty elements", {"app_id": "a", "elements": []}),
    ("too many elements", {"app_id": "a", "elements": [dict(T, id=f"e{i}") for i in range(33)]}),
    ("element without id", {"app_id": "a", "elements": [{k: v for k, v in T.items() if k != "id"}]}),
    ("id too long", {"app_id": "a", "elements": [dict(T, id="i" * 64)]}),
    ("unknown type", {"app_id": "a", "elements": [dict(T, type="circle")]}),
    ("text too long", {"app_id": "a", "elements": [dict(T, text="x" * 256)]}),
    ("text missing", {"app_id": "a", "elements": [{"id": "t", "type": "text", "font": "small"}]}),
    ("unknown font", {"app_id": "a", "elements": [dict(T, font="huge")]}),
    ("bad align", {"app_id": "a", "elements": [dict(T, align="middle")]}),
    ("bad display", {"app_id": "a", "elements": [dict(T, display="side")]}),
    ("timeout and display_until", {"app_id": "a", "elements": [dict(T, timeout=5,
                                                                     display_until="1")]}),
    ("timeout beyond the timer", {"app_id": "a", "elements": [dict(T, timeout=4294968)]}),
    ("display_until not digits", {"app_id": "a", "elements": [dict(T, display_until="12a")]}),
    ("display_until too far", {"app_id": "a", "elements": [dict(T, display_until="9" * 18)]}),
    ("display_until too long", {"app_id": "a", "elements": [dict(T, display_until="1" * 19)]}),
    ("x beyond 32 bits", {"app_id": "a", "elements": [dict(T, x=1e300)]}),
    ("width zero", {"app_id": "a", "elements": [dict(T, width=0)]}),
    ("width too large", {"app_id": "a", "elements": [dict(T, width=1e12)]}),
    ("negative scroll rate", {"app_id": "a", "elements": [dict(T, scroll_rate=-1)]}),
    ("scroll rate too large", {"app_id": "a", "elements": [dict(T, scroll_rate=4294967296)]}),
    ("color of 7 characters", {"app_id": "a", "elements": [dict(T, color="#ff0000")]}),
    ("color not hex", {"app_id": "a", "elements": [dict(T, color="#ff0000zz")]}),
    ("image with path and builtin", {"app_id": "a", "elements": [
        {"id": "i", "type": "image", "path": "p.png", "builtin_image": "vesk/logo"}]}),
    ("image with neither", {"app_id": "a", "elements": [{"id": "i", "type": "image"}]}),
    ("builtin without slash", {"app_id": "a", "elements": [
        {"id": "i", "type": "image", "builtin_image": "logo"}]}),
    ("builtin climbing out", {"app_id": "a", "elements": [
        {"id": "i", "type": "image", "builtin_image": "../x"}]}),
    ("path climbing out", {"app_id": "a", "elements": [
        {"id": "i", "type": "image", "path": "../../data/access.json"}]}),
    ("app_id climbing out", {"app_id": "..", "elements": [
        {"id": "i", "type": "image", "path": "p.png"}]}),
    ("countdown without timestamp", {"app_id": "a", "elements": [
        {"id": "c", "type": "countdown", "direction": "time_left", "show_hours": "always"}]}),
    ("countdown timestamp a number", {"app_id": "a", "elements": [
        {"id": "c", "type": "countdown", "timestamp": 5, "direction": "time_left",
         "show_hours": "always"}]}),
    ("second element bad", {"app_id": "a", "elements": [T, dict(T, id="u", font="x")]}),
]


@pytest.mark.parametrize("body", [b for _, b in INVALID_DRAWS], ids=[n for n, _ in INVALID_DRAWS])
def test_invalid_draws_are_refused_and_show_nothing(device, body):
    before = lit_front(device.board)
    reply = device.api.call("POST", "/api/display/draw", body)
    assert (reply.status, reply.body) == (400, BAD)
    assert reply.header("Content-Type") == "application/json"
    assert device.sim.count(r"\[Canvas\] Started") == 0
    assert lit_front(device.board) == before


# ---- draw: what the panels show -------------------------------------------------------------

def test_text_centred_on_front_then_cleared(device):
    api, board = device.api, device.board
    assert not lit_front(board)
    reply = draw(api, text("t", align="center", x=36, y=8))
    assert (reply.status, reply.body) == (200, OK)
    lit = settled(lambda: lit_front(board))
    xs = [x for x, _ in lit]
    ys = [y for _, y in lit]
    # "88" in the 7 x 10 font: centred around (36, 8), not nudged.
    assert abs((min(xs) + max(xs)) / 2 - 35.5) <= 1.5, lit
    assert abs((min(ys) + max(ys)) / 2 - 7.5) <= 1.5, lit
    # The back display mirrors the front while nothing is drawn there.
    wait_until(lambda: lit_back(board))
    mark = len(device.sim.lines)
    assert api.call("DELETE", "/api/display/draw?app_id=other").body == OK
    assert lit_front(board) == lit  # another app id clears nothing
    assert api.call("DELETE", "/api/display/draw?app_id=app").body == OK
    wait_canvas_gone(device, mark)
    wait_until(lambda: not lit_front(board))
    # With no canvas in front a clear is still 200 and changes nothing.
    assert api.call("DELETE", "/api/display/draw").body == OK


def test_back_element_hides_the_mirror_and_times_out(device):
    api, board = device.api, device.board
    mark = len(device.sim.lines)
    assert draw(api, text("f", x=0, y=0), text("b", display="back", x=0, y=0, timeout=1)).body == OK
    # Only the element on the back display: top-left corner lit, the mirror's area (centred
    # 144 x 32, rows 24..55) dark.
    wait_until(lambda: lit_back(board, (0, 0, 20, 14)))
    wait_until(lambda: not lit_back(board, MIRROR_AREA))
    # The back element times out: the mirror comes back, showing the front element.
    wait_until(lambda: lit_back(board, MIRROR_AREA))
    assert not any("[Canvas] Exit" in line for line in device.sim.lines[mark:])
    assert api.call("DELETE", "/api/display/draw").body == OK
    wait_canvas_gone(device, mark)


def test_last_timeout_ends_the_canvas_and_a_redraw_removes_the_timeout(device):
    api, board = device.api, device.board
    mark = len(device.sim.lines)
    assert draw(api, text("t", timeout=1)).body == OK
    wait_until(lambda: lit_front(board))
    wait_canvas_gone(device, mark)
    wait_until(lambda: not lit_front(board))
    # Redrawn without a time-out, the element stays after its first time-out would have passed:
    # a second element with a 1 s time-out goes first and the canvas is still there after it.
    mark = len(device.sim.lines)
    assert draw(api, text("t", timeout=1), text("u", y=8, timeout=1)).body == OK
    assert draw(api, text("t")).body == OK
    wait_until(lambda: all(y < 8 for _, y in lit_front(board)) and lit_front(board))
    assert not any("[Canvas] Exit" in line for line in device.sim.lines[mark:])
    assert api.call("DELETE", "/api/display/draw").body == OK
    wait_canvas_gone(device, mark)


def red_front(board):
    data = picture(board, "/display/front.rgb")
    return {(x, y) for y in range(FRONT_H) for x in range(FRONT_W)
            if front_px(data, x, y)[0] > 0 and not any(front_px(data, x, y)[1:])}


def test_images_from_the_asset_set_and_the_app_folder(device):
    api, board = device.api, device.board
    ext = device.data / "ext"
    (ext / "apps_assets" / "probe" / "images").mkdir(parents=True, exist_ok=True)
    (ext / "apps_assets" / "probe" / "images" / "red.bin").write_bytes(png(4, 3, (255, 0, 0)))
    (ext / "assets" / "app").mkdir(parents=True, exist_ok=True)
    (ext / "assets" / "app" / "red.png").write_bytes(png(2, 2, (255, 0, 0)))
    # Above the byte budget: never decoded, so nothing shows, though the element exists.
    big = png(4, 4, (255, 0, 0)) + b"\0" * (64 * 1024)
    (ext / "assets" / "app" / "big.png").write_bytes(big)
    mark = len(device.sim.lines)
    assert draw(api, {"id": "a", "type": "image", "builtin_image": "probe/red",
                      "align": "bottom_right", "x": 72, "y": 16}).body == OK
    wait_until(lambda: red_front(board) == {(x, y) for x in range(68, 72) for y in range(13, 16)})
    assert draw(api, {"id": "b", "type": "image", "path": "red.png", "x": 0, "y": 0},
                {"id": "c", "type": "image", "path": "big.png", "x": 20, "y": 0}).body == OK
    wait_until(lambda: {(0, 0), (1, 0), (0, 1), (1, 1)} <= red_front(board))
    assert not any(20 <= x < 24 for x, _ in red_front(board))
    assert api.call("DELETE", "/api/display/draw").body == OK
    wait_canvas_gone(device, mark)


def test_draw_right_after_a_clear_starts_a_new_canvas(device):
    api, board = device.api, device.board
    for round_ in range(5):
        mark = len(device.sim.lines)
        reply = draw(api, text("t", x=round_, y=0))
        assert (reply.status, reply.body) == (200, OK), round_
        # The clear ends the canvas; the next draw finds it ending or gone, never refused.
        assert api.call("DELETE", "/api/display/draw").body == OK
        wait_canvas_gone(device, mark)
    assert device.sim.count(r"\[Canvas\] Started") == 5
    wait_until(lambda: not lit_front(board))


def test_display_until_in_the_past_shows_one_second(device):
    mark = len(device.sim.lines)
    assert draw(device.api, text("t", display_until="1000")).body == OK
    wait_canvas_gone(device, mark)


def test_type_change_refused_and_other_app_replaces_content(device):
    api, board = device.api, device.board
    mark = len(device.sim.lines)
    assert draw(api, text("a1", x=0, y=0)).body == OK
    wait_until(lambda: lit_front(board))
    countdown = {"id": "a1", "type": "countdown", "timestamp": "1", "direction": "sideways",
                 "show_hours": "always"}
    reply = draw(api, countdown)
    assert (reply.status, reply.body) == (400, BAD)
    # App "b" draws on the right half: app "a"'s element on the left half goes.
    assert draw(api, text("b1", align="top_right", x=72, y=0), app_id="b").body == OK
    wait_until(lambda: lit_front(board) and all(x >= 36 for x, _ in lit_front(board)))
    assert api.call("DELETE", "/api/display/draw?app_id=b").body == OK
    wait_canvas_gone(device, mark)


def test_draw_replaces_the_clock_application(device):
    shell = loader_shell(cli_port(device.data))
    assert shell.command("loader open Clock") == ""
    # The clock shows the date and time on both displays.
    wait_until(lambda: lit_front(device.board) and lit_back(device.board, MIRROR_AREA))
    mark = len(device.sim.lines)
    assert draw(device.api, text("t", x=0, y=0, timeout=1)).body == OK
    # The clock ended before the canvas started.
    stopped = device.sim.wait_for(r"\[Loader\] Application stopped", start=mark)
    device.sim.wait_for(r"\[Canvas\] Started", start=stopped)
    wait_canvas_gone(device, mark)


# ---- brightness -------------------------------------------------------------------------------

def test_brightness_validated_before_any_change(device):
    api = device.api
    assert api.call("POST", query("/api/display/brightness", front=40, back="auto")).body == OK
    # The front display takes a setting on its own thread.
    wait_until(lambda: api.json("GET", "/api/display/brightness") == {"front": "40", "back": "auto"})
    for target in ["/api/display/brightness", query("/api/display/brightness", front=101),
                   query("/api/display/brightness", front=50, back="abc"),
                   query("/api/display/brightness", front="-1"),
                   query("/api/display/brightness", back="10000"),
                   query("/api/display/brightness", other=5)]:
        reply = api.call("POST", target)
        assert (reply.status, reply.body) == (400, BAD), target
    assert api.json("GET", "/api/display/brightness") == {"front": "40", "back": "auto"}
    assert api.call("POST", query("/api/display/brightness", front="auto", back=7)).body == OK
    wait_until(lambda: api.json("GET", "/api/display/brightness") == {"front": "auto", "back": "7"})
    assert api.call("GET", "/api/display/brightness/x").status == 404


# ---- name -------------------------------------------------------------------------------------

def test_name_get_set_and_validation(device):
    api = device.api
    assert api.json("GET", "/api/name") == {"name": "Dravik"}
    assert api.call("POST", "/api/name", {"name": "Desk 2"}).body == OK
    assert api.json("GET", "/api/name") == {"name": "Desk 2"}
    for body in [b"not json", {"nome": "x"}, {"name": 5}, [1]]:
        reply = api.call("POST", "/api/name", body)
        assert (reply.status, reply.body) == (400, BAD), body
    reply = api.call("POST", "/api/name", {"name": 'a"}%s\\'})
    assert reply.status == 400
    assert json.loads(reply.body)["error"].startswith("Disallowed character")
    assert api.call("POST", "/api/name", {"name": "x" * 21}).status == 400
    for method in ("PUT", "DELETE"):
        reply = api.call(method, "/api/name")
        assert reply.status == 405 and json.loads(reply.body) == {"error": "Method Not Allowed"}
    assert api.json("GET", "/api/name") == {"name": "Desk 2"}


# ---- Vesk snapshot --------------------------------------------------------------------------

def test_vesk_snapshot_round_trip(device):
    api = device.api
    snapshot = api.json("GET", "/api/vesk/snapshot")
    assert snapshot["snapshot"]["type"] == "NOT_STARTED" and snapshot["snapshot_timestamp_ms"] > 0
    for body in [b"{", b"[]", {"snapshot": {"type": "SIMPLE"}, "snapshot_timestamp_ms": 1}]:
        reply = api.call("PUT", "/api/vesk/snapshot", body)
        assert reply.status == 400 and json.loads(reply.body) == {
            "error": "Failed to parse snapshot"}, body
    # Another client's snapshot, newer than the device's: the timer follows it (paused, third
    # interval) and the next GET reports it.
    doc = {"snapshot": {"type": "INTERVAL", "card_id": "6f9619ff-8b86-d011-b42d-00c04fc964ff",
                        "is_paused": True, "current_interval": 2,
                        "current_interval_time_total_ms": 1200000,
                        "current_interval_time_left_ms": 754000,
                        "interval_settings": {"type": "INTERVAL", "interval_work_ms": 1200000,
                                              "interval_rest_ms": 300000,
                                              "interval_work_cycles_count": 3,
                                              "is_autostart_enabled": False}},
           "snapshot_timestamp_ms": snapshot["snapshot_timestamp_ms"] + 1}
    assert api.call("PUT", "/api/vesk/snapshot", doc).body == OK
    followed = api.json("GET", "/api/vesk/snapshot")["snapshot"]
    assert (followed["type"], followed["is_paused"], followed["current_interval"],
            followed["current_interval_time_left_ms"]) == ("INTERVAL", True, 2, 754000)
    assert api.call("POST", "/api/vesk/snapshot").status == 400
    assert api.call("GET", "/api/vesk/snapshot/x").status == 404

"""The Vesk app as a person uses it: opened with the loader, an interval timer set up with the
encoder and the keys, started, watched on both panels and the status lights, paused, given more
time, skipped, an interval left to end (sound in the speaker model, the between-interval screen on
the panel), a snapshot applied from outside with the `vesk` command that the device follows, and
the set-up found again after a restart."""
import json
import os
import pathlib
import re
import struct
import time
import urllib.request
import zlib

from cli_client import cli_port
from test_board_control import cli, device  # noqa: F401
from test_loader import leave_power_on

def get_bytes(board, path):
    with urllib.request.urlopen(board.base + path, timeout=20) as reply:
        return reply.read()


def panels(board):
    return get_bytes(board, "/display/front.rgb"), get_bytes(board, "/display/back.gray")


def lit(frame):
    return sum(1 for b in frame if b)


def wait(pred, what, timeout=20.0):
    deadline = time.monotonic() + timeout
    while True:
        value = pred()
        if value:
            return value
        assert time.monotonic() < deadline, f"never: {what}"
        time.sleep(0.05)


def wait_change(board, before, what, timeout=20.0):
    return wait(lambda: (lambda now: now if now != before else None)(panels(board)), what,
                timeout)


def status(client):
    out = client.command("vesk status")
    return dict(re.findall(r"^(\w+): (\S+)\r?$", out, re.M))


def wait_status(client, pred, what, timeout=30.0):
    return wait(lambda: (lambda st: st if pred(st) else None)(status(client)), what, timeout)


def lights(board):
    return board.status()["status_lights"]


def key(board, name):
    board.post("/input/button", {"button": name})


def start_key(board):
    """Start pressed and released (the waiting screen acts on the release)."""
    board.post("/input/button", {"button": "start", "action": "press"})
    board.post("/input/button", {"button": "start", "action": "release"})


def turn(board, steps):
    board.post("/input/encoder", {"steps": steps})


def list_steps(board, steps):
    """Keys (names) and encoder turns (numbers) for the timer list, each one waited for until the
    front panel's copy of the list shows its effect (there the edited value turns white): a
    button's report can reach the device after an encoder report sent later, so keys sent back
    to back could act in another order. Turns go one step at a time for the same reason."""
    singles = [one for step in steps for one in
               ([1 if step > 0 else -1] * abs(step) if isinstance(step, int) else [step])]
    for step in singles:
        before = get_bytes(board, "/display/front.rgb")
        turn(board, step) if isinstance(step, int) else key(board, step)
        wait(lambda: get_bytes(board, "/display/front.rgb") != before or None,
             f"the list after {step!r}")


def save_png(board, folder, name):
    """The panels as PNG files, to look at (VESK_SHOTS names a folder that keeps them)."""
    shots = pathlib.Path(os.environ.get("VESK_SHOTS", folder))
    shots.mkdir(parents=True, exist_ok=True)
    for panel in ("front", "back"):
        (shots / f"vesk_{name}_{panel}.png").write_bytes(
            get_bytes(board, f"/display/{panel}.png?scale=4"))


def apply_snapshot(client, kind, index=0, total_ms=0, left_ms=0):
    """A snapshot from another client, taken now (the device's clock is the host's UTC)."""
    out = client.command("vesk snapshot")
    own = json.loads(out[out.index("{"):])["snapshot_timestamp_ms"]
    snap = {"type": kind, "card_id": "6f9619ff-8b86-d011-b42d-00c04fc964ff", "is_paused": False}
    if kind == "INTERVAL":
        snap.update({"current_interval": index, "current_interval_time_total_ms": total_ms,
                     "current_interval_time_left_ms": left_ms,
                     "interval_settings": {"type": "INTERVAL", "interval_work_ms": 600000,
                                           "interval_rest_ms": 300000,
                                           "interval_work_cycles_count": 3,
                                           "is_autostart_enabled": False}})
    doc = {"snapshot": snap, "snapshot_timestamp_ms": max(own + 1, int(time.time() * 1000))}
    client.command("vesk snapshot " + json.dumps(doc, separators=(",", ":")))


def open_app(sim, client):
    start = len(sim.lines)
    wait(lambda: client.command("loader open vesk") == "" or None, "loader took the app", 10)
    sim.wait_for(r"\[VeskApp\] Started \(normal\)", start=start)


def test_interval_timer_from_the_keys_to_a_snapshot_and_a_restart(device, sim_factory,
                                                                  tmp_path):  # noqa: F811
    sim, board, port = device
    leave_power_on(sim, tmp_path / "data")
    client = cli(port)
    for setting in ("mode off", "autostart 0"):
        client.command("vesk config " + setting)
    open_app(sim, client)
    start_screen = wait(lambda: (lambda p: p if lit(p[0]) and lit(p[1]) else None)(
        panels(board)), "the start menus on both panels")
    save_png(board, tmp_path, "start")

    # START / SETUP: turn to SETUP, Ok; TIMER, Ok; the list, focus on Mode.
    turn(board, 1)
    key(board, "ok")
    setup = wait_change(board, start_screen, "the setup menu")
    key(board, "ok")
    wait_change(board, setup, "the timer list")
    # Mode: Ok edits, two steps from Off reach Interval, Ok ends; the next row shown in interval
    # mode is Work: 20 -> 10.
    list_steps(board, ("ok", 2, "ok", 1, "ok", -2, "ok"))
    save_png(board, tmp_path, "setup_timer")
    key(board, "back")
    stored = wait(lambda: (lambda c: c if c["mode"] == "interval" else None)(
        json.loads((lambda out: out[out.index("{"):])(client.command("vesk config")))["timer"]),
        "the list's values stored")
    assert (stored["work_time"], stored["rest_time"]) == (10, 5)
    key(board, "back")
    wait_change(board, setup, "back at the start menu")

    # Start: the overview, then the timer counting down on both panels, lights red.
    key(board, "start")
    st = wait_status(client, lambda st: st["state"] == "Work", "work started")
    assert st["paused"] == "no"
    wait(lambda: lights(board)["preset"] == "static_color" and
         lights(board)["color"] == "#960000" or None, "red status lights")
    first = panels(board)
    second = wait_change(board, first, "the count-down moving")
    assert lit(second[0]) and lit(second[1])
    save_png(board, tmp_path, "timer")

    # Pause: lights off, the panel changes; Start again resumes.
    key(board, "start")
    wait_status(client, lambda st: st["paused"] == "yes", "paused")
    wait(lambda: lights(board)["preset"] == "off" or None, "lights off while paused")
    key(board, "start")
    wait_status(client, lambda st: st["paused"] == "no", "resumed")

    # Up adds five minutes.
    before = int(status(client)["remain_s"])
    turn(board, 1)
    wait_status(client, lambda st: int(st["remain_s"]) > before + 200, "five minutes more")

    # Ok skips the work interval: the rest runs at once, green lights, the panel follows.
    before = panels(board)
    key(board, "ok")
    wait_status(client, lambda st: st["state"] == "Rest", "skipped to rest", 10)
    wait(lambda: lights(board)["color"] == "#0a9605" or None, "green status lights", 10)
    wait_change(board, before, "the rest on the panels")
    save_png(board, tmp_path, "rest")

    # Another client's snapshot: the rest with four seconds left. The device follows, the rest
    # ends with the count-down sound and the screen waits for Start before the next work.
    get_bytes(board, "/speaker.wav")
    mark = len(sim.lines)
    apply_snapshot(client, "INTERVAL", index=1, total_ms=300000, left_ms=4000)
    st = wait_status(client, lambda st: st["state"] == "Work", "rest ended", 20)
    assert st["paused"] == "yes"  # no autostart
    sim.wait_for(r"\[VeskApp\] Waiting for Start, next: Work", start=mark)
    wav = get_bytes(board, "/speaker.wav")
    assert len(wav) > 44 and any(wav[44:]), "no sound from the count-down"
    save_png(board, tmp_path, "next")
    start_key(board)
    st = wait_status(client, lambda st: st["paused"] == "no", "the next work interval runs")
    assert (st["state"], st["cycle"]) == ("Work", "2/3")
    wait(lambda: lights(board)["color"] == "#960000" or None, "red again")
    save_png(board, tmp_path, "work2")

    # Leaving the app stops the timer.
    client.command("loader kill")
    sim.wait_for(r"\[VeskApp\] Exit")
    wait_status(client, lambda st: st["state"] == "Idle", "stopped with the app")
    wait(lambda: lights(board)["preset"] == "off" or None, "lights off with the app")

    # A timer started from outside brings the app up in timer mode; stopped from outside, the
    # app leaves.
    mark = len(sim.lines)
    apply_snapshot(client, "INTERVAL", index=0, total_ms=600000, left_ms=500000)
    sim.wait_for(r"\[VeskApp\] Started \(timer\)", start=mark)
    wait(lambda: lights(board)["color"] == "#960000" or None, "red from outside")
    apply_snapshot(client, "NOT_STARTED")
    sim.wait_for(r"\[VeskApp\] Exit", start=mark)
    # The co-processor takes the lights' preset after the app has gone.
    wait(lambda: lights(board)["preset"] == "off" or None, "lights off after leaving")

    # Restart: the set-up from the list is still there.
    sim.stop()
    sim2 = sim_factory("--cli-port", "0", data_dir=tmp_path / "data")
    sim2.wait_for(r"\[CliSocketServer\] Started")
    again = cli(cli_port(tmp_path / "data"))
    timer = json.loads((lambda out: out[out.index("{"):])(again.command("vesk config")))["timer"]
    assert (timer["mode"], timer["work_time"]) == ("interval", 10)


def stored_timer(client):
    out = client.command("vesk config")
    return json.loads(out[out.index("{"):])["timer"]


def test_setup_list_fits_a_stored_value_off_its_steps(device, tmp_path):  # noqa: F811
    """The settings may hold a work length the list cannot show (7 minutes, off the 5-minute
    steps): the list opens with it fitted (5) instead of stopping the device."""
    sim, board, port = device
    leave_power_on(sim, tmp_path / "data")
    client = cli(port)
    client.command("vesk config work 7")
    assert stored_timer(client)["work_time"] == 7
    open_app(sim, client)
    start = wait(lambda: (lambda p: p if lit(p[1]) else None)(panels(board)), "start menu")
    turn(board, 1)
    key(board, "ok")
    setup = wait_change(board, start, "the setup menu")
    key(board, "ok")
    wait_change(board, setup, "the timer list")
    save_png(board, tmp_path, "fitted")
    key(board, "back")
    wait(lambda: stored_timer(client)["work_time"] == 5 or None, "the fitted value saved")
    assert sim.count(r"CRASH") == 0


def back_rows(board):
    """The bands of lit lines on the back panel below the navigation bar (y 22 and down) and left
    of the status bar (x below 144): one per list row shown."""
    back = get_bytes(board, "/display/back.gray")
    width = 160
    lit_lines = [any(back[y * width:y * width + 144]) for y in range(22, len(back) // width)]
    return sum(1 for i, on in enumerate(lit_lines) if on and (i == 0 or not lit_lines[i - 1]))


def breadcrumb_ends_right_of(board, x0):
    """Whether the navigation bar's breadcrumbs (y 2 to 17) reach past x `x0` (the status bar
    from x 146 left out): "VESK > SETUP" ends near x 80, "VESK > SETUP > TIMER" near x 130."""
    back = get_bytes(board, "/display/back.gray")
    return any(back[y * 160 + x] for y in range(2, 18) for x in range(x0, 146))


def open_timer_list(sim, board, client):
    open_app(sim, client)
    wait(lambda: (lambda p: p if lit(p[0]) and lit(p[1]) else None)(panels(board)),
         "the start menus")
    turn(board, 1)
    key(board, "ok")
    wait(lambda: breadcrumb_ends_right_of(board, 60) or None, "the setup menu")
    key(board, "ok")
    wait(lambda: breadcrumb_ends_right_of(board, 95) or None, "the timer list")


def test_setup_rows_follow_the_mode(device, tmp_path):  # noqa: F811
    """The timer list shows the rows of the chosen mode: Off only Mode and Demo mode, Simple also
    Time, Interval Work, Rest, Cycles and Autostart instead (four rows fill the panel); turning
    the mode with the encoder while it is edited shows and hides rows at once, and the focus
    passes over hidden rows."""
    sim, board, port = device
    leave_power_on(sim, tmp_path / "data")
    client = cli(port)
    client.command("vesk config mode off")
    open_timer_list(sim, board, client)
    wait(lambda: back_rows(board) == 2 or None, "Mode and Demo mode only")
    save_png(board, tmp_path, "setup_off")

    list_steps(board, ("ok", 1))  # edit Mode: Simple
    wait(lambda: back_rows(board) == 3 or None, "Time shown for a simple timer")
    save_png(board, tmp_path, "setup_simple")
    list_steps(board, (1,))  # Interval
    wait(lambda: back_rows(board) == 4 or None, "the interval rows shown")
    save_png(board, tmp_path, "setup_interval")
    list_steps(board, (-2,))  # back to Off
    wait(lambda: back_rows(board) == 2 or None, "the rows hidden again")

    # From Mode the next row is Demo mode: switched on and stored, the mode left at Off.
    list_steps(board, ("ok", 1, "ok", 1, "ok"))
    key(board, "back")
    stored = wait(lambda: (lambda c: c if c["enable_demo_mode"] else None)(stored_timer(client)),
                  "demo mode stored")
    assert stored["mode"] == "infinite"


def front_px(frame, x, y):
    i = (y * 72 + x) * 3
    return tuple(frame[i:i + 3])


def region(frame, x0, x1, y0, y1):
    return [front_px(frame, x, y) for y in range(y0, y1) for x in range(x0, x1)]


def pure_red(p):
    return p[0] >= 40 and p[1] == 0 and p[2] == 0


def pure_green(p):
    return p[1] >= 40 and p[0] == 0


def dim_grey(p):
    """The overview's dim 0x3F444D as the LED matrix shows it: faint, blue above red."""
    return any(p) and max(p) <= 12 and p[2] >= p[1] >= p[0]


def overview_phase(frame):
    """"work" while the WORK header is red and the REST column dim, "rest" while the REST header
    is green and the WORK column dim, else None (headers in the top six rows)."""
    work, rest = region(frame, 5, 31, 0, 6), region(frame, 41, 67, 0, 6)
    if sum(map(pure_red, work)) >= 10 and any(map(dim_grey, rest)) and \
            not any(map(pure_green, rest)):
        return "work"
    if sum(map(pure_green, rest)) >= 10 and any(map(dim_grey, work)) and \
            not any(map(pure_red, work)):
        return "rest"
    return None


def test_overview_shown_before_an_interval_timer(device, tmp_path):  # noqa: F811
    """START with an interval timer set up: the overview lights the WORK column (red header)
    and then the REST column (green header), and only then does the timer start."""
    sim, board, port = device
    leave_power_on(sim, tmp_path / "data")
    client = cli(port)
    for setting in ("mode interval", "work 25", "rest 5"):
        client.command("vesk config " + setting)
    open_app(sim, client)
    wait(lambda: (lambda p: p if lit(p[0]) and lit(p[1]) else None)(panels(board)),
         "the start menus")
    key(board, "ok")  # START
    wait(lambda: overview_phase(get_bytes(board, "/display/front.rgb")) == "work" or None,
         "the WORK column lit", 10)
    save_png(board, tmp_path, "overview_work")
    wait(lambda: overview_phase(get_bytes(board, "/display/front.rgb")) == "rest" or None,
         "then the REST column lit", 10)
    mark = len(sim.lines)
    save_png(board, tmp_path, "overview_rest")
    sim.wait_for(r"\[VeskTimer\] Started", start=mark)
    wait_status(client, lambda st: st["state"] == "Work", "the timer after the overview")


def progress_grown(frame):
    """The progress view of one cycle done of three on the bar row (y 13): the done bar's red
    gradient over x 0 to 23, the separator at x 24, the grey next bar after it; and the white
    "DONE" at the top left."""
    bar = [front_px(frame, x, 13) for x in range(72)]
    done, separator, following = bar[:24], bar[24], bar[30]
    top = region(frame, 0, 20, 0, 9)
    return (all(p[0] > 0 and p[1] == 0 and p[2] == 0 for p in done) and pure_red(done[23]) and
            done[23][0] > done[0][0] and separator[0] >= 40 and 0 < separator[1] < separator[0]
            and following[0] == following[1] == following[2] > 0 and
            any(p[0] == p[1] == p[2] >= 20 for p in top))


def test_progress_view_after_a_work_interval(device, tmp_path):  # noqa: F811
    """A work interval of three cycles ends without autostart: the progress view shows one cycle
    done, its bar grown to a third, then the waiting screen for the rest."""
    sim, board, port = device
    leave_power_on(sim, tmp_path / "data")
    client = cli(port)
    client.command("vesk config autostart 0")
    open_app(sim, client)
    mark = len(sim.lines)
    apply_snapshot(client, "INTERVAL", index=0, total_ms=600000, left_ms=3000)
    wait_status(client, lambda st: st["state"] == "Rest", "the work interval ended")
    wait(lambda: progress_grown(get_bytes(board, "/display/front.rgb")) or None,
         "the progress view, one cycle of three", 15)
    save_png(board, tmp_path, "progress")
    assert lights(board)["color"] == "#960000"  # work lights while the cycles done show
    sim.wait_for(r"\[VeskApp\] Waiting for Start, next: Rest", start=mark)
    wait(lambda: not progress_grown(get_bytes(board, "/display/front.rgb")) or None,
         "the progress view gone for the waiting screen")


def mean_level(frame):
    return sum(frame) / len(frame)


def front_frames(board, seconds):
    """The front panel's frames as fast as board control gives them, for `seconds`."""
    frames = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        frames.append(get_bytes(board, "/display/front.rgb"))
    return frames


def save_rgb_png(frame, folder, name, width=72, height=16, scale=4):
    """A recorded front frame (RGB rows) as a PNG file, to look at (see save_png)."""
    rows = b""
    for y in range(height):
        line = b"".join(frame[(y * width + x) * 3:(y * width + x) * 3 + 3] * scale
                        for x in range(width))
        rows += (b"\0" + line) * scale

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", width * scale, height * scale, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    shots = pathlib.Path(os.environ.get("VESK_SHOTS", folder))
    shots.mkdir(parents=True, exist_ok=True)
    (shots / f"vesk_{name}_front.png").write_bytes(png)


def flash_frames(board, before, after_what, tmp_path, name, seconds=2.5):
    """Records the front panel after a key for `seconds`; the frames brighter than any frame of
    `before` (the screen before the key). The brightest and one half-way through the fade are
    kept as PNGs."""
    calm = max(mean_level(f) for f in before)
    seen = front_frames(board, seconds)
    bright = [f for f in seen if mean_level(f) > 2 * calm + 8]
    assert bright, f"no transition frame after {after_what} (calm level {calm:.1f})"
    save_rgb_png(max(bright, key=mean_level), tmp_path, name)
    save_rgb_png(bright[len(bright) // 2], tmp_path, name + "_fading")
    return bright, seen


def test_start_selection_plays_the_select_transition_into_the_timer(device, tmp_path):  # noqa: F811
    """START covers the start screen with a flash that fades into the running timer: frames
    brighter than both the start screen and the timer, and no frame of the start screen once
    the timer shows."""
    sim, board, port = device
    leave_power_on(sim, tmp_path / "data")
    client = cli(port)
    client.command("vesk config mode off")
    open_app(sim, client)
    wait(lambda: (lambda p: p if lit(p[0]) else None)(panels(board)), "the start screen")
    start_frames = front_frames(board, 2.0)  # the logo playing, then the menu idling
    save_png(board, tmp_path, "select_before")

    key(board, "start")
    bright, seen = flash_frames(board, start_frames, "START", tmp_path, "select_flash")
    wait_status(client, lambda st: st["state"] == "Work", "the timer runs")
    save_png(board, tmp_path, "select_after")
    timer_frames = front_frames(board, 1.0)
    timer_calm = max(mean_level(f) for f in timer_frames)
    assert max(mean_level(f) for f in bright) > 2 * timer_calm + 8, "the flash is the timer's"
    assert not set(timer_frames) & set(start_frames), "the start screen stayed"
    # The flash fades: the recording ends on frames as calm as the timer's.
    assert mean_level(seen[-1]) <= timer_calm + 8
    assert sim.count(r"CRASH") == 0


def test_finished_screen_in_timer_mode_stays_uncovered(device, tmp_path):  # noqa: F811
    """A simple timer started from outside (timer mode: no Start scene) runs out; on the finished
    screen a Start release has no scene to go to, and the transition it prepared must not stay:
    the finished animation keeps playing on the panel instead of a still copy."""
    sim, board, port = device
    leave_power_on(sim, tmp_path / "data")
    client = cli(port)
    out = client.command("vesk snapshot")
    own = json.loads(out[out.index("{"):])["snapshot_timestamp_ms"]
    mark = len(sim.lines)
    snap = {"type": "SIMPLE", "card_id": "6f9619ff-8b86-d011-b42d-00c04fc964ff",
            "is_paused": False, "time_left_ms": 3000}
    doc = {"snapshot": snap, "snapshot_timestamp_ms": max(own + 1, int(time.time() * 1000))}
    client.command("vesk snapshot " + json.dumps(doc, separators=(",", ":")))
    sim.wait_for(r"\[VeskApp\] Started \(timer\)", start=mark)
    sim.wait_for(r"\[VeskApp\] Waiting for Start, next: Idle", start=mark, timeout=20)
    start_key(board)
    frames = front_frames(board, 2.0)
    assert len(set(frames)) > 3, "the finished screen froze under a transition"
    save_png(board, tmp_path, "finished_timer_mode")
    assert sim.count(r"CRASH") == 0


def vivid(frame):
    """Front pixels in strong colour (the indicator's pill), measured against the brightest pixel
    (the panel shows the frame at its brightness): none while the paused overlay's dimmed
    backdrop covers the panel (its only bright pixels are white)."""
    top = max(frame)
    return sum(1 for i in range(0, len(frame), 3)
               if top and max(frame[i:i + 3]) > 0.6 * top and len(set(frame[i:i + 3])) > 1)


def test_timer_widgets_running_and_paused_in_every_mode(device, tmp_path):  # noqa: F811
    sim, board, port = device
    leave_power_on(sim, tmp_path / "data")
    client = cli(port)
    for mode, time_setting in (("off", None), ("simple", "time 65"), ("interval", "work 10")):
        client.command("vesk config mode " + mode)
        if time_setting:
            client.command("vesk config " + time_setting)
        client.command("vesk config autostart 0")
        open_app(sim, client)
        wait(lambda: lit(panels(board)[0]) or None, "the start menu")
        key(board, "start")
        wait_status(client, lambda st: st["state"] == "Work", f"{mode}: work started")
        running = wait(lambda: (lambda p: p if vivid(p[0]) else None)(panels(board)),
                       f"{mode}: the indicator in colour", 10)
        save_png(board, tmp_path, f"widgets_{mode}_running")

        key(board, "start")
        wait_status(client, lambda st: st["paused"] == "yes", f"{mode}: paused")
        # The overlay: the panel dimmed under "PAUSED" (white), no strong colour left.
        paused = wait(lambda: (lambda p: p if not vivid(p[0]) and lit(p[0]) else None)(
            panels(board)), f"{mode}: the paused overlay", 10)
        assert paused[0] != running[0]
        top = max(paused[0])
        assert any(paused[0][i:i + 3] == bytes([top] * 3) for i in range(0, len(paused[0]), 3))
        save_png(board, tmp_path, f"widgets_{mode}_paused")

        key(board, "start")
        wait_status(client, lambda st: st["paused"] == "no", f"{mode}: resumed")
        wait(lambda: vivid(panels(board)[0]) or None, f"{mode}: the overlay gone", 5)

        client.command("loader kill")
        sim.wait_for(r"\[VeskApp\] Exit")
        wait_status(client, lambda st: st["state"] == "Idle", f"{mode}: stopped")

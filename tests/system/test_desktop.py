"""The desktop and the system applications on a booted device: the power-on application, the
switch positions and their applications, the transition on the front panel, the launchers driven
by keys and the encoder, soft-off and wake, and the `loader` command. Keys and the switch are
driven through board control; the panels are read as the panel models show them."""
import re
import time

import pytest

from test_board_control import Board, board_port, cli, device  # noqa: F401
from test_board_control import cli_port  # noqa: F401
from test_displays import get_bytes

SETTLE = 10.0


def started(sim, name, start=0):
    """Waits for the loader's line for `name` from line `start`; returns the line after it."""
    return sim.wait_for(r"\[Loader\] .*Starting " + re.escape(name) + "$", start=start) + 1


def starts(sim, name):
    return sim.count(r"\[Loader\] .*Starting " + re.escape(name) + "$")


def wait_frame(board, path, predicate, timeout=SETTLE):
    deadline = time.monotonic() + timeout
    while True:
        _, data = get_bytes(board, path)
        if predicate(data):
            return data
        if time.monotonic() > deadline:
            raise AssertionError(f"{path} never reached the expected state")
        time.sleep(0.02)


def lit(data):
    return any(data)


def switch(board, position):
    board.post("/input/switch", {"position": position})


def press(board, button):
    board.post("/input/button", {"button": button})


@pytest.fixture
def booted(device):
    """A device past its first start: the welcome was confirmed with Start, Apps menu shown."""
    sim, board, port = device
    started(sim, "Power On")
    switch(board, "apps")
    # First start: the welcome stays until Start.
    sim.wait_for(r"\[PowerON\] First start: waiting for Start")
    press(board, "start")
    started(sim, "AppsMenu")
    return sim, board, port


def test_first_start_welcome_then_the_switch_application(device, sim_factory, tmp_path):
    sim, board, _ = device
    started(sim, "Power On")
    # Before the switch is known the power-on application stays ("Starting..." on both panels).
    wait_frame(board, "/display/back.gray", lit)
    switch(board, "settings")
    # First start: the welcome animation keeps going; nothing else starts until Start.
    sim.wait_for(r"\[PowerON\] First start: waiting for Start")
    before = wait_frame(board, "/display/front.rgb", lit)
    wait_frame(board, "/display/front.rgb", lambda d: d != before)
    assert starts(sim, "Settings menu") == 0
    press(board, "start")
    started(sim, "Settings menu")
    done = tmp_path / "data" / "ext" / "apps_data" / "power_on" / "done.txt"
    assert done.exists()

    # The next power-on goes straight to the switch's application.
    sim.stop()
    again = sim_factory("--cli-port", "0", "--http-port", "0", "--usb-http-port", "0",
                        "--board-port", "0", data_dir=tmp_path / "data")
    started(again, "Power On")
    board = Board(board_port(tmp_path / "data"))
    board.wait_coprocessor(lambda co: co["in_sync"] and "input" in co["device_ready"])
    switch(board, "apps")
    started(again, "AppsMenu")


@pytest.mark.parametrize("position, app", [
    ("settings", "Settings menu"),
    ("off", "Software Power Off"),
    ("vesk", "Vesk"),
    ("status", "Custom"),
])
def test_each_switch_position_starts_its_application(booted, position, app):
    sim, board, _ = booted
    mark = started(sim, "AppsMenu")
    before = wait_frame(board, "/display/front.rgb", lit)
    switch(board, position)
    started(sim, app, start=mark)
    # The new application is on the panel once the wipe is over.
    wait_frame(board, "/display/front.rgb", lambda d: d != before and (lit(d) or app != "Message"))


def test_unknown_application_shows_the_reason(booted):
    sim, board, port = booted
    client = cli(port)
    assert client.command("loader open nosuchapp") == ""
    sim.wait_for(r'Status \[3\]: Application "nosuchapp" not found')
    started(sim, "Message")
    # Back ends the message; the switch position's application returns.
    mark = started(sim, "Message")
    press(board, "back")
    started(sim, "AppsMenu", start=mark)


def test_two_moves_within_100_ms_start_one_application(booted):
    sim, board, _ = booted
    mark = started(sim, "AppsMenu")
    switch(board, "settings")
    switch(board, "off")
    started(sim, "Software Power Off", start=mark)
    assert starts(sim, "Settings menu") == 0


def test_soft_off_sleeps_the_back_display_and_wakes_it(booted):
    sim, board, _ = booted
    wait_frame(board, "/display/back.gray", lit)
    mark = started(sim, "AppsMenu")
    switch(board, "off")
    mark = started(sim, "Software Power Off", start=mark)
    wait_frame(board, "/display/back.gray", lambda d: not lit(d))
    switch(board, "apps")
    started(sim, "AppsMenu", start=mark)
    wait_frame(board, "/display/back.gray", lit)


def test_apps_menu_opens_with_ok_and_starts_clock(booted):
    sim, board, _ = booted
    mark = started(sim, "AppsMenu")
    start_scene = wait_frame(board, "/display/back.gray", lit)
    press(board, "ok")
    menu = wait_frame(board, "/display/back.gray", lambda d: d != start_scene)
    # The encoder moves the focus of both menus; a single row stays where it is.
    board.post("/input/encoder", {"steps": 1})
    press(board, "ok")
    started(sim, "Clock", start=mark)
    assert menu != start_scene


def test_loader_command_opens_through_the_desktop_and_kills(booted):
    sim, board, port = booted
    client = cli(port)
    mark = started(sim, "AppsMenu")
    assert client.command("loader open Message hello there") == ""
    started(sim, "Message", start=mark)
    # The application takes signals once its loop runs: a kill before that is repeated.
    deadline = time.monotonic() + SETTLE
    while (reply := client.command("loader kill")) != "App stopped successfully\r\n":
        assert "update app to support signals" in reply and time.monotonic() < deadline, reply
        time.sleep(0.02)
    started(sim, "AppsMenu", start=mark)
    assert client.command("loader open") == "No application provided\r\n"
    usage = client.command("loader")
    assert usage.startswith("Usage:\r\nloader <cmd> <args>\r\nCmd list:\r\n")

"""The custom app through the keys: START shows the keep-out sign on the front panel and turns
the status lights red; Back returns to the start menu with the lights off; SETUP reaches the
theme screen and Back climbs out again."""
from test_board_control import cli, device  # noqa: F401
from test_loader import leave_power_on
from test_vesk_app import key, lights, lit, panels, save_png, turn, wait, wait_change


def test_keep_out_sign_and_setup(device, tmp_path):  # noqa: F811
    sim, board, port = device
    leave_power_on(sim, tmp_path / "data")
    client = cli(port)
    wait(lambda: client.command("loader open custom") == "" or None, "loader took the app", 10)
    sim.wait_for(r"\[CustomApp\] Started")
    start = wait(lambda: (lambda p: p if lit(p[0]) and lit(p[1]) else None)(panels(board)),
                 "the start menus on both panels")
    assert lights(board)["preset"] == "off"

    key(board, "ok")
    sim.wait_for(r"\[CustomApp\] Keep-out sign shown")
    wait(lambda: lights(board)["preset"] == "static_color" and
         lights(board)["color"] == "#960000" or None, "red status lights")
    sign = wait_change(board, start, "the keep-out sign")
    save_png(board, tmp_path, "custom_sign")
    key(board, "back")
    wait(lambda: lights(board)["preset"] == "off" or None, "lights off after Back")
    wait_change(board, sign, "the start menu again")

    # SETUP, THEME, then Back twice: the start menu with nothing lit.
    before = panels(board)
    turn(board, 1)
    key(board, "ok")
    setup = wait_change(board, before, "the setup menu")
    key(board, "ok")
    theme = wait_change(board, setup, "the theme screen")
    key(board, "back")
    wait_change(board, theme, "the setup menu again")
    key(board, "back")
    key(board, "back")  # the start menu takes Back without leaving
    from test_loader import kill
    assert kill(client) == "App stopped successfully\r\n"
    sim.wait_for(r"\[CustomApp\] Exit")
    assert lights(board)["preset"] == "off"


def test_start_selection_flashes_into_the_sign(device, tmp_path):  # noqa: F811
    """START covers the start screen with the select flash before the keep-out sign shows;
    Back fades through black to the start menu."""
    from test_vesk_app import flash_frames, front_frames, mean_level
    sim, board, port = device
    leave_power_on(sim, tmp_path / "data")
    client = cli(port)
    wait(lambda: client.command("loader open custom") == "" or None, "loader took the app", 10)
    sim.wait_for(r"\[CustomApp\] Started")
    wait(lambda: (lambda p: p if lit(p[0]) else None)(panels(board)), "the start screen")
    start_frames = front_frames(board, 2.0)
    key(board, "ok")
    bright, seen = flash_frames(board, start_frames, "START", tmp_path, "custom_select")
    sign_frames = front_frames(board, 1.0)
    assert max(mean_level(f) for f in bright) > 2 * max(mean_level(f) for f in sign_frames) + 8
    # Back: the fade through black reaches frames with almost nothing lit, which neither the
    # sign nor the start screen ever is.
    key(board, "back")
    faded = front_frames(board, 1.0)
    least = min(lit(f) for f in faded)
    assert least < 0.1 * min(lit(f) for f in start_frames + sign_frames), least
    wait(lambda: lights(board)["preset"] == "off" or None, "lights off after Back")
    assert sim.count(r"CRASH") == 0

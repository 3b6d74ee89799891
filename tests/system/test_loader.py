"""The "loader" command on a booted device: usage, opening the Dummy debug application by name
and by appid with arguments through the desktop (a second open replaces the first; unknown or
malformed names end in the message application), and kill with and without a running
application. (Escaping of
control bytes in names is covered by the loader's unit tests: the shell edits such bytes.)"""
import time

import pytest

from cli_client import CliClient, cli_port

USAGE = ("Usage:\r\nloader <cmd> <args>\r\nCmd list:\r\n"
         "\topen <Application Name:string>\t - Open application by name\r\n"
         "\tkill\t - Kill the current application\r\n")


def shell(port):
    client = CliClient(port)
    client.greeting()
    deadline = time.monotonic() + 20
    while "Usage:" not in client.command("loader") and time.monotonic() < deadline:
        time.sleep(0.05)
    return client


def kill(client):
    """Kills the running application; the application installs its handler once it runs, so a
    kill that arrives before that is repeated until the deadline."""
    deadline = time.monotonic() + 10
    while True:
        out = client.command("loader kill")
        if "update app to support signals" not in out or time.monotonic() > deadline:
            return out
        time.sleep(0.02)


def leave_power_on(sim, data):
    """Confirms the first start (as Start on the welcome animation would) and ends the power-on
    application, so that the tests' own applications and drawings are in front. Nothing follows
    it while the mode switch is not reported."""
    done = data / "ext" / "apps_data" / "power_on" / "done.txt"
    done.parent.mkdir(parents=True, exist_ok=True)
    done.write_bytes(b"")
    sim.wait_for(r"\[Loader\] Starting Power On")
    mark = len(sim.lines)
    assert kill(shell(cli_port(data))) == "App stopped successfully\r\n"
    sim.wait_for(r"\[Loader\] Application stopped", start=mark)


@pytest.fixture
def past_first_start(sim_factory, tmp_path):
    """A device whose first start was confirmed before (the power-on application leaves when
    asked) and whose mode switch is not reported: after an application ends nothing follows.
    Yields (sim, port)."""
    done = tmp_path / "data" / "ext" / "apps_data" / "power_on" / "done.txt"
    done.parent.mkdir(parents=True)
    done.write_bytes(b"")
    sim = sim_factory("--cli-port", "0", "--http-port", "0", "--usb-http-port", "0",
                      "--board-port", "0")
    sim.wait_for(r"\[CliSocketServer\] Started")
    sim.wait_for(r"\[Loader\] Starting Power On")
    return sim, cli_port(tmp_path / "data")


def test_usage_and_refusals(past_first_start):
    sim, port = past_first_start
    client = shell(port)
    for line in ("loader", "loader nonsense", "loader OPEN Dummy"):
        assert client.command(line) == USAGE, line
    assert client.command("loader open") == "No application provided\r\n"
    assert client.command('loader open ""') == "No application provided\r\n"
    # Opening goes through the desktop: an unknown name shows the message application.
    assert client.command("loader open Nosuch x y") == ""
    sim.wait_for(r'\[Loader\] Status \[3\]: Application "Nosuch" not found')
    sim.wait_for(r"\[Loader\] Starting Message")
    assert client.command('loader open "Du mmy" x') == ""
    sim.wait_for(r'\[Loader\] Status \[3\]: Application "Du mmy" not found')


def test_open_by_name_and_appid_then_kill(past_first_start):
    sim, port = past_first_start
    client = shell(port)
    assert client.command('loader open "Dummy"   first  second ') == ""
    first = sim.wait_for(r"\[Dummy\] Running with arguments: first  second$")
    # A second open replaces the running application instead of being refused.
    assert client.command("loader open dummy") == ""
    sim.wait_for(r"\[Dummy\] Exit", start=first)
    second = sim.wait_for(r"\[Dummy\] Running without arguments", start=first)
    assert kill(client) == "App stopped successfully\r\n"
    sim.wait_for(r"\[Loader\] Application stopped", start=second)
    # The switch is not known, so nothing follows the killed application.
    deadline = time.monotonic() + 10
    while client.command("loader kill") != "No app running\r\n":
        assert time.monotonic() < deadline
        time.sleep(0.05)

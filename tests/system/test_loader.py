"""The "loader" command on a booted device: usage, opening the Dummy debug application by name
and by appid with arguments, refusals for a second start and for unknown or malformed names, and
kill with and without a running application. (Escaping of
control bytes in names is covered by the loader's unit tests: the shell edits such bytes.)"""
import time

from cli_client import CliClient, cli_sim  # noqa: F401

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


def test_usage_and_refusals(cli_sim):
    sim, port = cli_sim
    client = shell(port)
    for line in ("loader", "loader nonsense", "loader OPEN Dummy"):
        assert client.command(line) == USAGE, line
    assert client.command("loader open") == "No application provided\r\n"
    assert client.command('loader open ""') == "No application provided\r\n"
    assert client.command("loader kill") == "No app running\r\n"
    assert client.command("loader open Nosuch x y") == (
        'Failed to launch Nosuch\r\nApplication "Nosuch" not found\r\n')
    assert client.command('loader open "Du mmy" x') == (
        'Failed to launch Du mmy\r\nApplication "Du mmy" not found\r\n')
    sim.wait_for(r'\[Loader\] Status \[3\]: Application "Nosuch" not found')


def test_open_by_name_and_appid_then_kill(cli_sim):
    sim, port = cli_sim
    client = shell(port)
    assert client.command('loader open "Dummy"   first  second ') == ""
    sim.wait_for(r"\[Dummy\] Running with arguments: first  second$")
    assert client.command("loader open dummy") == (
        'Failed to launch dummy\r\nLoader is locked, please close the "Dummy" first\r\n')
    assert kill(client) == "App stopped successfully\r\n"
    stopped = sim.wait_for(r"\[Loader\] Application stopped\. Free heap: \d+")
    sim.wait_for(r"\[Loader\] App returned: 0")

    assert client.command("loader open dummy") == ""
    sim.wait_for(r"\[Dummy\] Running without arguments", start=stopped)
    assert kill(client) == "App stopped successfully\r\n"
    sim.wait_for(r"\[Loader\] Application stopped", start=stopped + 1)
    assert client.command("loader kill") == "No app running\r\n"

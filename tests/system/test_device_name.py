"""The device name across restarts: a fresh device stores the default, a name put on the card
is shown by device_info and kept, an over-long one is read as its first 20 bytes, and a refused
one falls back to the default, which replaces it on the card."""
import re
import time

from cli_client import CliClient, cli_port

NAME_FILE = ("ext", "apps_data", "settings", "name.txt")


def boot(sim_factory, data):
    sim = sim_factory()
    sim.wait_for(r"\[CliSocketServer\] Started")
    sim.wait_for(r"\[Name\] Device name: ")
    return sim


def shown_name(data):
    client = CliClient(cli_port(data))
    client.greeting()
    deadline = time.monotonic() + 20
    while True:
        out = client.command("device_info")
        match = re.match(r"name {26}: (.*)\r\n", out)
        if match or time.monotonic() > deadline:
            return match.group(1) if match else out


def name_file(data):
    return data.joinpath(*NAME_FILE)


def test_name_file_across_restarts(sim_factory, tmp_path):
    data = tmp_path / "data"
    cases = [
        # (file content before the boot or None, name shown, file after)
        (None, "Dravik", b"Dravik"),
        (b"Desk 42", "Desk 42", b"Desk 42"),
        (b"abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrst", b"abcdefghijklmnopqrstuvwxy"),
        (b"Room #4", "Dravik", b"Dravik"),
        (b"", "Dravik", b"Dravik"),
    ]
    for content, shown, after in cases:
        if content is not None:
            name_file(data).write_bytes(content)
        sim = boot(sim_factory, data)
        sim.wait_for(r"\[Name\] Device name: " + re.escape(shown) + "$")
        assert shown_name(data) == shown, content
        sim.stop()
        assert name_file(data).read_bytes() == after, content
        if content in (b"Room #4", b""):
            assert any("Default name used" in line for line in sim.lines), content

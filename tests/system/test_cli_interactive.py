"""The command line in a real terminal: socat in raw mode inside tmux, driven by key presses."""
import shutil
import subprocess
import time
import uuid

import pytest

from cli_client import cli_sim  # noqa: F401

pytestmark = pytest.mark.skipif(not (shutil.which("tmux") and shutil.which("socat")),
                                reason="needs tmux and socat")


class Terminal:
    def __init__(self, port):
        self.name = "dravik-cli-" + uuid.uuid4().hex[:8]
        subprocess.run(["tmux", "new-session", "-d", "-s", self.name, "-x", "160", "-y", "50",
                        f"socat -,rawer tcp:127.0.0.1:{port}"], check=True)

    def keys(self, *keys):
        subprocess.run(["tmux", "send-keys", "-t", self.name, *keys], check=True)

    def screen(self):
        return subprocess.run(["tmux", "capture-pane", "-p", "-t", self.name],
                              check=True, capture_output=True, text=True).stdout

    def wait_for(self, predicate, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            text = self.screen()
            if predicate(text):
                return text
            time.sleep(0.1)
        raise AssertionError("screen never matched:\n" + self.screen())

    def close(self):
        subprocess.run(["tmux", "kill-session", "-t", self.name], check=False)


def last_line(text):
    lines = [line for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else ""


def test_history_completion_and_ctrl_c_in_a_terminal(cli_sim):
    _, port = cli_sim
    term = Terminal(port)
    try:
        term.wait_for(lambda s: "Run `help`" in s and last_line(s) == ">:")
        term.keys("echo one", "Enter")
        term.keys("echo two", "Enter")
        term.wait_for(lambda s: "two" in s.splitlines())
        # Up twice recalls the older command; Enter runs it again.
        term.keys("Up", "Up")
        term.wait_for(lambda s: last_line(s) == ">: echo one")
        term.keys("Enter")
        term.wait_for(lambda s: s.splitlines().count("one") == 2)

        # Tab completes a unique prefix in place.
        term.keys("upt", "Tab")
        term.wait_for(lambda s: last_line(s) == ">: uptime")
        term.keys("Enter")
        term.wait_for(lambda s: "Uptime: 00d" in s)

        # Ctrl+C stops top, which redraws the screen, and log, which streams.
        for command, running in (("top", "Stack Min"), ("log", "Press CTRL+C to stop...")):
            term.keys("C-l")
            term.keys(command, "Enter")
            term.wait_for(lambda s, r=running: r in s)
            time.sleep(0.5)
            term.keys("C-c")
            term.wait_for(lambda s: last_line(s) == ">:")
            term.keys("echo back", "Enter")
            term.wait_for(lambda s: "back" in s.splitlines())

        # Left arrow and insertion in the middle of the line.
        term.keys("echo ac", "Left", "b", "Enter")
        term.wait_for(lambda s: "abc" in s.splitlines())
    finally:
        term.close()

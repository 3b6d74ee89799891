"""A command-line client for system tests: boots the device on free ports and talks to its shell
over TCP like a terminal does (CR ends a line, Ctrl+C is byte 3)."""
import re
import socket
import time

import pytest

from conftest import host_port
from tcp_client import TcpClient

PROMPT = b"\r\n>: "
ANSI = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def cli_port(data_dir, timeout=20.0):
    """The host port of device port 23."""
    return host_port(data_dir, "cli", timeout)


class CliClient(TcpClient):
    def read_until(self, needle, timeout=None):
        """Bytes up to and including `needle` (bytes or compiled regex), consumed."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            if isinstance(needle, bytes):
                at = self.buffer.find(needle)
                end = at + len(needle) if at >= 0 else -1
            else:
                match = needle.search(self.buffer)
                end = match.end() if match else -1
            if end >= 0:
                taken, self.buffer = self.buffer[:end], self.buffer[end:]
                return taken
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"no {needle!r} in {self.buffer[-2000:]!r}")
            self.sock.settimeout(remaining)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                raise AssertionError(f"connection closed waiting for {needle!r}: "
                                     f"{self.buffer[-2000:]!r}")
            self.buffer += chunk

    def greeting(self):
        return self.read_until(PROMPT)

    def command(self, line, timeout=None):
        """Runs one line; returns its output (echo and prompt removed) as text."""
        self.send(line + "\r")
        self.read_until(line.encode() + b"\r\n", timeout)
        out = self.read_until(PROMPT, timeout)[: -len(PROMPT)]
        return out.decode("utf-8", "replace")


def heap_free(client):
    out = client.command("free")
    return int(re.search(r"Free heap size: (\d+)", out).group(1))


def thread_names(client):
    """Names of the threads that `top 0` lists."""
    out = ANSI.sub(b"", client.command("top 0").encode()).decode()
    lines = out.split("\r\n")
    header = next(i for i, line in enumerate(lines) if line.startswith("AppID"))
    return [line[18:38].strip() for line in lines[header + 1:] if line.strip()]


@pytest.fixture
def cli_sim(sim_factory, tmp_path):
    """A booted device whose command line listens on a free port; yields (sim, port)."""
    sim = sim_factory("--cli-port", "0", "--http-port", "0", "--usb-http-port", "0",
                      "--board-port", "0")
    sim.wait_for(r"\[CliSocketServer\] Started")
    return sim, cli_port(tmp_path / "data")

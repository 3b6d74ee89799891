"""Fixtures that boot the simulated device for system tests."""
import json
import os
import pathlib
import re
import signal
import struct
import subprocess
import threading
import time
import urllib.request

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SIM = os.environ.get("DRAVIK_SIM", str(ROOT / "build" / "asan" / "bin" / "dravik-sim"))

NVM_MAGIC = 0xB00B0005
NVM_VERSION = 1
ANSI = re.compile(r"\x1b\[[0-9;]*m")


def host_port(data_dir, key, timeout=20.0, wifi=True):
    """The host port the board recorded under `key` ("cli", "http", "board") in ports.json.
    The device's Wi-Fi side ("cli", "http") takes clients only while the device is joined to a
    network: unless `wifi` is false, this also waits until board control reports the link up."""
    path = pathlib.Path(data_dir) / "board" / "ports.json"
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            ports = json.loads(path.read_text())
            port = ports.get(key)
            if port and (not wifi or key not in ("cli", "http") or
                         wifi_connected(ports.get("board"))):
                return port
        except (OSError, ValueError):
            pass
        time.sleep(0.05)
    raise AssertionError(f"no {key} port in {path}")


def wifi_connected(board_port):
    """Whether board control reports the device's Wi-Fi link up."""
    if not board_port:
        return False
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{board_port}/status", timeout=5) as reply:
            return json.loads(reply.read())["wifi"]["connected"] is True
    except (OSError, ValueError, KeyError):
        return False


def write_boot_record(data_dir, magic=NVM_MAGIC, version=NVM_VERSION, flags=0, boot_mode=0):
    board = pathlib.Path(data_dir) / "board"
    board.mkdir(parents=True, exist_ok=True)
    (board / "boot_record.bin").write_bytes(
        struct.pack("<6I", magic, version, flags, boot_mode, 0, 0))


def read_boot_record(data_dir):
    raw = (pathlib.Path(data_dir) / "board" / "boot_record.bin").read_bytes()
    magic, version, flags, boot_mode, _, _ = struct.unpack("<6I", raw)
    return {"magic": magic, "version": version, "flags": flags, "boot_mode": boot_mode & 0xFF}


class Sim:
    """One simulated device process. Its log port (stdout) is collected line by line."""

    def __init__(self, data_dir, *args):
        self.data_dir = pathlib.Path(data_dir)
        self.lines = []
        self._cond = threading.Condition()
        # Free host ports unless a test names its own, so tests never fight over the defaults.
        ports = [opt for name in ("--cli-port", "--http-port", "--usb-http-port", "--board-port")
                 if not any(a == name or a.startswith(name + "=") for a in args)
                 for opt in (name, "0")]
        self.proc = subprocess.Popen(
            [SIM, "--data", str(data_dir), *ports, *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.stderr_text = ""
        self._err_reader = threading.Thread(target=self._read_err, daemon=True)
        self._err_reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = ANSI.sub("", raw.decode("utf-8", "replace")).rstrip("\r\n")
            with self._cond:
                self.lines.append(line)
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def _read_err(self):
        self.stderr_text = self.proc.stderr.read().decode("utf-8", "replace")

    def wait_for(self, pattern, timeout=20.0, start=0):
        """Returns the index of the first line from `start` matching `pattern`."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for i in range(start, len(self.lines)):
                    if regex.search(self.lines[i]):
                        return i
                remaining = deadline - time.monotonic()
                if remaining <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    raise AssertionError(
                        f"no line matching {pattern!r}; log was:\n" + "\n".join(self.lines))
                self._cond.wait(min(remaining, 0.2))

    def count(self, pattern):
        regex = re.compile(pattern)
        with self._cond:
            return sum(1 for line in self.lines if regex.search(line))

    def stop(self, sig=signal.SIGTERM, timeout=10.0):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        code = self.proc.wait(timeout=timeout)
        self._reader.join(timeout=5)
        self._err_reader.join(timeout=5)
        return code


@pytest.fixture
def sim_factory(tmp_path):
    started = []

    def start(*args, data_dir=None):
        sim = Sim(data_dir or tmp_path / "data", *args)
        started.append(sim)
        return sim

    yield start
    for sim in started:
        if sim.proc.poll() is None:
            sim.proc.kill()
            sim.proc.wait()

"""Board control: its routes and their errors, the ports file, and the co-processor's reset and
hold lines as the device sees them. Also the helpers the intercom and input tests share."""
import json
import time
import urllib.error
import urllib.request

import pytest

from cli_client import CliClient, cli_port
from conftest import host_port


def board_port(data_dir, timeout=20.0):
    """The board-control port."""
    return host_port(data_dir, "board", timeout)


class Board:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"

    def request(self, method, path, body=None):
        """(status, reply object)."""
        data = None if body is None else (body if isinstance(body, bytes) else
                                          json.dumps(body).encode())
        req = urllib.request.Request(self.base + path, data=data, method=method)
        try:
            with urllib.request.urlopen(req, timeout=20) as reply:
                return reply.status, json.loads(reply.read())
        except urllib.error.HTTPError as error:
            return error.code, json.loads(error.read())

    def post(self, path, body=None):
        status, reply = self.request("POST", path, body if body is not None else {})
        assert status == 200, (path, body, reply)
        return reply

    def status(self):
        status, reply = self.request("GET", "/status")
        assert status == 200
        return reply

    def wait_coprocessor(self, predicate, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            co = self.status()["coprocessor"]
            if predicate(co):
                return co
            time.sleep(0.02)
        raise AssertionError("co-processor never reached the state: " + json.dumps(co))


@pytest.fixture
def device(sim_factory, tmp_path):
    """A booted device in sync with its co-processor: (sim, board, cli port)."""
    sim = sim_factory("--cli-port", "0", "--http-port", "0", "--usb-http-port", "0",
                      "--board-port", "0")
    sim.wait_for(r"\[CliSocketServer\] Started")
    sim.wait_for(r"\[IntercomSrv\] Link in sync")
    board = Board(board_port(tmp_path / "data"))
    board.wait_coprocessor(lambda co: co["in_sync"] and "input" in co["device_ready"])
    return sim, board, cli_port(tmp_path / "data")


def cli(port):
    client = CliClient(port)
    client.greeting()
    return client


def test_status_reports_the_coprocessor_and_the_link(device):
    _, board, _ = device
    status = board.status()
    co = status["coprocessor"]
    assert co["state"] == "running" and co["boots"] == 1 and co["syncs"] >= 1
    assert co["announced"] == ["input", "wifi", "wifi_data", "status_lights", "cli"]
    assert {"input", "cli"} <= set(co["device_ready"])
    assert co["switch"] is None
    assert status["faults"] == {"hold_cts": False, "ignore_sync": False, "drop_ready": []}
    # Every frame is 1024 bytes on the wire; sync leaders add single bytes.
    assert status["link"]["bytes_to_coprocessor"] >= 2 * 1024
    assert status["link"]["lost_at_device"] == 0


def test_ports_file_keeps_the_other_ports(device, tmp_path):
    ports = json.loads((tmp_path / "data" / "board" / "ports.json").read_text())
    assert ports["board"] == int(device[1].base.rsplit(":", 1)[1])
    assert ports["cli"] == device[2]


BAD_REQUESTS = [
    ("GET", "/nowhere", None, 404),
    ("GET", "/input/button", None, 405),
    ("POST", "/input/button", b"{not json", 400),
    ("POST", "/input/button", b"[1, 2]", 400),
    ("POST", "/input/button", {"button": "menu"}, 400),
    ("POST", "/input/button", {"button": "ok", "action": "tap"}, 400),
    ("POST", "/input/button", {"button": "ok", "hold_ms": 20000}, 400),
    ("POST", "/input/encoder", {"steps": 0}, 400),
    ("POST", "/input/encoder", {"steps": "2"}, 400),
    ("POST", "/input/switch", {"position": "sideways"}, 400),
    ("POST", "/coprocessor/hold", {"hold": "yes"}, 400),
    ("POST", "/link/fault", {"fault": "gremlins"}, 400),
    ("POST", "/link/fault", {"fault": "drop_ready", "channel": "meta"}, 400),
]


@pytest.mark.parametrize("method,path,body,code", BAD_REQUESTS)
def test_bad_requests_are_refused(device, method, path, body, code):
    _, board, _ = device
    status, reply = board.request(method, path, body)
    assert status == code
    assert reply["ok"] is False and reply["error"]
    # Nothing reached the device.
    assert board.status()["coprocessor"]["switch"] is None


def test_held_coprocessor_is_off_and_resyncs_after_release(device):
    sim, board, port = device
    board.post("/coprocessor/hold", {"hold": True})
    co = board.wait_coprocessor(lambda co: co["state"] == "off")
    assert co["reset_held"] is True and not co["in_sync"]
    status, reply = board.request("POST", "/input/button", {"button": "ok"})
    assert status == 409 and "not running" in reply["error"]
    start = len(sim.lines)
    board.post("/coprocessor/hold", {"hold": False})
    co = board.wait_coprocessor(lambda co: co["state"] == "running" and co["in_sync"])
    assert co["boots"] == 2
    sim.wait_for(r"\[IntercomSrv\] Sync requested by the other side", start=start)
    sim.wait_for(r"\[IntercomSrv\] Link in sync", start=start)
    assert cli(port).command("echo alive") == "alive\r\n"


def test_reset_restarts_the_coprocessor_firmware(device):
    sim, board, _ = device
    start = len(sim.lines)
    board.post("/coprocessor/reset")
    co = board.wait_coprocessor(lambda co: co["boots"] == 2 and co["in_sync"])
    assert co["state"] == "running"
    sim.wait_for(r"\[IntercomSrv\] Link in sync", start=start)


def test_reset_into_the_bootloader_leaves_the_link_silent(device):
    _, board, _ = device
    board.post("/coprocessor/reset", {"bootloader": True})
    co = board.wait_coprocessor(lambda co: co["state"] == "bootloader")
    assert not co["in_sync"]

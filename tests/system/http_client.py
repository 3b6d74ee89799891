"""HTTP helpers for system tests: boot the device on free ports, find its HTTP port, send raw
requests and read replies over plain sockets, and store the web server's access settings."""
import json
import pathlib
import socket

import pytest

from cli_client import cli_port  # noqa: F401  (re-exported for the tests)
from conftest import host_port
from tcp_client import TcpClient

ROOT = pathlib.Path(__file__).resolve().parents[2]
SIM_ARGS = ("--http-port", "0", "--cli-port", "0", "--board-port", "0", "--usb-http-port", "0")


def http_port(data_dir, timeout=20.0):
    """The host port of device port 80 on the Wi-Fi side."""
    return host_port(data_dir, "http", timeout)


def store_access(data_dir, text):
    """Writes the web server's access file as the device keeps it (read at the next start)."""
    path = pathlib.Path(data_dir) / "ext" / "apps_data" / "web_server" / "access.json"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)


def access_json(mode, key=None):
    doc = {"access_mode": mode}
    if key is not None:
        doc["access_key"] = key
    return json.dumps(doc)


class Reply:
    def __init__(self, status, head, body):
        self.status = status
        self.head = head
        self.body = body

    def header(self, name):
        for line in self.head.split("\r\n")[1:]:
            key, _, value = line.partition(":")
            if key.strip().lower() == name.lower():
                return value.strip()
        return None


class RawClient(TcpClient):
    """One TCP connection that speaks HTTP/1.1 by hand."""

    def __init__(self, port, timeout=10.0):
        super().__init__(port, timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed")
        self.buffer += chunk

    def reply(self):
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        head = head.decode("latin-1")
        status = int(head.split(" ", 2)[1])
        length = 0
        for line in head.split("\r\n")[1:]:
            key, _, value = line.partition(":")
            if key.strip().lower() == "content-length":
                length = int(value)
        while len(self.buffer) < length:
            self._fill()
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        return Reply(status, head, body.decode("utf-8", "replace"))


def request(port, method, target, headers=None, body=b""):
    """One request on a fresh connection; returns the Reply."""
    lines = [f"{method} {target} HTTP/1.1", "Host: dravik"]
    for key, value in (headers or {}).items():
        lines.append(f"{key}: {value}")
    if body or method in ("POST", "PUT"):
        lines.append(f"Content-Length: {len(body)}")
    client = RawClient(port)
    try:
        client.send(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        return client.reply()
    finally:
        client.close()


def ws_upgrade_status(port, target):
    """Status of a websocket upgrade request for `target` (query included)."""
    return request(port, "GET", target, {
        "Upgrade": "websocket", "Connection": "Upgrade",
        "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version": "13"}).status


@pytest.fixture
def http_boot(sim_factory, tmp_path):
    """Boots the device (optionally with stored access settings); returns (sim, http port)."""
    data = tmp_path / "data"

    def boot(access=None):
        if access is not None:
            store_access(data, access)
        sim = sim_factory(*SIM_ARGS, data_dir=data)
        sim.wait_for(r"\[WebSrv\] Listening on port 80")
        return sim, http_port(data)

    return boot

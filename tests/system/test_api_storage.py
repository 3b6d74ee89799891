"""The storage and assets routes with curl and raw sockets as Wi-Fi clients: a table of valid and
invalid requests per route group, large uploads read back, uploads that never destroy the old
file before the new one is complete, bodies without a length refused, and deletes that stay
within one app's folder."""
import hashlib
import json
import os
import subprocess
import time

import pytest

from api_device import api_device  # noqa: F401
from http_client import RawClient

import requests as http


class Reply:
    def __init__(self, response):
        self.status = response.status_code
        self.body = response.content.decode("utf-8", "replace")
        self.headers = response.headers

    def header(self, name):
        return self.headers.get(name)


def request(port, method, target, body=b""):
    """One request with the requests library (which reads chunked replies too)."""
    return Reply(http.request(method, f"http://127.0.0.1:{port}{target}", data=body, timeout=30))

BAD = '{"error":"Bad Request"}\n'
OK = '{"result":"OK"}\n'
OPEN_FAILED = '{"error":"Failed to open file for writing"}\n'


def curl(port, method, target, *args, body_file=None):
    """(status, body bytes, headers text) of one curl request."""
    cmd = ["curl", "-s", "-X", method, "-D", "-", "-o", "-", *args]
    if body_file is not None:
        cmd += ["--data-binary", "@" + str(body_file)]
    out = subprocess.run(cmd + [f"http://127.0.0.1:{port}{target}"], check=True,
                         capture_output=True, timeout=120).stdout
    head, _, body = out.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1])
    return status, body, head.decode("latin-1")


# (method, target, body, status, exact reply body or None)
STORAGE = [
    ("POST", "/api/storage/write?path=/ext/t/a.txt", b"hello", 200, OK),
    ("GET", "/api/storage/read?path=/ext/t/a.txt", b"", 200, "hello"),
    ("GET", "/api/storage/read?path=/ext/t/none", b"", 400, BAD),
    ("GET", "/api/storage/read?path=/int/x", b"", 400, BAD),
    ("GET", "/api/storage/read?path=/ext/../bkp/x", b"", 400, BAD),
    ("GET", "/api/storage/read", b"", 400, BAD),
    ("POST", "/api/storage/mkdir?path=/ext/t/d", b"", 200, OK),
    ("POST", "/api/storage/mkdir?path=/ext/t/d", b"", 400, BAD),
    ("POST", "/api/storage/mkdir?path=/ext/x/y/z", b"", 400, BAD),
    ("GET", "/api/storage/list?path=/ext/t/", b"", 200, None),
    ("GET", "/api/storage/list?path=/ext/t/a.txt", b"", 400, BAD),
    ("GET", "/api/storage/list?path=/int", b"", 400, BAD),
    ("GET", "/api/storage/status", b"", 200, None),
    ("DELETE", "/api/storage/remove?path=/ext/t/d", b"", 200, OK),
    ("DELETE", "/api/storage/remove?path=/ext/t/d", b"", 400, BAD),
    ("DELETE", "/api/storage/remove?path=/ext", b"", 400, BAD),
    ("DELETE", "/api/storage/remove?path=/ext/", b"", 400, BAD),
    ("POST", "/api/storage/write?path=/ext", b"x", 400, BAD),
    ("POST", "/api/storage/write?path=/bkp/x", b"x", 400, BAD),
    ("POST", "/api/storage/write?path=/ext/t/a.txt/x", b"x", 500, OPEN_FAILED),
    ("PUT", "/api/storage/write?path=/ext/t/b", b"x", 400, BAD),
]

ASSETS = [
    ("POST", "/api/assets/upload?app_id=canvas&file=logo.png", b"PNG", 200, OK),
    ("POST", "/api/assets/upload?app_id=clock&file=tick.wav", b"WAV", 200, OK),
    ("POST", "/api/assets/upload?app_id=canvas&file=../x", b"x", 500, OPEN_FAILED),
    ("POST", "/api/assets/upload?app_id=canvas", b"x", 400, BAD),
    ("POST", "/api/assets/upload?app_id=..&file=x", b"x", 400, BAD),
    ("POST", "/api/assets/upload?app_id=&file=x", b"x", 400, BAD),
    ("DELETE", "/api/assets/upload?app_id=", b"", 400, BAD),
    ("DELETE", "/api/assets/upload", b"", 400, BAD),
    ("DELETE", "/api/assets/upload?app_id=..", b"", 400, BAD),
    ("DELETE", "/api/assets/upload?app_id=nobody", b"", 400, BAD),
    ("DELETE", "/api/assets/upload?app_id=canvas", b"", 200, OK),
]


@pytest.mark.parametrize("group,table", [("storage", STORAGE), ("assets", ASSETS)])
def test_route_table(api_device, group, table):
    _, _, _, port, data = api_device
    for method, target, body, status, expected in table:
        reply = request(port, method, target, body=body)
        assert reply.status == status, (group, method, target, reply.body)
        if expected is not None:
            assert reply.body == expected, (group, method, target)
        if status in (400, 500):
            assert reply.header("Content-Type") == "application/json"
    ext = data / "ext"
    if group == "assets":
        assert not (ext / "assets" / "canvas").exists()
        assert (ext / "assets" / "clock" / "tick.wav").read_bytes() == b"WAV"
        assert not (ext / "assets" / "x").exists() and not (ext / "x").exists()
    else:
        assert (ext / "t" / "a.txt").read_bytes() == b"hello"
        assert (ext / "apps_assets").is_dir()


def test_list_and_status_documents(api_device):
    _, _, _, port, data = api_device
    (data / "ext" / "l" / "sub").mkdir(parents=True)
    (data / "ext" / "l" / "100%.txt").write_bytes(b"12345")
    status, body, _ = curl(port, "GET", "/api/storage/list?path=/ext/l")
    assert status == 200
    entries = sorted(json.loads(body)["list"], key=lambda e: e["name"])
    assert entries == [{"type": "file", "name": "100%.txt", "size": 5},
                       {"type": "dir", "name": "sub"}]
    status, body, _ = curl(port, "GET", "/api/storage/status")
    usage = json.loads(body)
    assert usage["used_bytes"] + usage["free_bytes"] == usage["total_bytes"] > 0


def test_large_upload_and_download(api_device, tmp_path):
    _, _, _, port, data = api_device
    blob = os.urandom(4 * 1024 * 1024)
    source = tmp_path / "blob.bin"
    source.write_bytes(blob)
    status, body, _ = curl(port, "POST", "/api/storage/write?path=/ext/big/blob.bin",
                           "-H", "Content-Type: application/octet-stream", body_file=source)
    assert (status, body) == (200, OK.encode())
    status, body, head = curl(port, "GET", "/api/storage/read?path=/ext/big/blob.bin")
    assert status == 200
    assert hashlib.sha256(body).digest() == hashlib.sha256(blob).digest()
    assert 'Content-Disposition: attachment; filename="blob.bin"' in head
    assert "Content-Type: application/octet-stream" in head


def test_old_file_survives_aborted_and_lengthless_uploads(api_device):
    _, _, _, port, data = api_device
    target = data / "ext" / "keep" / "config.json"
    assert request(port, "POST", "/api/storage/write?path=/ext/keep/config.json",
                   body=b'{"v":1}').status == 200
    # The client leaves after part of the body.
    client = RawClient(port)
    client.send(b"POST /api/storage/write?path=/ext/keep/config.json HTTP/1.1\r\n"
                b"Content-Length: 1000000\r\n\r\n" + b"x" * 50000)
    client.reset()
    # Chunked: refused before anything is touched.
    status, body, _ = curl(port, "POST", "/api/storage/write?path=/ext/keep/config.json",
                           "-H", "Transfer-Encoding: chunked", "--data-binary", "new")
    assert (status, body) == (411, b'{"error":"Length Required"}\n')
    status, body, _ = curl(port, "POST", "/api/assets/upload?app_id=a&file=b",
                           "-H", "Transfer-Encoding: chunked", "--data-binary", "new")
    assert status == 411
    # The old file is whole, and no temporary file stays behind once the server saw the close.
    assert request(port, "GET", "/api/storage/read?path=/ext/keep/config.json").body == '{"v":1}'
    def names():
        listing = request(port, "GET", "/api/storage/list?path=/ext/keep").body
        return [e["name"] for e in json.loads(listing)["list"]]

    deadline = time.monotonic() + 5
    while names() != ["config.json"] and time.monotonic() < deadline:
        time.sleep(0.02)
    assert names() == ["config.json"]
    assert target.read_bytes() == b'{"v":1}'

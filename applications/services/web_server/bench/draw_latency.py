"""The display draw API on the simulator, for `./dravik bench api`: boots dravik-sim on free ports
with the API open, then times POST /api/display/draw (the reply, and the reply plus the front
panel model showing the drawn text) beside GET /api/version and one look at the panel, all
measured in the same run over one keep-alive connection."""
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = pathlib.Path(__file__).resolve().parents[4]
sys.path.insert(0, str(ROOT / "tests" / "system"))

from conftest import host_port  # noqa: E402
from http_client import RawClient, access_json, store_access  # noqa: E402

RUNS = 30
FRONT_W = 72


def call(client, method, target, body=b""):
    head = f"{method} {target} HTTP/1.1\r\nHost: dravik\r\nContent-Length: {len(body)}\r\n\r\n"
    client.send(head.encode() + body)
    reply = client.reply()
    if reply.status != 200:
        raise SystemExit(f"draw bench: {method} {target} answered {reply.status} {reply.body}")


def lit_columns(board):
    with urllib.request.urlopen(board + "/display/front.rgb", timeout=10) as reply:
        rgb = reply.read()
    return {x for y in range(16) for x in range(FRONT_W) if any(rgb[(y * FRONT_W + x) * 3:
                                                                    (y * FRONT_W + x) * 3 + 3])}


def draw_body(x):
    return json.dumps({"app_id": "bench", "elements": [
        {"id": "t", "type": "text", "text": "8", "font": "big", "x": x, "y": 3}]}).encode()


def ms(values):
    return f"{statistics.median(values) * 1000:8.2f} ms (max {max(values) * 1000:.2f})"


def main():
    sim = sys.argv[1]
    with tempfile.TemporaryDirectory() as data:
        store_access(data, access_json(1, "bench"))
        proc = subprocess.Popen([sim, "--data", data, "--cli-port", "0", "--http-port", "0",
                                 "--usb-http-port", "0", "--board-port", "0"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            client = RawClient(host_port(data, "http", timeout=60), timeout=30)
            board = f"http://127.0.0.1:{host_port(data, 'board', timeout=60, wifi=False)}"
            call(client, "POST", "/api/display/draw", draw_body(0))  # starts the canvas
            version, replies, photons, looks = [], [], [], []
            for i in range(RUNS):
                t0 = time.monotonic()
                call(client, "GET", "/api/version")
                version.append(time.monotonic() - t0)
                x = 10 + 5 * (i % 8)
                t0 = time.monotonic()
                call(client, "POST", "/api/display/draw", draw_body(x))
                replies.append(time.monotonic() - t0)
                while True:
                    t1 = time.monotonic()
                    columns = lit_columns(board)
                    looks.append(time.monotonic() - t1)
                    if columns and min(columns) >= x and min(columns) <= x + 1:
                        break
                    if time.monotonic() - t0 > 5:
                        raise SystemExit("draw bench: the text never moved")
                photons.append(time.monotonic() - t0)
            client.close()
        finally:
            proc.terminate()
            proc.wait(timeout=10)
    print(f"\n{'display draw API (median of %d)' % RUNS:<44} {'measured':>26}")
    print(f"{'GET /api/version (baseline)':<44} {ms(version)}")
    print(f"{'POST /api/display/draw reply':<44} {ms(replies)}")
    print(f"{'POST draw to pixel on the front panel':<44} {ms(photons)}")
    print(f"{'one look at the panel (GET front.rgb)':<44} {ms(looks)}")


if __name__ == "__main__":
    main()

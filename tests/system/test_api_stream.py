"""Screen snapshots, screen streaming and remote input with real clients: the pictures that the
snapshot route and a websocket stream deliver decode to what the panel models show (the front
through the gamma table, the back in 16 levels), the client limit, and remote keys reaching
`input dump` on the command line."""
import base64
import time

import pytest
import requests as http
import websocket

from api_device import api_device  # noqa: F401
from http_client import request
from test_board_control import cli
from test_displays import FRONT_H, FRONT_W, BACK_H, BACK_W, front_expected, get_bytes
from test_input import Dump

BAD = '{"error":"Bad Request"}\n'
UPGRADE = {"Upgrade": "websocket", "Connection": "Upgrade",
           "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version": "13"}


def rle_decode(data, block):
    out = bytearray()
    i = 0
    while i < len(data):
        control = data[i]
        i += 1
        n = control & 0x7F
        assert n > 0, "empty record"
        if control & 0x80:
            out += data[i:i + n * block]
            i += n * block
        else:
            out += data[i:i + block] * n
            i += block
    return bytes(out)


def back_from_packed(packed):
    """The 4-bit packed back frame as the panel shows it: levels 0..15 as 0, 17, ..., 255."""
    out = bytearray()
    for byte in packed:
        out.append((byte & 0x0F) * 17)
        out.append((byte >> 4) * 17)
    return bytes(out)


def front_from_gui(frame, brightness=100):
    """The GUI's front frame (blue, green, red per pixel) as the LED panel shows it."""
    pixels = [(frame[i + 2], frame[i + 1], frame[i]) for i in range(0, len(frame), 3)]
    return front_expected(pixels, brightness)


def until_equal(fetch_device, fetch_panel, shown=lambda panel: True, timeout=10.0):
    """Compares device pictures with the panel's until one matches and the panel shows what
    `shown` looks for (the GUI renders ahead of the panel, and the scene asked for may not be
    drawn yet); returns the last pair."""
    deadline = time.monotonic() + timeout
    while True:
        device = fetch_device()
        panel = fetch_panel()
        if (device == panel and shown(panel)) or time.monotonic() > deadline:
            return device, panel
        time.sleep(0.05)


def ws_connect(port, path):
    ws = websocket.create_connection(f"ws://127.0.0.1:{port}{path}", timeout=10)
    return ws


def next_text(ws):
    for _ in range(200):
        opcode, data = ws.recv_data()
        if opcode == websocket.ABNF.OPCODE_TEXT:
            return data.decode()
    raise AssertionError("no text frame")


def next_frame(ws):
    for _ in range(200):
        opcode, data = ws.recv_data()
        if opcode == websocket.ABNF.OPCODE_BINARY:
            return data
    raise AssertionError("no binary frame")


@pytest.fixture
def scene(api_device):
    """Both displays show the GUI's test scene, the front at full brightness."""
    sim, board, cli_port, port, data = api_device
    client = cli(cli_port)
    assert "OK" in client.command("gui scene front")
    assert "OK" in client.command("gui scene back")
    client.command("display front brightness 100")
    return sim, board, cli_port, port, client


def test_snapshot_matches_the_panels(scene):
    _, board, _, port, _ = scene

    def snapshot(display):
        reply = http.get(f"http://127.0.0.1:{port}/api/screen?display={display}", timeout=10)
        assert reply.status_code == 200
        assert reply.headers["Content-Type"] == "image/bmp"
        assert reply.content.endswith(b"\r\n")
        return base64.b64decode(reply.content[:-2], validate=True)

    def scene_shown(panel):
        return len(set(panel)) > 1

    device, panel = until_equal(lambda: back_from_packed(snapshot(1)),
                                lambda: get_bytes(board, "/display/back.gray")[1], scene_shown)
    assert len(device) == BACK_W * BACK_H and device == panel
    assert len(set(panel)) > 1  # the scene, not a blank screen
    device, panel = until_equal(lambda: front_from_gui(snapshot(0)),
                                lambda: get_bytes(board, "/display/front.rgb")[1], any)
    assert len(device) == FRONT_W * FRONT_H * 3 and device == panel
    assert any(panel)  # lit pixels, not a dark matrix
    for bad in ["2", "", "01", "x"]:
        reply = http.get(f"http://127.0.0.1:{port}/api/screen?display={bad}", timeout=10)
        assert (reply.status_code, reply.text) == (400, '{"error":"Wrong display"}\n'), bad


def test_stream_frames_match_the_panels(scene):
    _, board, _, port, _ = scene
    ws = ws_connect(port, "/api/screen/ws")
    ws.send('{"display":1}')
    assert next_text(ws) == "Start streaming..."
    device, panel = until_equal(lambda: back_from_packed(rle_decode(next_frame(ws), 2)),
                                lambda: get_bytes(board, "/display/back.gray")[1])
    assert device == panel
    ws.send('{"display":1}')
    assert next_text(ws) == "Same screen ignore"
    ws.send('{"display":0}')
    assert next_text(ws) == "Change screen"

    def front_frame():
        while True:  # frames of the back display may still be on their way
            frame = rle_decode(next_frame(ws), 3)
            if len(frame) == FRONT_W * FRONT_H * 3:
                return front_from_gui(frame)

    device, panel = until_equal(front_frame, lambda: get_bytes(board, "/display/front.rgb")[1])
    assert device == panel
    for bad in ['{"display":3}', "nonsense", '{"screen":0}']:
        ws.send(bad)
        assert next_text(ws) == "Wrong display value", bad
    ws.close()


def test_stream_client_limit(api_device):
    _, _, _, port, _ = api_device
    clients = [ws_connect(port, "/api/screen/ws") for _ in range(4)]
    for i, ws in enumerate(clients):
        ws.send('{"display":%d}' % (i % 2))
        assert next_text(ws) == "Start streaming..."
    refused = request(port, "GET", "/api/screen/ws", UPGRADE)
    assert (refused.status, refused.body) == (400, '{"error":"Exceed max clients count"}\n')
    clients.pop().close()
    deadline = time.monotonic() + 10
    while True:
        try:
            clients.append(ws_connect(port, "/api/screen/ws"))
            break
        except websocket.WebSocketBadStatusException:
            assert time.monotonic() < deadline, "no room after a client left"
            time.sleep(0.05)
    for ws in clients:
        ws.close()


# (target, status, body or None)
INPUT_REQUESTS = [
    ("POST", "/api/input?key=x", 400, BAD),
    ("POST", "/api/input?key=", 400, BAD),
    ("POST", "/api/input", 400, BAD),
    ("GET", "/api/input?key=ok", 405, '{"error":"Method Not Allowed"}\n'),
    ("DELETE", "/api/input?key=ok", 405, '{"error":"Method Not Allowed"}\n'),
]


def test_remote_input_reaches_the_input_service(api_device):
    _, _, cli_port, port, _ = api_device
    for method, target, status, body in INPUT_REQUESTS:
        reply = http.request(method, f"http://127.0.0.1:{port}{target}", timeout=10)
        assert (reply.status_code, reply.text) == (status, body), target
    dump = Dump(cli_port)
    # A toggle abbreviates the name: "s" is start.
    reply = http.post(f"http://127.0.0.1:{port}/api/input?key=s", timeout=10)
    assert (reply.status_code, reply.text) == (200, '{"result":"OK"}\n')
    assert [e[1] for e in dump.take(3)] == [("InputKeyStart", t) for t in
                                            ("InputTypePress", "InputTypeShort",
                                             "InputTypeRelease")]
    # Two sockets: one holds Ok, the other Back; closing the first releases Ok only.
    a = ws_connect(port, "/api/input")
    b = ws_connect(port, "/api/input")
    a.send('{"ok":1}')
    assert dump.next()[1] == ("InputKeyOk", "InputTypePress")
    b.send('{"back":1}')
    events = []
    while ("InputKeyBack", "InputTypePress") not in events:
        events.append(dump.next()[1])
    a.close()
    while ("InputKeyOk", "InputTypeRelease") not in events:
        events.append(dump.next()[1])
    assert ("InputKeyBack", "InputTypeRelease") not in events
    b.send('{"back":0}')
    while ("InputKeyBack", "InputTypeRelease") not in events:
        events.append(dump.next()[1])
    # "up" is the service's Down.
    b.send('{"up":1}')
    b.send('{"up":0}')
    while ("InputKeyDown", "InputTypeRelease") not in events:
        events.append(dump.next()[1])
    assert ("InputKeyDown", "InputTypePress") in events
    b.close()
    dump.stop()

"""The API under load, on loopback: 64 clients at once for a while (a minute by default;
DRAVIK_LOAD_SECONDS shortens it, and `./dravik test` runs it for 20 s). Four watch the screen
stream (the server's limit), twelve hold remote-input sockets open and talk on them, and 48
make HTTP requests on kept-alive connections: status, time, version, listings, the home page,
snapshots, and a write and read-back of a file of their own. Nothing crashes, every client keeps
being served (each reaches a minimum of answered requests or frames, none fails), and the
firmware heap returns to its level once they are gone."""
import os
import threading
import time

import requests as http
import websocket

from api_device import api_device  # noqa: F401
from cli_client import CliClient
from test_http_robustness import HEAP_SLACK, settle_heap, start_up_heap

SECONDS = float(os.environ.get("DRAVIK_LOAD_SECONDS", "60"))
STREAMERS, INPUTS, HTTP_CLIENTS = 4, 12, 48
# What "not starved" means over the run: a streamer sees a frame at least every 2 s on average
# (the capture gives 2.5 per second per display with both watched), an input socket gets an
# answer to a ping every 2 s, an HTTP client completes a request every 2 s.
MIN_PER_SECOND = 0.5


class Client(threading.Thread):
    def __init__(self, port, index, stop):
        super().__init__(daemon=True)
        self.port, self.index, self.stop = port, index, stop
        self.done = 0
        self.error = None

    def run(self):
        try:
            self.work()
        except Exception as error:  # noqa: BLE001 - reported by the test with the client's name
            self.error = f"{type(self).__name__} {self.index}: {error!r}"


class Streamer(Client):
    """Watches one display; counts frames that decode to the display's size."""

    def work(self):
        ws = websocket.create_connection(f"ws://127.0.0.1:{self.port}/api/screen/ws", timeout=30)
        display = self.index % 2
        ws.send('{"display":%d}' % display)
        size = 72 * 16 * 3 if display == 0 else 160 * 80 // 2
        while not self.stop.is_set():
            opcode, data = ws.recv_data()  # answers the server's pings itself
            if opcode == websocket.ABNF.OPCODE_TEXT:
                assert data == b"Start streaming...", data
            elif opcode == websocket.ABNF.OPCODE_BINARY:
                assert decoded_size(data, 3 if display == 0 else 2) == size
                self.done += 1
        ws.close()


def decoded_size(data, block):
    size, i = 0, 0
    while i < len(data):
        n = data[i] & 0x7F
        assert n, "empty record"
        step = n * block if data[i] & 0x80 else block
        size += n * block
        i += 1 + step
    assert i == len(data), "a record runs past the frame"
    return size


class InputSocket(Client):
    """Keeps a remote-input socket open, sends frames that name no key (they change nothing)
    and pings; each pong is one answer."""

    def work(self):
        ws = websocket.create_connection(f"ws://127.0.0.1:{self.port}/api/input", timeout=30)
        while not self.stop.is_set():
            ws.send('{"nokey":1}')
            payload = b"p%d-%d" % (self.index, self.done)
            ws.ping(payload)
            opcode, data = ws.recv_data(control_frame=True)
            assert (opcode, data) == (websocket.ABNF.OPCODE_PONG, payload)
            self.done += 1
            self.stop.wait(0.2)
        ws.close()


class HttpClient(Client):
    """Cycles through read routes and a write/read of its own file on one kept-alive session."""

    def work(self):
        base = f"http://127.0.0.1:{self.port}"
        session = http.Session()
        path = f"/ext/load/c{self.index}.txt"
        checks = [
            ("GET", "/api/version", lambda r: r.json()["api_semver"].startswith("4.")),
            ("GET", "/api/status", lambda r: "uptime" in r.json()["system"]),
            ("GET", "/api/time", lambda r: "timestamp" in r.json()),
            ("GET", "/api/storage/list?path=/ext", lambda r: isinstance(r.json()["list"], list)),
            ("GET", "/", lambda r: "<title>" in r.text),
            ("GET", "/api/screen?display=%d" % (self.index % 2), lambda r: r.content.endswith(b"\r\n")),
        ]
        step = 0
        while not self.stop.is_set():
            if step % (len(checks) + 1) == len(checks):
                body = b"client %d round %d\n" % (self.index, step) * 20
                # The server closes a connection after an upload without saying so, and a
                # request sent on it meanwhile is lost: uploads go on a connection of their own.
                reply = http.post(f"{base}/api/storage/write?path={path}", data=body, timeout=30,
                                  headers={"Connection": "close"})
                assert reply.status_code == 200, (path, reply.status_code, reply.text)
                reply = session.get(f"{base}/api/storage/read?path={path}", timeout=30)
                assert (reply.status_code, reply.content) == (200, body), path
            else:
                method, target, check = checks[step % (len(checks) + 1)]
                reply = session.request(method, base + target, timeout=30)
                assert reply.status_code == 200 and check(reply), (target, reply.status_code)
            step += 1
            self.done += 1
        session.close()


def test_mixed_clients_are_all_served_and_the_heap_returns(api_device):
    sim, _, cli_port, port, _ = api_device
    cli = CliClient(cli_port)
    cli.greeting()
    assert http.post(f"http://127.0.0.1:{port}/api/storage/mkdir?path=/ext/load",
                     timeout=10).status_code == 200
    baseline = start_up_heap(cli)

    stop = threading.Event()
    clients = ([Streamer(port, i, stop) for i in range(STREAMERS)] +
               [InputSocket(port, i, stop) for i in range(INPUTS)] +
               [HttpClient(port, i, stop) for i in range(HTTP_CLIENTS)])
    assert len(clients) == 64
    for client in clients:
        client.start()
    started = time.monotonic()
    # The run lasts SECONDS unless a client fails first.
    while not stop.wait(0.5):
        if time.monotonic() - started >= SECONDS or any(c.error for c in clients):
            stop.set()
    elapsed = time.monotonic() - started
    for client in clients:
        client.join(timeout=60)
    assert not any(c.is_alive() for c in clients), "a client never came back"
    errors = [c.error for c in clients if c.error]
    assert not errors, errors
    starved = [(type(c).__name__, c.index, c.done) for c in clients
               if c.done < MIN_PER_SECOND * elapsed]
    assert not starved, starved
    assert sim.proc.poll() is None
    assert settle_heap(cli, baseline, timeout=20.0) >= baseline - HEAP_SLACK

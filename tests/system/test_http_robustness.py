"""Bad input and load against the HTTP server: malformed requests, huge heads, overlong bodies,
slow and vanishing clients and 200 connections at once. The server keeps answering everyone
else, the device does not crash, and its heap returns to its level afterwards (`free` over the
command line)."""
import socket
import struct
import threading
import time

from cli_client import CliClient, cli_port, heap_free
from http_client import SIM_ARGS, RawClient, access_json, http_port, request, store_access


def boot(sim_factory, tmp_path):
    data = tmp_path / "data"
    store_access(data, access_json(1, "k3y4"))
    sim = sim_factory(*SIM_ARGS, data_dir=data)
    sim.wait_for(r"\[WebSrv\] Listening on port 80")
    sim.wait_for(r"\[CliSocketServer\] Started")
    return sim, http_port(data), cli_port(data)


def version_ok(port):
    reply = request(port, "GET", "/api/version")
    return reply.status == 200 and reply.body == '{"api_semver":"4.1.0"}\n'


# Other services make a few small one-time allocations in the first seconds after boot, so the
# comparison allows 1 KiB; a leak of the smallest heap block per connection across the
# hundreds of connections below is several times that.
HEAP_SLACK = 1024


def start_up_heap(cli, timeout=30.0):
    """The free heap once the device's own start-up work has stopped moving it: two readings a
    second apart agree (services finish starting, join Wi-Fi and set the clock after the
    command line is up, sooner or later depending on the machine's load)."""
    deadline = time.monotonic() + timeout
    level = heap_free(cli)
    while True:
        time.sleep(1.0)
        free = heap_free(cli)
        if free == level or time.monotonic() > deadline:
            return free
        level = free


def settle_heap(cli, baseline, slack=HEAP_SLACK, timeout=10.0):
    """The free heap once it is back within `slack` bytes of `baseline` (or the last reading)."""
    deadline = time.monotonic() + timeout
    free = heap_free(cli)
    while free < baseline - slack and time.monotonic() < deadline:
        time.sleep(0.2)
        free = heap_free(cli)
    return free


BAD_INPUT = [
    # (name, bytes, status of the reply, then closed)
    ("garbage request line", b"HELLO\r\n\r\n", 400),
    ("no protocol", b"GET /api/version\r\n\r\n", 400),
    ("lower-case method", b"get / HTTP/1.1\r\nHost: d\r\n\r\n", 400),
    ("100 KB of headers", b"GET / HTTP/1.1\r\nHost: d\r\nX-Big: " + b"a" * 100_000 + b"\r\n\r\n",
     431),
    ("bad content length", b"POST /api/x HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400),
]


def test_bad_input_gets_an_error_and_a_close(sim_factory, tmp_path):
    sim, port, _ = boot(sim_factory, tmp_path)
    for name, data, status in BAD_INPUT:
        client = RawClient(port)
        try:
            client.send(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the server may stop reading a head that is too large
        assert client.reply().status == status, name
        assert client.closed_by_peer(), name
        client.close()
        assert version_ok(port), name
    # A body longer than its Content-Length: the rest is parsed as the next request.
    client = RawClient(port)
    client.send(b"POST /api/access?mode=enabled HTTP/1.1\r\nHost: d\r\nContent-Length: 2\r\n\r\n"
                b"{}trailing garbage\r\n\r\n")
    assert client.reply().status == 200
    assert client.reply().status == 400
    assert client.closed_by_peer()
    client.close()
    assert sim.proc.poll() is None


def test_slow_and_vanishing_clients_do_not_hold_others(sim_factory, tmp_path):
    sim, port, cport = boot(sim_factory, tmp_path)
    cli = CliClient(cport)
    cli.greeting()
    for _ in range(5):
        assert version_ok(port)
    baseline = start_up_heap(cli)

    stop = threading.Event()
    slow_result = {}

    def slow_client():
        # One byte a second; the server must still answer everyone else meanwhile.
        sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        sent = 0
        try:
            for byte in b"GET /api/version HTTP/1.1\r\nHost: d\r\n\r\n":
                if stop.is_set():
                    break
                sock.sendall(bytes([byte]))
                sent += 1
                time.sleep(1.0)
        except OSError as error:
            slow_result["error"] = error
        slow_result["sent"] = sent
        sock.close()

    slow = threading.Thread(target=slow_client)
    slow.start()
    started = time.monotonic()
    answered = 0
    while time.monotonic() - started < 4.0:
        t0 = time.monotonic()
        assert version_ok(port)
        assert time.monotonic() - t0 < 1.0
        answered += 1
    # Clients that vanish mid-request or mid-body.
    for i in range(50):
        sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        if i % 2:
            sock.sendall(b"POST /api/nowhere HTTP/1.1\r\nHost: d\r\nContent-Length: 1000\r\n\r\nxx")
        else:
            sock.sendall(b"GET /api/vers")
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()
    assert version_ok(port)
    stop.set()
    slow.join()
    assert answered >= 4
    assert slow_result.get("sent", 0) >= 3
    assert settle_heap(cli, baseline) >= baseline - HEAP_SLACK
    assert sim.proc.poll() is None


def test_two_hundred_connections_at_once(sim_factory, tmp_path):
    sim, port, cport = boot(sim_factory, tmp_path)
    cli = CliClient(cport)
    cli.greeting()
    for _ in range(5):
        assert version_ok(port)
    baseline = start_up_heap(cli)
    socks = []
    for _ in range(200):
        socks.append(socket.create_connection(("127.0.0.1", port), timeout=10))
    for sock in socks:
        try:
            sock.sendall(b"GET /api/version HTTP/1.1\r\nHost: d\r\n\r\n")
        except OSError:
            pass  # refused by the connection limit: closed at once
    # Meanwhile a fresh client is answered.
    assert version_ok(port)
    answered = refused = 0
    for sock in socks:
        try:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = sock.recv(4096)
                if not chunk:
                    break
                data += chunk
        except OSError:
            data = b""
        if data.startswith(b"HTTP/1.1 200 OK"):
            answered += 1
        else:
            refused += 1
        sock.close()
    # Every connection either got its answer or was closed; most are answered.
    assert answered + refused == 200
    assert answered >= 60
    for _ in range(20):
        assert version_ok(port)
    assert settle_heap(cli, baseline) >= baseline - HEAP_SLACK
    assert sim.proc.poll() is None

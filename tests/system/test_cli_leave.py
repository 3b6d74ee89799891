"""A command-line client may leave at any moment of its session, in any way: whatever it was
doing, its client thread and its shell end and the heap returns to its level."""
import socket
import time

import pytest

from cli_client import CliClient, cli_sim, thread_names  # noqa: F401
from test_cli import HEAP_SLACK, settled_heap, wait_for_heap, warmed_up_monitor


def wait_for_thread_list(client, level, timeout=20.0):
    """The threads `top 0` lists, once they are those of `level` again (or the time is up)."""
    deadline = time.monotonic() + timeout
    while True:
        names = sorted(thread_names(client))
        if names == level or time.monotonic() > deadline:
            return names
        time.sleep(0.2)


MEGABYTE = 1 << 20


def at_prompt(client):
    """The shell waits for input."""


def mid_line(client):
    client.send("echo half a li")
    client.read_until(b"half a li")


def mid_long_line(client):
    # The echo flows back while the line goes in; leave once some of it arrived.
    client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 * MEGABYTE)
    client.send(b"a" * MEGABYTE)
    client.read_until(b"a" * 2048)


def long_line_submitted(client):
    # A 1 MB line and its CR, all sent before the device has echoed much of it.
    client.sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 * MEGABYTE)
    client.send(b"a" * MEGABYTE + b"\r")
    client.read_until(b"a" * 2048)


def command_output(client):
    # A command whose output is far larger than what the pipe and the send buffers hold, with
    # nobody reading it.
    client.send("help\r" * 200)
    client.read_until(b"Available commands:")


def top_streaming(client):
    client.send("top 20\r")
    client.read_until(b"\x1b[1;1HThreads: ")


def log_streaming(client):
    client.send("log debug\r")
    client.read_until(b"Press CTRL+C to stop...\r\n")


MOMENTS = [at_prompt, mid_line, mid_long_line, long_line_submitted, command_output,
           top_streaming, log_streaming]


def close(client):
    client.close()


def reset(client):
    client.reset()


def half_close(client):
    # Done sending; the connection goes for good once the device has noticed.
    client.sock.shutdown(socket.SHUT_WR)
    client.closed_by_peer(timeout=1.0)
    client.close()


WAYS = [close, reset, half_close]


@pytest.fixture
def monitored(cli_sim):
    """A device after a warm-up client, and a monitor session with its thread and heap level."""
    sim, port = cli_sim
    monitor = warmed_up_monitor(sim, port)
    level = settled_heap(monitor)
    return sim, port, monitor, sorted(thread_names(monitor)), level


def test_every_way_of_leaving_at_every_moment_frees_everything(monitored):
    sim, port, monitor, threads, level = monitored
    for moment in MOMENTS:
        for way in WAYS:
            case = f"{moment.__name__} / {way.__name__}"
            client = CliClient(port, timeout=30)
            client.greeting()
            moment(client)
            way(client)
            assert wait_for_thread_list(monitor, threads) == threads, case
            free = wait_for_heap(monitor, level)
            assert abs(free - level) < HEAP_SLACK, (case, free, level)
    assert sim.proc.poll() is None

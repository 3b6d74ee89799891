"""Input-to-photon latency on the simulator, for `./dravik bench gui`: boots dravik-sim on free
ports, shows the GUI test scene on the front display, then presses Ok on the board many times and
measures from the press until the front panel model shows the moved marker. Printed beside the
floor of the path (one 8 ms GUI tick plus one 16 ms refresh) and the cost of one look at the
panel (a GET of the raw picture), measured in the same run. Then, on a second boot, moves the mode
switch between Apps and Settings and measures from the move until the front panel shows the new
application (the fade to black, then the first lit frame after it), beside the floor of that path
(the desktop's two 100 ms timers: the switch settling and the fade before the exit signal)."""
import json
import pathlib
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

RUNS = 30
MARKER_RGB = (255, 255, 0)


def wait_ports(data):
    path = pathlib.Path(data) / "board" / "ports.json"
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            ports = json.loads(path.read_text())
            if ports.get("board") and ports.get("cli"):
                return ports
        except (OSError, ValueError):
            pass
        time.sleep(0.05)
    raise SystemExit("latency: the simulator never wrote its ports")


def cli_command(port, line):
    """Runs one command that answers "OK". The command line may come up after the board's
    ports: connect again until its prompt appears."""
    deadline = time.monotonic() + 60
    while True:
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=5)
            buffer = b""
            while b">: " not in buffer:
                chunk = sock.recv(4096)
                if not chunk:
                    raise OSError("closed before the prompt")
                buffer += chunk
            break
        except OSError:
            if time.monotonic() > deadline:
                raise SystemExit("latency: no command line")
            time.sleep(0.2)
    sock.settimeout(30)
    try:
        # The command itself may be registered a little after the prompt: ask again.
        while time.monotonic() < deadline:
            sock.sendall(line.encode() + b"\r")
            buffer = b""
            while buffer.count(b">: ") < 1:
                chunk = sock.recv(4096)
                if not chunk:
                    raise SystemExit("latency: command line closed")
                buffer += chunk
            if b"OK" in buffer:
                return
            time.sleep(0.2)
        raise SystemExit(f"latency: {line!r} never answered OK")
    finally:
        sock.close()


def post(base, path, body):
    req = urllib.request.Request(base + path, data=json.dumps(body).encode(), method="POST")
    with urllib.request.urlopen(req, timeout=10) as reply:
        reply.read()


def marker_x(base):
    """Left column of the yellow marker on row 13 of the front panel, or None."""
    with urllib.request.urlopen(base + "/display/front.rgb", timeout=10) as reply:
        rgb = reply.read()
    row = 13 * 72 * 3
    for x in range(72):
        if tuple(rgb[row + 3 * x: row + 3 * x + 3]) == MARKER_RGB:
            return x
    return None


SWITCH_RUNS = 10


def boot(sim, data):
    return subprocess.Popen([sim, "--data", data, "--cli-port", "0", "--http-port", "0",
                             "--usb-http-port", "0", "--board-port", "0"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def front_rgb(base):
    with urllib.request.urlopen(base + "/display/front.rgb", timeout=10) as reply:
        return reply.read()


def wait_front(base, predicate, what, timeout=10):
    deadline = time.monotonic() + timeout
    while True:
        rgb = front_rgb(base)
        if predicate(rgb):
            return rgb
        if time.monotonic() > deadline:
            raise SystemExit(f"latency: the front panel never {what}")


def switch_latency(sim):
    """Milliseconds from each switch move to the new application's first lit frame."""
    with tempfile.TemporaryDirectory() as data:
        proc = boot(sim, data)
        try:
            ports = wait_ports(data)
            base = f"http://127.0.0.1:{ports['board']}"
            cli_command(ports["cli"], "front_display brightness 100")
            # First start: the welcome waits for Start once the switch is known.
            post(base, "/input/switch", {"position": "apps"})
            # "Starting..." stays still; the welcome animation moves: then Start is taken.
            still = wait_front(base, any, "lit up", timeout=30)
            wait_front(base, lambda rgb: any(rgb) and rgb != still, "played the welcome",
                       timeout=30)
            post(base, "/input/button", {"button": "start"})
            wait_front(base, any, "showed the apps menu", timeout=30)
            latencies = []
            for i in range(SWITCH_RUNS):
                position = "settings" if i % 2 == 0 else "apps"
                start = time.monotonic()
                post(base, "/input/switch", {"position": position})
                wait_front(base, lambda rgb: not any(rgb), "faded out")
                wait_front(base, any, "showed the new application")
                latencies.append((time.monotonic() - start) * 1000)
                time.sleep(0.3)  # let the wipe finish before the next move
        finally:
            proc.terminate()
            proc.wait(10)
    return sorted(latencies)


def main():
    sim = sys.argv[1]
    with tempfile.TemporaryDirectory() as data:
        proc = boot(sim, data)
        try:
            ports = wait_ports(data)
            base = f"http://127.0.0.1:{ports['board']}"
            cli_command(ports["cli"], "front_display brightness 100")
            cli_command(ports["cli"], "gui scene front")
            deadline = time.monotonic() + 30
            while marker_x(base) != 0:
                if time.monotonic() > deadline:
                    raise SystemExit("latency: the scene never appeared")
                time.sleep(0.01)
            looks, latencies = [], []
            for i in range(RUNS):
                expected = 6 * ((i + 1) % 12)
                start = time.monotonic()
                post(base, "/input/button", {"button": "ok", "action": "press"})
                while True:
                    t0 = time.monotonic()
                    x = marker_x(base)
                    looks.append(time.monotonic() - t0)
                    if x == expected:
                        break
                    if time.monotonic() - start > 5:
                        raise SystemExit("latency: the marker never moved")
                latencies.append(time.monotonic() - start)
                post(base, "/input/button", {"button": "ok", "action": "release"})
                time.sleep(0.05)
        finally:
            proc.terminate()
            proc.wait(10)
    ms = sorted(v * 1000 for v in latencies)
    print(f"\n{'input-to-photon latency (ms)':44} {'measured':>12} {'baseline':>14}")
    print(f"{'key press to changed panel, median':44} {statistics.median(ms):12.1f} "
          f"{24.0:14.1f}  (floor: 8 ms tick + 16 ms refresh)")
    print(f"{'key press to changed panel, 90th percentile':44} {ms[int(len(ms) * 0.9)]:12.1f}")
    print(f"{'one look at the panel (GET front.rgb)':44} "
          f"{statistics.median(looks) * 1000:12.1f}")
    switch = switch_latency(sim)
    print(f"{'switch move to new application, median':44} {statistics.median(switch):12.1f} "
          f"{200.0:14.1f}  (floor: 100 ms settle + 100 ms fade)")
    print(f"{'switch move to new application, maximum':44} {switch[-1]:12.1f}")


if __name__ == "__main__":
    main()

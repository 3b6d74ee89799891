"""The command line over TCP: greeting, core commands, key handling, teardown on either side."""
import re
import threading
import time

from cli_client import ANSI, PROMPT, CliClient, cli_port, cli_sim, heap_free, thread_names  # noqa: F401

LOG_HELP = ("<log> — start logging using the current level from the system settings\r\n"
            "<log error> — only critical errors and other important messages\r\n")

CASES = [
    ("echo hello  world ", r"^hello  world\r\n$"),
    ("echo", r"^\r\n$"),
    ("uptime", r"^Uptime: 00d 00h 0\dm \d\ds$"),
    ("free", r"^Free heap size: \d+\r\nTotal heap size: 2275344\r\nMinimum heap size: \d+\r\n"
             r"Maximum heap block: \d+\r\nPool free: 0\r\nMaximum pool block: 0\r\n$"),
    ("free_blocks", r"^(A [0-9a-fx]+ S \d+\r?\n)+$"),
    ("date", r"^20\d\d-\d\d-\d\d \d\d:\d\d:\d\d [1-7]$"),
    ("date 2024-13-01 10:00:00 1", r"^Invalid datetime data$"),
    ("date 2024-01-01", r"^Invalid datetime format, use `%Y-%m-%d %H:%M:%S %u`\. sscanf 3 "
                        r"2024-01-01$"),
    ("date 2031-05-06 07:08:09 2", r"^New datetime is: 2031-05-06 07:08:\d\d 2$"),
    ("sysctl", r"^Usage:\r\nsysctl <cmd>\r\nCmd list:\r\n\tdebug - enables or disables debug "
               r"mode\r\n$"),
    ("sysctl debug 7", r"^sysctl debug: illegal option -- 7\r\nusage: sysctl debug <1\|0>$"),
    ("device_info", r"^name {26}: Dravik\r\nu5_firmware_commit {12}: [0-9a-f]+\r\n(.*\r\n)*"
                    r"u5_hardware_uid {15}: [0-9a-f]{24}\r\n(.*\r\n)*"
                    r"sl_nwp_firmware {15}: .+\r\n(.*\r\n)*"
                    r"sl_intercom_status {12}: ok\r\n$"),
    ("log nonsense", "^" + re.escape(LOG_HELP)),
    ("top 0", r"^Threads: \d+, ISR Time: \d+\.\d\d%, Uptime: 0h\d+m\d+s\x1b\[0K\r\n"
              r"Heap: total 2275344, free \d+, minimum \d+, max block \d+"),
    ("nosuch thing", r"^\x1b\[31mcould not find command `nosuch`, try `help`\x1b\[0m$"),
]


def test_greeting_and_core_commands(cli_sim):
    sim, port = cli_sim
    client = CliClient(port)
    greeting = client.greeting().decode()
    assert "Welcome to Dravik \x1b[93mU5\x1b[97m Command Line Interface!\r\n" in greeting
    assert re.search(r"Firmware version: \S+ \S+ \([0-9a-f]+(-dirty)? built on \d{4}-\d\d-\d\d\)",
                     greeting)
    for line, pattern in CASES:
        out = client.command(line)
        assert re.search(pattern, out, re.S), (line, out)
    help_text = ANSI.sub(b"", client.command("help").encode()).decode()
    listed = help_text.split("Available commands:\r\n")[1].split("Read more")[0].split()
    # The registry's commands in name order (other services add theirs), then the shell's own.
    assert {"date", "device_info", "echo", "free", "free_blocks", "log", "sysctl", "top",
            "uptime"} <= set(listed[:-3])
    assert listed[:-3] == sorted(listed[:-3])
    assert listed[-3:] == ["?", "exit", "help"]
    sim.wait_for(r"\[I\]\[CliSocketServer\] Accepted 192\.168\.4\.\d+:\d+$")
    client.send("exit\r")
    assert client.closed_by_peer()


def test_sysctl_debug_sets_the_boot_record_flag(cli_sim, tmp_path):
    from conftest import read_boot_record
    _, port = cli_sim
    client = CliClient(port)
    client.greeting()
    assert client.command("sysctl debug 1") == "Debug enabled."
    assert read_boot_record(tmp_path / "data")["flags"] & 1
    assert client.command("sysctl debug 0") == "Debug disabled."
    assert not read_boot_record(tmp_path / "data")["flags"] & 1


def test_log_streams_until_ctrl_c_and_restores_the_level(cli_sim):
    _, port = cli_sim
    watcher = CliClient(port)
    watcher.greeting()
    watcher.send("log debug\r")
    watcher.read_until(b"Current log level: debug\r\n")
    watcher.read_until(b"Press CTRL+C to stop...\r\n")
    # Another client's arrival and its shell are logged, at Info and Debug.
    other = CliClient(port)
    other.greeting()
    watcher.read_until(re.compile(rb"\[I\]\[CliSocketServer\] \x1b\[0mAccepted 192\.168\.4\.\d+"))
    watcher.read_until(re.compile(rb"\[D\]\[CliSocketClient\] \x1b\[0mStarted for "))
    watcher.send(b"\x03")
    watcher.read_until(PROMPT)
    other.close()
    time.sleep(0.3)
    # Back at Info: debug lines of the next connection are not streamed any more.
    watcher.send("log\r")
    watcher.read_until(b"Current log level: info\r\n")
    watcher.read_until(b"Press CTRL+C to stop...\r\n")
    third = CliClient(port)
    third.greeting()
    watcher.read_until(b"Accepted")
    time.sleep(0.3)
    watcher.send(b"\x03")
    streamed = watcher.read_until(PROMPT)
    assert b"[D]" not in streamed
    third.close()


def test_top_refreshes_until_ctrl_c(cli_sim):
    _, port = cli_sim
    client = CliClient(port)
    client.greeting()
    client.send("top 100\r")
    for _ in range(3):
        client.read_until(b"\x1b[1;1HThreads: ")
        client.read_until(b"\x1b[0J")
    client.send(b"\x03")
    client.read_until(PROMPT)
    names = thread_names(client)
    assert names.count("CliSocketClient") == 1
    assert names.count("CliShell") == 1
    assert "top" in names  # the command's own thread


def wait_for_threads(client, name, count, timeout=20.0):
    deadline = time.monotonic() + timeout
    while True:
        names = thread_names(client)
        if names.count(name) == count or time.monotonic() > deadline:
            return names
        time.sleep(0.2)


# First fit leaves a remainder under 16 bytes inside the block it hands out, so where blocks land
# can move the free figure by a few bytes without anything being held. A leak of even one block
# per client (60 clients here) is far above this.
HEAP_SLACK = 64


def wait_for_heap(client, level, timeout=20.0):
    deadline = time.monotonic() + timeout
    while True:
        thread_names(client)
        free = heap_free(client)
        if abs(free - level) < HEAP_SLACK or time.monotonic() > deadline:
            return free
        time.sleep(0.2)


def warmed_up_monitor(sim, port):
    """A monitor session on a device that has finished starting and that a warm-up client has
    used and left. First uses allocate for good (the log's handler list, the services' own
    start): the web server, the last service to be up, listens; a client that does what the
    others will do comes first, and it is gone (its memory goes with its thread) before the
    monitor takes any level."""
    sim.wait_for(r"\[WebSrv\] Listening on port 80")
    # The power-on application has drawn its start screen, which it keeps until the switch moves.
    sim.wait_for(r"\[PowerON\] Start screen shown")
    warm_up = CliClient(port)
    warm_up.greeting()
    warm_up.send("log debug\r")
    warm_up.read_until(b"Press CTRL+C to stop...\r\n")
    warm_up.send(b"\x03")
    warm_up.read_until(PROMPT)
    thread_names(warm_up)
    warm_up.close()
    monitor = CliClient(port, timeout=60)
    monitor.greeting()
    assert wait_for_threads(monitor, "CliSocketClient", 1).count("CliSocketClient") == 1
    return monitor


def settled_heap(client, timeout=20.0):
    """The free heap once two readings in a row agree: the device's own start-up work (services
    that finish starting after the command line is up) has stopped moving it. Each reading runs
    the same two commands, so the client's own history stays alike."""
    deadline = time.monotonic() + timeout
    thread_names(client)
    level = heap_free(client)
    while True:
        thread_names(client)
        free = heap_free(client)
        if free == level or time.monotonic() > deadline:
            return free
        level = free
        time.sleep(0.2)


def test_bad_input_and_load_leave_nothing_behind(cli_sim):
    sim, port = cli_sim
    monitor = warmed_up_monitor(sim, port)
    before = settled_heap(monitor)

    # A line of 1 MB, its echo read while it is sent, then dropped with Ctrl+C.
    big = CliClient(port, timeout=120)
    big.greeting()
    sender = threading.Thread(target=lambda: big.send(b"a" * (1 << 20)))
    sender.start()
    echoed = b""
    while len(echoed) < (1 << 20):
        echoed += big.read_until(re.compile(rb"[a\x07]{1,65536}"))
    sender.join()
    # The line editor keeps 4096 characters; the rest ring the bell.
    assert echoed == b"a" * 4096 + b"\x07" * ((1 << 20) - 4096)
    big.send(b"\x03")
    big.read_until(PROMPT, timeout=120)
    assert big.command("echo still here") == "still here\r\n"
    big.close()

    # Binary garbage (no Ctrl+D, which would end the shell on purpose).
    garbage = bytes(b for b in bytes((i * 7919 + 13) % 256 for i in range(65536)) if b != 4)
    noisy = CliClient(port)
    noisy.greeting()
    noisy.send(garbage)
    noisy.send(b"\x03")
    noisy.send("echo after garbage\r")
    noisy.read_until(b"after garbage\r\n", timeout=60)
    noisy.close()

    # Clients that vanish in the middle of running commands.
    for command in ("top 50", "log debug", "echo x"):
        client = CliClient(port)
        client.greeting()
        client.send(command + "\r")
        client.read_until(command.split()[0].encode())
        client.reset()

    # Twenty clients at once, each running a command.
    crowd = [CliClient(port) for _ in range(20)]
    for i, client in enumerate(crowd):
        client.greeting()
        assert client.command(f"echo client {i}") == f"client {i}\r\n"
    assert wait_for_threads(monitor, "CliSocketClient", 21).count("CliSocketClient") == 21
    for client in crowd:
        client.close()

    # Connecting and leaving again and again, some before the greeting.
    for i in range(40):
        client = CliClient(port)
        if i % 2:
            client.greeting()
        client.close()

    names = wait_for_threads(monitor, "CliSocketClient", 1)
    assert names.count("CliSocketClient") == 1, names
    assert names.count("CliShell") == 1, names
    assert abs(wait_for_heap(monitor, before) - before) < HEAP_SLACK
    assert sim.proc.poll() is None


def test_exit_and_ctrl_d_close_the_connection(cli_sim):
    _, port = cli_sim
    for keys in (b"exit\r", b"\x04"):
        client = CliClient(port)
        client.greeting()
        client.send(keys)
        assert client.closed_by_peer(), keys

"""Link faults injected through board control: each gives the device's log line and link-state
change, and the device keeps serving its command line."""
import time

from test_board_control import cli, device  # noqa: F401

OUT_OF_SYNC = r"\[IntercomSrv\] Link out of sync"


def assert_reported_for_ever(sim, message, start):
    """The loss is reported, then the message repeats every 5 s."""
    lost = sim.wait_for(OUT_OF_SYNC, start=start)
    first = sim.wait_for(r"\[E\]\[IntercomSrv\] " + message, start=lost)
    sim.wait_for(r"\[E\]\[IntercomSrv\] " + message, start=first + 1, timeout=8)


def test_corrupted_frame_to_the_device(device):
    sim, board, port = device
    start = len(sim.lines)
    board.post("/link/fault", {"fault": "corrupt_to_device"})
    board.post("/input/button", {"button": "ok"})
    dump = sim.wait_for(r"chan : 0", start=start)
    assert sim.lines[dump + 1].startswith("size : 4")
    sim.wait_for(r"check: 0x[0-9A-F]{4}", start=dump)
    assert_reported_for_ever(sim, "Corrupted frame received", start)
    assert cli(port).command("echo alive") == "alive\r\n"


def test_peer_holding_cts_makes_the_transmission_miss_its_second(device):
    sim, board, port = device
    start = len(sim.lines)
    board.post("/link/fault", {"fault": "hold_cts"})
    # sl_cli sends a Spawn frame, which cannot leave.
    stuck = cli(port)
    stuck.send("sl_cli\r")
    began = time.monotonic()
    assert_reported_for_ever(sim, "Other side has died", start)
    assert time.monotonic() - began >= 1.0
    assert cli(port).command("echo alive") == "alive\r\n"


def test_peer_that_stops_answering_sync(device):
    sim, board, port = device
    start = len(sim.lines)
    board.post("/link/fault", {"fault": "ignore_sync"})
    board.post("/coprocessor/sync")
    sim.wait_for(r"\[IntercomSrv\] Sync requested by the other side", start=start)
    assert_reported_for_ever(sim, "Externally requested sync failed", start)
    assert cli(port).command("echo alive") == "alive\r\n"


def test_corrupted_frame_to_the_coprocessor_is_recovered_by_a_resync(device):
    sim, board, port = device
    client = cli(port)
    client.send("sl_cli\r")
    client.read_until(b"\r\n917>: ")
    start = len(sim.lines)
    board.post("/link/fault", {"fault": "corrupt_to_coprocessor"})
    client.send("x")  # this Data frame arrives broken; the co-processor asks for a re-sync
    sim.wait_for(r"\[IntercomSrv\] Sync requested by the other side", start=start)
    sim.wait_for(r"\[IntercomSrv\] Link in sync", start=start)
    board.wait_coprocessor(lambda co: co["bad_frames"] == 1 and co["in_sync"])
    time.sleep(0.2)
    client.send("\x03echo again\r")
    client.read_until(b"again\r\n\r\n917>: ")
    client.send("exit\r")
    client.read_until(b">: ")
    assert sim.count(OUT_OF_SYNC) == 0
    assert client.command("echo alive") == "alive\r\n"


def test_device_debug_boot_resets_the_coprocessor(sim_factory, tmp_path):
    from conftest import write_boot_record
    write_boot_record(tmp_path / "data", flags=1)
    sim = sim_factory("--cli-port", "0", "--http-port", "0", "--usb-http-port", "0",
                      "--board-port", "0")
    sim.wait_for(r"\[IntercomSrv\] 917 was reset")
    sim.wait_for(r"\[IntercomSrv\] Link in sync")


def test_sl_cli_reaches_the_coprocessor_shell_and_returns(device):
    _, board, port = device
    client = cli(port)
    client.send("sl_cli\r")
    client.read_until(b"\r\n917>: ")
    assert board.status()["coprocessor"]["cli_session"] is True
    client.send("device_info\r")
    answer = client.read_until(b"\r\n917>: ").decode()
    assert "sl_nwp_firmware               : " in answer
    client.send("exit\r")
    client.read_until(b"\r\n>: ")  # back at the device's own prompt
    assert board.status()["coprocessor"]["cli_session"] is False
    assert client.command("echo back") == "back\r\n"


def test_device_info_reports_a_silent_coprocessor_and_stays_up(device):
    sim, board, port = device
    client = cli(port)
    assert client.command("device_info").endswith("sl_intercom_status            : ok\r\n")
    board.post("/coprocessor/hold", {"hold": True})
    answer = client.command("device_info", timeout=30)
    assert "sl_nwp_firmware" not in answer
    assert answer.endswith("sl_intercom_status            : error\r\n")
    assert client.command("echo alive") == "alive\r\n"

"""The power service through board control and the command line: battery level and charge state
from the charger model, low and critical battery, USB plug and unplug, the reboot modes, and USB
Power Delivery contracts with the board's PD source (fixed, PPS kept alive, hard-reset fallback).
"""
import re
import time

import pytest

from cli_client import CliClient, cli_port
from conftest import host_port, read_boot_record, write_boot_record
from test_board_control import Board, board_port
from test_power_actions import power_status, refuses

# The PD source's response timers are widened for sanitizer builds on a shared machine.
SLOW_HOST_SCALE = 20


def boot(sim_factory, tmp_path, debug=False):
    data = tmp_path / "data"
    if debug:
        write_boot_record(data, flags=1)
    sim = sim_factory(data_dir=data)
    sim.wait_for(r"\[CliSocketServer\] Started")
    sim.wait_for(r"\[Power\] Running event loop")
    board = Board(board_port(data))
    board.post("/pd", {"timer_scale": SLOW_HOST_SCALE})
    return sim, board, data


def shell(data):
    client = CliClient(cli_port(data))
    client.greeting()
    return client


def properties(text):
    """The `key: value` lines of `power info` / `power pd_info`."""
    out = {}
    for line in text.splitlines():
        match = re.match(r"^(\S+)\s*: (.*)$", line)
        if match:
            out[match.group(1)] = match.group(2)
    return out


def wait_info(client, command, predicate, timeout=30.0):
    deadline = time.monotonic() + timeout
    while True:
        info = properties(client.command(command))
        if predicate(info) or time.monotonic() > deadline:
            return info
        time.sleep(0.2)


def level(info):
    return int(info["BAT.level"].rstrip("%"))


def test_info_follows_the_battery_and_the_charge_state(sim_factory, tmp_path):
    sim, board, data = boot(sim_factory, tmp_path)
    client = shell(data)
    info = wait_info(client, "power info", lambda i: i["state"] == "charging")
    assert info["state"] == "charging"
    assert 77 <= level(info) <= 80  # the model starts at 80 %
    assert int(info["BAT.current"].split()[0]) > 0
    assert info["charger.enabled"] == "1"
    assert info["charger.current_limit"] == "1500 mA"
    assert info["charger.fault_raw"] == "00, 00"
    assert info["charger.fault.VBUS_OVP"] == "0"
    assert info["charger.temperature"] == "33.0C"
    # The filtered voltage settles on the model's (the charge current changed with the PD
    # contract's input limit).
    target = board.status()["battery"]["voltage_mv"]
    info = wait_info(client, "power info",
                     lambda i: abs(int(i["BAT.voltage"].split()[0]) - target) < 10)
    assert abs(int(info["BAT.voltage"].split()[0]) - target) < 10

    board.post("/battery", {"state": "done"})
    assert wait_info(client, "power info", lambda i: i["state"] == "charged")["state"] == "charged"
    client.command("power ch 0")
    board.post("/battery", {"state": "auto"})
    info = wait_info(client, "power info", lambda i: i["state"] == "discharging")
    assert info["state"] == "discharging"
    assert info["charger.enabled"] == "0"
    assert board.status()["battery"]["charge_enabled"] is False
    client.command("power ch 1")
    client.command("power ch_current 700")
    info = wait_info(client, "power info", lambda i: i["state"] == "charging")
    assert info["charger.current_limit"] == "700 mA"
    assert board.status()["battery"]["charge_limit_ma"] == 700

    # A level far from the start is reached as the filtered voltage settles.
    board.post("/battery", {"level": 50})
    info = wait_info(client, "power info", lambda i: abs(level(i) - 50) <= 2, timeout=60)
    assert abs(level(info) - 50) <= 2, info


def test_low_and_critical_battery_and_usb_unplug(sim_factory, tmp_path):
    sim, board, data = boot(sim_factory, tmp_path, debug=True)
    client = shell(data)
    wait_info(client, "power info", lambda i: i["state"] == "charging")
    start = len(sim.lines)
    board.post("/usb", {"plugged": False})
    sim.wait_for(r"\[D\]\[Power\] \s*\tVbus present", start=start, timeout=10)
    info = wait_info(client, "power info", lambda i: i["USB.voltage"] == "0 mV")
    assert info["USB.voltage"] == "0 mV"
    assert info["state"] == "discharging"
    assert info["BAT.current"].startswith("-")

    board.post("/battery", {"level": 3})
    low = sim.wait_for(r"Battery state transition: Normal -> Low", start=start, timeout=40)
    critical = sim.wait_for(r"Battery state transition: Low -> Critical", start=low, timeout=40)
    assert low < critical
    assert level(wait_info(client, "power info", lambda i: level(i) <= 5)) <= 5

    # Plugged again: charging, so Normal at once; the input limit is applied again.
    board.post("/usb", {"plugged": True})
    sim.wait_for(r"Battery state transition: Critical -> Normal", start=critical, timeout=10)
    info = wait_info(client, "power info", lambda i: i["USB.voltage"] != "0 mV")
    limit = int(info["USB.current_limit"].split()[0])
    battery = wait_until(lambda: board.status()["battery"],
                         lambda b: b["input_limit_ma"] == limit)
    assert battery["input_limit_ma"] == limit


def wait_until(get, predicate, timeout=20.0):
    deadline = time.monotonic() + timeout
    while True:
        value = get()
        if predicate(value) or time.monotonic() > deadline:
            return value
        time.sleep(0.1)


def pd_info(client, predicate, timeout=30.0):
    return wait_info(client, "power pd_info", predicate, timeout)


def test_fixed_contract_is_raised_to_9v(sim_factory, tmp_path):
    sim, board, data = boot(sim_factory, tmp_path)
    client = shell(data)
    info = pd_info(client, lambda i: i["PD.voltage"] == "9000")
    assert info["PD.voltage"] == "9000"
    assert info["PD.current"] == "3000"
    assert info["PD.mode_id"] == "2"
    assert info["PD.cc_line"] == "1"
    assert info["PD.capabilities_number"] == "2"
    assert info["PD.cap_1"] == "FIX 5000 mV 3000 mA"
    assert info["PD.cap_2"] == "FIX 9000 mV 3000 mA"
    pd = board.status()["pd"]
    assert pd["contract"] and pd["contract_mv"] == 9000 and pd["contract_pdo"] == 2
    assert pd["hard_resets_sent"] == 0
    info = wait_info(client, "power info", lambda i: i["USB.current_limit"] == "3000 mA")
    assert info["USB.current_limit"] == "3000 mA"


def test_pps_contract_is_kept_alive(sim_factory, tmp_path):
    sim, board, data = boot(sim_factory, tmp_path)
    client = shell(data)
    pd_info(client, lambda i: i["PD.voltage"] == "9000")
    board.post("/pd", {"capabilities": [
        {"type": "fixed", "voltage_mv": 5000, "current_ma": 3000},
        {"type": "pps", "voltage_min_mv": 3300, "voltage_max_mv": 11000, "current_ma": 2000}]})
    info = pd_info(client, lambda i: i["PD.voltage"] == "9000" and i["PD.mode_id"] == "2"
                   and i.get("PD.cap_2", "").startswith("PPS"))
    assert info["PD.cap_2"] == "PPS 3300-11000 mV 2000 mA"
    assert info["PD.current"] == "2000"
    pd = board.status()["pd"]
    assert pd["contract"] and pd["contract_mv"] == 9000
    requests, resets = pd["requests"], pd["hard_resets_sent"]
    # The source drops a PPS contract that is not renewed within 15 s; the sink renews it
    # every 10 s.
    later = wait_until(lambda: board.status()["pd"], lambda p: p["requests"] >= requests + 2,
                       timeout=30)
    assert later["requests"] >= requests + 2
    assert later["hard_resets_sent"] == resets
    assert later["contract"] and later["contract_mv"] == 9000
    assert sim.count(r"USB PD Mode: 9.000V 2.000A") == 1  # keep-alives are not reported
    # A programmable voltage asked for from the command line.
    client.command("power pd_set 7000")
    info = pd_info(client, lambda i: i["PD.voltage"] == "7000")
    assert info["PD.voltage"] == "7000" and info["PD.mode_id"] == "2"
    assert board.status()["pd"]["contract_mv"] == 7000


def test_third_hard_reset_falls_back_to_type_c_current(sim_factory, tmp_path):
    sim, board, data = boot(sim_factory, tmp_path)
    client = shell(data)
    pd_info(client, lambda i: i["PD.voltage"] == "9000")
    start = len(sim.lines)
    board.post("/pd", {"ignore_requests": True, "hard_reset": True})
    sim.wait_for(r"\[W\]\[UsbPD\] \s*Fallback to passive mode", start=start, timeout=30)
    assert sim.count(r"\[W\]\[UsbPD\] \s*HRST") >= 3
    info = pd_info(client, lambda i: i["PD.capabilities_number"] == "0")
    assert info["PD.voltage"] == "5000"
    assert info["PD.current"] == "3000"
    assert info["PD.passive_current_limit"] == "3000"
    assert not board.status()["pd"]["contract"]


BAD_ARGUMENTS = [
    ("power reboot xx", "power reboot: illegal option -- xx\r\nusage: power reboot <sw|hw|u5|917>"),
    ("power boot", "usage: power boot <u5|917>"),
    ("power ch 2", "usage: power ch <1|0>"),
    ("power ch_current 0", "usage: power ch_current <ma>"),
    ("power ch_current 1501", "usage: power ch_current <ma>"),
    ("power pd_set 20001", "usage: power pd_set <mv>"),
    ("power pd_set x", "usage: power pd_set <mv>"),
    ("power", "Usage:\r\npower <cmd> <args>\r\nCmd list:\r\n\tinfo\t - power information\r\n"
              "\toff\t - shutdown power\r\n\treboot\t - reboot\r\n"
              "\tboot\t - reboot to DFU bootloader\r\n\tch\t - charge on/off\r\n"
              "\tch_current\t - charge current limit\r\n\tpd_info\t - USB PD info\r\n"
              "\tpd_set\t - Request USB PD profile\r\n"),
]


def test_bad_arguments_print_usage_and_change_nothing(sim_factory, tmp_path):
    sim, board, data = boot(sim_factory, tmp_path)
    client = shell(data)
    for line, usage in BAD_ARGUMENTS:
        assert usage in client.command(line), line
    info = properties(client.command("power info"))
    assert info["charger.current_limit"] == "1500 mA"
    assert info["charger.enabled"] == "1"
    assert sim.proc.poll() is None


def test_reboot_modes(sim_factory, tmp_path):
    sim, board, data = boot(sim_factory, tmp_path, debug=True)
    client = shell(data)
    boots = board.status()["coprocessor"]["boots"]
    client.command("power reboot 917")
    wait_until(lambda: board.status()["coprocessor"], lambda c: c["boots"] > boots)
    assert board.status()["coprocessor"]["boots"] > boots
    assert sim.proc.poll() is None

    # Processor reset: the boot record (Debug flag) stays.
    start = len(sim.lines)
    client.send("power reboot u5\r")
    sim.wait_for(r"\[I\]\[Tarvo\] Startup complete", start=start, timeout=30)
    sim.wait_for(r"\[CliSocketServer\] Started", start=start)
    assert read_boot_record(data)["flags"] & 1 == 1

    # Hardware reboot: a power cycle, which loses the boot record.
    client = shell(data)
    start = len(sim.lines)
    client.send("power reboot hw\r")
    banner = sim.wait_for(r"\[I\]\[Tarvo\]\s*$", start=start, timeout=30)
    done = sim.wait_for(r"\[I\]\[Tarvo\] Startup complete", start=banner)
    sim.wait_for(r"\[CliSocketServer\] Started", start=start)
    assert read_boot_record(data)["flags"] & 1 == 0
    assert not any("[D]" in line for line in sim.lines[banner:done])


def test_power_off_waits_for_usb_then_ship_mode_until_usb_returns(sim_factory, tmp_path):
    sim, board, data = boot(sim_factory, tmp_path)
    client = shell(data)
    client.send("power off\r")
    client.read_until(b"Disconnect USB for shutdown\r\n")
    assert board.status()["battery"]["ship_mode"] is False
    assert board.status()["power"]["powered"] is True
    board.post("/usb", {"plugged": False})
    # Ship mode disconnects the battery: the device is off, its ports refuse, board control
    # answers.
    assert power_status(board, lambda p: not p["powered"])["powered"] is False
    assert refuses(host_port(data, "cli", wifi=False))
    # USB back: the charger leaves ship mode and the device boots again.
    start = len(sim.lines)
    board.post("/usb", {"plugged": True})
    assert power_status(board, lambda p: p["powered"])["powered"] is True
    sim.wait_for(r"\[CliSocketServer\] Started", start=start, timeout=60)
    assert "Usage:" in shell(data).command("power")


def test_boot_u5_leaves_for_the_dfu_bootloader(sim_factory, tmp_path):
    sim, board, data = boot(sim_factory, tmp_path)
    client = shell(data)
    client.send("power boot u5\r")
    assert sim.proc.wait(timeout=20) == 0
    sim.stop()
    assert "DFU bootloader" in sim.stderr_text


BAD_BOARD_REQUESTS = [
    {"level": 101}, {"state": "boiling"}, {"noise_mv": -1},
    {"capabilities": []}, {"capabilities": [{"type": "fixed", "current_ma": 3000}]},
    {"capabilities": [{"type": "pps", "voltage_min_mv": 9000, "voltage_max_mv": 5000,
                       "current_ma": 1000}]},
    {"typec_current_ma": 900}, {"cc_line": 3}, {"timer_scale": 0},
]


def test_bad_board_requests_are_refused(sim_factory, tmp_path):
    sim, board, data = boot(sim_factory, tmp_path)
    before = board.status()
    for body in BAD_BOARD_REQUESTS:
        path = "/pd" if any(k in body for k in ("capabilities", "typec_current_ma", "cc_line",
                                                    "timer_scale")) else "/battery"
        status, reply = board.request("POST", path, body)
        assert status == 400, (body, reply)
    status, reply = board.request("POST", "/usb", {"plugged": "yes"})
    assert status == 400
    after = board.status()
    assert after["battery"]["level"] == before["battery"]["level"]
    assert after["pd"]["capabilities"] == before["pd"]["capabilities"]

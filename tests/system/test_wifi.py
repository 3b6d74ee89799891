"""Wi-Fi through board control and the command line: the networks the board offers, joining with
the right and the wrong password, a static address, drops and returns, the router away at boot,
and the device's Wi-Fi side ports that follow the connection."""
import json
import socket
import time

import pytest

from cli_client import CliClient
from conftest import host_port
from test_board_control import Board, board_port, cli

DEFAULT_SSID = "DravikLab"
DEFAULT_PSK = "dravik-desk"


@pytest.fixture
def wifi_device(sim_factory, tmp_path):
    """A booted, provisioned device joined to the board's default network: (sim, board, cli)."""
    sim = sim_factory()
    sim.wait_for(r"\[WifiSrv\] Connection success")
    board = Board(board_port(tmp_path / "data"))
    client = cli(host_port(tmp_path / "data", "cli"))
    return sim, board, client


def settings(data_dir):
    return json.loads((data_dir / "ext" / "apps_data" / "wifi" / "settings.json").read_text())


def result(output):
    return output.strip().splitlines()[-1]


def wait_wifi(board, connected, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        wifi = board.status()["wifi"]
        if wifi["connected"] is connected:
            return wifi
        time.sleep(0.05)
    raise AssertionError(f"Wi-Fi link never became connected={connected}: {wifi}")


def reachable(port):
    """Whether a new client on the device's Wi-Fi side gets the shell's greeting."""
    try:
        client = CliClient(port, timeout=3)
        client.greeting()
        client.close()
        return True
    except (AssertionError, ConnectionError, OSError):
        return False


def http_answer(port):
    """The first bytes of the device's answer to a plain GET; empty when the connection is
    refused, reset or closed without an answer."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=3) as http:
            http.sendall(b"GET / HTTP/1.0\r\n\r\n")
            return http.recv(100)
    except (ConnectionError, OSError):
        return b""


def test_scan_lists_the_boards_networks_by_signal(wifi_device):
    sim, board, client = wifi_device
    board.post("/wifi/networks", {"ssid": "Cafe", "security": "open", "rssi": -71})
    board.post("/wifi/networks", {"ssid": "Office 5G", "security": "wpa3", "password": "s3cret-office",
                                  "rssi": -60, "channel": 36})
    board.post("/wifi/networks", {"ssid": "Switched off", "password": "whatever1",
                                  "enabled": False})
    assert result(client.command("wifi scan")) == "Result: WifiStatusScanNotPossible"
    assert result(client.command("wifi disconnect")) == "Result: WifiStatusOk"
    out = client.command("wifi scan")
    rows = [line.split() for line in out.splitlines()[1:-1]]
    assert [row[0] for row in rows] == [DEFAULT_SSID, "Office", "Cafe"], out
    assert rows[1] == ["Office", "5G", "wpa3", "-60"]
    assert rows[2] == ["Cafe", "open", "-71"]
    assert result(out) == "Result: WifiStatusOk"


def test_join_with_the_right_and_the_wrong_password(wifi_device, tmp_path):
    sim, board, client = wifi_device
    data = tmp_path / "data"
    board.post("/wifi/networks", {"ssid": "Slow", "password": "slow-router", "join_timeout": True})
    assert result(client.command("wifi connect Other x")) == "Result: WifiStatusAlreadyConnected"
    assert result(client.command("wifi disconnect")) == "Result: WifiStatusOk"
    assert settings(data)["credentials"]["ssid"] == ""
    assert result(client.command("wifi disconnect")) == "Result: WifiStatusAlreadyDisconnected"
    cases = [
        (f"wifi connect {DEFAULT_SSID} wrong-pass", "Result: WifiStatusAuthenticationFailed"),
        ("wifi connect Nowhere some-pass", "Result: WifiStatusAccessPointNotFound"),
        ("wifi connect Slow slow-router", "Result: WifiStatusTimeout"),
        (f"wifi connect {DEFAULT_SSID} {'p' * 64}",
         "Refused: the SSID must be 1 to 33 characters and the passphrase at most 63"),
        (f"wifi connect {'S' * 34} {DEFAULT_PSK}",
         "Refused: the SSID must be 1 to 33 characters and the passphrase at most 63"),
    ]
    for line, expected in cases:
        assert result(client.command(line)) == expected, line
        assert board.status()["wifi"]["connected"] is False, line
    assert settings(data)["credentials"]["ssid"] == ""
    assert result(client.command(f"wifi connect {DEFAULT_SSID} {DEFAULT_PSK}")) == \
        "Result: WifiStatusOk"
    info = client.command("wifi info")
    assert "state: WifiStateConnected" in info
    assert f"ssid: {DEFAULT_SSID}" in info
    assert "ip: dhcp 192.168.4.1/255.255.255.0 gateway 192.168.4.254" in info
    stored = settings(data)
    assert stored["credentials"] == {"ssid": DEFAULT_SSID, "psk": DEFAULT_PSK, "security": "wpa2"}
    assert stored["ip"] == {"type": "v4", "mgmt": "dhcp"}


def test_a_boot_time_connect_that_fails_authentication_keeps_the_network(sim_factory, tmp_path):
    data = tmp_path / "data"
    sim = sim_factory()
    sim.wait_for(r"\[WifiSrv\] Connection success")
    board = Board(board_port(data))
    # The router's password changes while the device is away.
    board.post("/wifi/networks", {"ssid": DEFAULT_SSID, "password": "changed-pass"})
    sim.stop()
    sim = sim_factory()
    sim.wait_for(r"Request type: 2 failed with status: 7")
    sim.wait_for(r"\[WifiSrv\] Retrying in \d+ ms")
    assert settings(data)["credentials"]["ssid"] == DEFAULT_SSID


def test_static_address_is_used_and_kept_across_a_restart(wifi_device, sim_factory, tmp_path):
    sim, board, client = wifi_device
    data = tmp_path / "data"
    assert result(client.command("wifi disconnect")) == "Result: WifiStatusOk"
    line = f"wifi connect {DEFAULT_SSID} {DEFAULT_PSK} static 192.168.4.77 255.255.255.0 192.168.4.254"
    assert result(client.command(line)) == "Result: WifiStatusOk"
    assert "ip: static 192.168.4.77/255.255.255.0 gateway 192.168.4.254" in \
        client.command("wifi info")
    assert settings(data)["ip"] == {"type": "v4", "mgmt": "static", "settings": {
        "address": "192.168.4.77", "netmask": "255.255.255.0", "gateway": "192.168.4.254"}}
    client.close()
    sim.stop()
    again = sim_factory()
    again.wait_for(r"IPv4 address:\t192\.168\.4\.77")
    # The ports file still names the last run's port until this run's server is up.
    again.wait_for(r"\[CliSocketServer\] Started")
    assert "state: WifiStateConnected" in cli(host_port(data, "cli")).command("wifi info")


def test_drop_and_automatic_return(wifi_device):
    sim, board, client = wifi_device
    start = len(sim.lines)
    board.post("/wifi/drop", {"return_ms": 300})
    sim.wait_for(rf'Disconnected from "{DEFAULT_SSID}", trying to reconnect', start=start)
    sim.wait_for(rf'Reconnected to "{DEFAULT_SSID}"', start=start)
    sim.wait_for(r"Connection success", start=start)
    wait_wifi(board, True)
    assert "state: WifiStateConnected" in client.command("wifi info")
    status, reply = board.request("POST", "/wifi/drop", {"return_ms": -1})
    assert status == 400, reply


def test_access_point_switched_off_and_on_again(wifi_device):
    sim, board, client = wifi_device
    start = len(sim.lines)
    board.post("/wifi/networks", {"ssid": DEFAULT_SSID, "enabled": False})
    sim.wait_for(r"trying to reconnect", start=start)
    assert "state: WifiStateReconnecting" in client.command("wifi info")
    board.post("/wifi/networks", {"ssid": DEFAULT_SSID, "enabled": True})
    sim.wait_for(rf'Reconnected to "{DEFAULT_SSID}"', start=start)
    wait_wifi(board, True)


def test_router_away_at_boot_and_back_later(sim_factory, tmp_path):
    data = tmp_path / "data"
    (data / "board").mkdir(parents=True)
    (data / "board" / "wifi_networks.json").write_text(json.dumps([
        {"ssid": DEFAULT_SSID, "password": DEFAULT_PSK, "security": "wpa2", "enabled": False}]))
    sim = sim_factory()
    sim.wait_for(r"Request type: 2 failed with status: 6")
    sim.wait_for(r"\[WifiSrv\] Retrying in \d+ ms")
    assert settings(data)["credentials"]["ssid"] == DEFAULT_SSID
    board = Board(board_port(data))
    port = host_port(data, "cli", wifi=False)
    assert not reachable(port)
    board.post("/wifi/networks", {"ssid": DEFAULT_SSID, "enabled": True})
    sim.wait_for(r"\[WifiSrv\] Connection success", timeout=40)
    wait_wifi(board, True)
    assert reachable(port)


def test_wifi_side_ports_follow_the_connection(wifi_device, tmp_path):
    sim, board, client = wifi_device
    data = tmp_path / "data"
    cli_port = host_port(data, "cli")
    http_port = host_port(data, "http")
    assert reachable(cli_port)
    assert http_answer(http_port).startswith(b"HTTP/1.")
    assert result(client.command("wifi disconnect")) == "Result: WifiStatusOk"
    wait_wifi(board, False)
    assert not reachable(cli_port)
    assert http_answer(http_port) == b""
    # The session that was open stays; through it the device joins again.
    assert result(client.command(f"wifi connect {DEFAULT_SSID} {DEFAULT_PSK}")) == \
        "Result: WifiStatusOk"
    wait_wifi(board, True)
    assert reachable(cli_port)
    assert http_answer(http_port).startswith(b"HTTP/1.")


def test_address_that_never_comes_leaves_both_sides_disconnected(wifi_device):
    sim, board, client = wifi_device
    board.post("/wifi/networks", {"ssid": "NoLease", "password": "no-lease-1", "dhcp": False})
    assert result(client.command("wifi disconnect")) == "Result: WifiStatusOk"
    out = client.command("wifi connect NoLease no-lease-1", timeout=45)
    assert result(out) == "Result: WifiStatusTimeout"
    sim.wait_for(r"Failed to receive IP configuration")
    radio = board.status()["wifi"]["radio"]
    assert radio["link"] == "idle" and board.status()["wifi"]["connected"] is False
    assert "state: WifiStateDisconnected" in client.command("wifi info")


def test_unprovisioned_device_stays_off_the_network(sim_factory, tmp_path):
    data = tmp_path / "data"
    sim = sim_factory("--wifi-unprovisioned")
    sim.wait_for(r"\[WifiSrv\] No SSID specified")
    board = Board(board_port(data))
    assert board.status()["wifi"]["connected"] is False
    assert settings(data)["credentials"]["ssid"] == ""


@pytest.mark.parametrize("method,body,code", [
    ("POST", {"ssid": ""}, 400),
    ("POST", {"ssid": "x" * 34, "password": "long-enough"}, 400),
    ("POST", {"ssid": "Net", "password": "p" * 64}, 400),
    ("POST", {"ssid": "Net", "security": "wpa9", "password": "secret12"}, 400),
    ("POST", {"ssid": "Net", "security": "wpa2"}, 400),
    ("POST", {"ssid": "Net", "rssi": 5, "password": "secret12"}, 400),
    ("DELETE", {"ssid": "Missing"}, 404),
    ("DELETE", {}, 400),
])
def test_bad_network_requests_are_refused(wifi_device, method, body, code):
    sim, board, client = wifi_device
    status, reply = board.request(method, "/wifi/networks", body)
    assert status == code, reply
    assert [n["ssid"] for n in board.status()["wifi"]["radio"]["networks"]] == [DEFAULT_SSID]

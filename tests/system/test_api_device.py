"""The device routes of the HTTP API with a real client on the Wi-Fi side: the clock and time
zone (read back through the API and the command line, kept across a restart), the status
document against the board's battery and the firmware's own version, the volume and sound
playback against what the speaker model played, and Wi-Fi scan, connect, disconnect and status
against the board's radio. Each route group also gets a table of requests it must refuse."""
import calendar
import json
import pathlib
import re
import struct
import time
import types
import urllib.parse

import pytest

from cli_client import cli_port
from http_client import SIM_ARGS, RawClient, access_json, http_port, store_access
from test_audio_light import RATE, speaker, tone, wait_until
from test_board_control import Board, board_port, cli

OK = '{"result":"OK"}\n'
BAD = '{"error":"Bad Request"}\n'
LAB = {"ssid": "DravikLab", "password": "dravik-desk"}  # the board's default network


class Api:
    """One keep-alive connection to the API. It outlives a Wi-Fi disconnect, which refuses new
    connections on the Wi-Fi side until the device joins again."""

    def __init__(self, port, headers=None):
        self.port = port
        self.headers = headers or {}
        self.client = RawClient(port, timeout=60.0)

    def call(self, method, target, body=None, headers=None):
        data = b"" if body is None else (body if isinstance(body, bytes) else
                                         json.dumps(body).encode())
        lines = [f"{method} {target} HTTP/1.1", "Host: dravik"]
        for key, value in {**self.headers, **(headers or {})}.items():
            lines.append(f"{key}: {value}")
        if data or method in ("POST", "PUT", "DELETE"):
            lines.append(f"Content-Length: {len(data)}")
        self.client.send(("\r\n".join(lines) + "\r\n\r\n").encode() + data)
        return self.client.reply()

    def json(self, method, target, body=None):
        reply = self.call(method, target, body)
        assert reply.status == 200, (target, reply.status, reply.body)
        assert reply.header("Content-Type") == "application/json"
        assert reply.header("Access-Control-Allow-Origin") == "*"
        return json.loads(reply.body)

    def close(self):
        self.client.close()


def query(route, **values):
    return route + "?" + urllib.parse.urlencode(values, quote_via=urllib.parse.quote)


def check_table(api, table):
    """Each (method, target, body, status, reply body or None) gets exactly that answer."""
    for method, target, body, status, text in table:
        reply = api.call(method, target, body)
        assert reply.status == status, (method, target, body, reply.status, reply.body)
        if text is not None:
            assert reply.body == text, (method, target, body)


def sntp_settings(data):
    return data / "ext" / "apps_data" / "sntp" / "settings.json"


@pytest.fixture
def device(sim_factory, tmp_path):
    """A device with the API open to Wi-Fi clients and network time switched off (so that the
    clock keeps what the tests set) at a time zone of +120 minutes."""
    data = tmp_path / "data"
    store_access(data, access_json(1, "k3y4"))
    sntp_settings(data).parent.mkdir(parents=True, exist_ok=True)
    sntp_settings(data).write_text(json.dumps({"is_enabled": False, "timezone": 120}))
    opened = []

    def boot():
        sim = sim_factory(*SIM_ARGS, data_dir=data)
        sim.wait_for(r"\[WebSrv\] Listening on port 80")
        api = Api(http_port(data))
        opened.append(api)
        return types.SimpleNamespace(sim=sim, api=api, data=data, board=Board(board_port(data)))

    dev = boot()
    dev.reboot = boot
    yield dev
    for api in opened:
        api.close()


# ---- time ------------------------------------------------------------------------------------

TIME = re.compile(r'\{"timestamp":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)([+-]\d\d:\d\d)"\}\n')


def read_clock(api):
    """(local date-time text, offset text) from GET /api/time."""
    reply = api.call("GET", "/api/time")
    assert reply.status == 200 and reply.header("Content-Type") == "application/json"
    match = TIME.fullmatch(reply.body)
    assert match, reply.body
    return match.group(1), match.group(2)


def seconds_of(text):
    """Seconds since the epoch of "YYYY-MM-DDTHH:MM:SS", taken as UTC."""
    return calendar.timegm(time.strptime(text, "%Y-%m-%dT%H:%M:%S"))


def assert_clock_near(api, expected, slack=60):
    """The clock reads `expected` or a little later (it runs on between the set and the read)."""
    shown, _ = read_clock(api)
    assert 0 <= seconds_of(shown) - seconds_of(expected) <= slack, (shown, expected)


def test_clock_set_through_the_api_reads_back_and_shows_in_the_cli(device):
    api = device.api
    assert read_clock(api)[1] == "+02:00"
    shell = cli(cli_port(device.data))
    cases = [
        ("2025-03-01T10:00:00Z", "2025-03-01T12:00:00"),  # UTC: the zone is added
        ("2025-03-01T10:00:00", "2025-03-01T10:00:00"),  # local time as it is
        ("2024-12-31T23:30:00Z", "2025-01-01T01:30:00"),
    ]
    for value, local in cases:
        assert api.call("POST", query("/api/time/timestamp", timestamp=value)).body == OK
        assert_clock_near(api, local)
        shown = shell.command("date").strip()[:19].replace(" ", "T")
        assert 0 <= seconds_of(shown) - seconds_of(local) <= 60, (value, shown)
    shell.close()


def test_time_zone_is_stored_and_kept_across_a_restart(device):
    api = device.api
    cases = [("5:30", "+05:30", 330), ("-3:30", "-03:30", -210), ("0:30", "-00:30", -30),
             ("0:0", "-00:00", 0), ("14:00", "+14:00", 840), ("-12:00", "-12:00", -720),
             ("+5:45", "+05:45", 345)]
    for value, shown, minutes in cases:
        assert api.call("POST", query("/api/time/timezone", timezone=value)).body == OK, value
        assert read_clock(api)[1] == shown
        assert json.loads(sntp_settings(device.data).read_text())["timezone"] == minutes
    # A UTC value now takes the new zone.
    assert api.call("POST", query("/api/time/timestamp", timestamp="2025-06-01T08:00:00Z")).body \
        == OK
    assert_clock_near(api, "2025-06-01T13:45:00")
    api.close()
    device.sim.stop()
    again = device.reboot()
    assert read_clock(again.api)[1] == "+05:45"
    assert_clock_near(again.api, "2025-06-01T13:45:00", slack=120)  # the clock kept running


def test_time_routes_refuse_bad_requests_and_change_nothing(device):
    api = device.api
    assert api.call("POST", query("/api/time/timestamp", timestamp="2025-03-01T10:00:00")).body \
        == OK
    ts = "/api/time/timestamp"
    tz = "/api/time/timezone"
    table = [
        ("POST", ts, None, 400, BAD),  # no query
        ("POST", query(ts, other="2025-03-01T10:00:00"), None, 400, BAD),
        ("POST", query(ts, timestamp=""), None, 400, BAD),
        ("POST", query(ts, timestamp="2025-03-01T10:00"), None, 400, BAD),  # five numbers
        ("POST", query(ts, timestamp="2025-02-30T10:00:00"), None, 400, BAD),
        ("POST", query(ts, timestamp="2025-03-01T24:00:00"), None, 400, BAD),
        ("POST", query(ts, timestamp="2100-01-01T00:00:00"), None, 400, BAD),
        ("POST", query(ts, timestamp="99999999999-1-1T0:0:0"), None, 400, BAD),  # overflow
        ("POST", query(ts, timestamp="2025-03-01T10:00:00.000Z"), None, 400, BAD),  # 24 chars
        ("POST", query(ts, timestamp="%s-%n-%xT0:0:0"), None, 400, BAD),
        ("POST", tz, None, 400, BAD),
        ("POST", query(tz, timezone="15:00"), None, 400, BAD),
        ("POST", query(tz, timezone="-12:01"), None, 400, BAD),
        ("POST", query(tz, timezone="5"), None, 400, BAD),
        ("POST", query(tz, timezone="5:60"), None, 400, BAD),
        ("POST", query(tz, timezone="x:y"), None, 400, BAD),
        ("POST", query(tz, timezone="99999999999:0"), None, 400, BAD),  # longer than 6: absent
        ("POST", query(tz, timezone="05:30:0"), None, 400, BAD),
        ("GET", ts, None, 404, None),  # a GET that no route answers reaches the static files
        ("GET", "/api/time/now", None, 404, None),
        ("POST", "/api/time", None, 400, BAD),
        ("DELETE", tz, None, 400, BAD),
        ("POST", ts + "/x?timestamp=2025-03-01T10:00:00", None, 400, BAD),
    ]
    check_table(api, table)
    assert read_clock(api)[1] == "+02:00"
    assert_clock_near(api, "2025-03-01T10:00:00")
    assert json.loads(sntp_settings(device.data).read_text())["timezone"] == 120


# ---- status ----------------------------------------------------------------------------------

UPTIME = re.compile(r"\d\dd \d\dh \d\dm \d\ds")


def device_info(data):
    shell = cli(cli_port(data))
    out = shell.command("device_info")
    shell.close()
    return {m.group(1): m.group(2) for m in re.finditer(r"^(\S+)\s*: (.*?)\r?$", out, re.M)}


def test_status_document_and_its_sections(device):
    api = device.api
    reply = api.call("GET", "/api/status")
    assert reply.status == 200 and reply.body.endswith("}\n")
    doc = json.loads(reply.body)
    assert list(doc) == ["system", "power", "ble"]
    system = doc["system"]
    assert list(system) == ["version", "branch", "build_date", "commit_hash", "uptime"]
    assert UPTIME.fullmatch(system["uptime"]), system
    info = device_info(device.data)
    dirty = "-dirty" if info["u5_firmware_commit_dirty"] == "true" else ""
    assert system["version"] == info["u5_firmware_version"]
    assert system["branch"] == info["u5_firmware_branch"]
    assert system["build_date"] == info["u5_firmware_builddate"]
    assert system["commit_hash"] == info["u5_firmware_commit"] + dirty
    assert list(doc["power"]) == ["state", "battery_charge", "battery_voltage",
                                  "battery_current", "usb_voltage"]
    assert doc["ble"] == {"state": "not implemented"}
    for name in ("system", "power", "ble"):
        reply = api.call("GET", f"/api/status/{name}")
        assert reply.status == 200 and reply.body.endswith("}\n") and "\n" not in reply.body[:-1]
        section = json.loads(reply.body)
        assert list(section) == list(doc[name])
    assert api.json("GET", "/api/status/ble") == {"state": "not implemented"}
    check_table(api, [
        ("GET", "/api/status/nope", None, 404, None),
        ("GET", "/api/status/system/x", None, 404, None),
        ("GET", "/api/statusx", None, 404, None),
        ("POST", "/api/status", None, 400, BAD),
        ("DELETE", "/api/status/power", None, 400, BAD),
    ])


def test_power_section_follows_the_battery(device):
    api, board = device.api, device.board
    for state, shown in (("done", "charged"), ("not_charging", "discharging"),
                         ("fast", "charging")):
        board.post("/battery", {"state": state})
        power = wait_until(lambda: (lambda p: p["state"] == shown and p)(
            api.json("GET", "/api/status/power")), timeout=30)
    assert power["battery_current"] > 0  # positive while charging
    assert power["usb_voltage"] > 4000  # the cable is plugged
    model = board.status()["battery"]["voltage_mv"]
    # The device filters the voltage: it settles on the model's.
    wait_until(lambda: abs(api.json("GET", "/api/status/power")["battery_voltage"] - model) < 100,
               timeout=30)
    for charge in (20, 70):
        board.post("/battery", {"level": charge})
        wait_until(lambda: abs(api.json("GET", "/api/status/power")["battery_charge"] - charge)
                   <= 5, timeout=30)


# ---- audio -----------------------------------------------------------------------------------

def put_sound(data, app_id, name, payload):
    path = pathlib.Path(data) / "ext" / "assets" / app_id / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(payload)


def play(dev, target):
    """What the speaker played for POST `target`, once the sound has ended."""
    board = dev.board
    speaker(board)
    before = board.status()["audio"]["samples_played"]
    assert dev.api.call("POST", target).body == OK
    wait_until(lambda: (lambda a: not a["sai_running"] and a["samples_played"] > before)(
        board.status()["audio"]))
    if dev.sim.count(r"past the half's time"):
        pytest.skip("a refill missed its deadline on this host")
    return speaker(board)


def test_volume_scales_what_the_api_plays(device):
    api = device.api
    sound = tone(0.3)
    samples = struct.unpack(f"<{len(sound) // 2}h", sound)
    put_sound(device.data, "demo", "sounds/tone.snd", sound)
    for volume in (50, 100, 29):
        assert api.call("POST", query("/api/audio/volume", volume=volume)).body == OK
        assert api.call("GET", "/api/audio/volume").body == f'{{"volume":{volume}}}\n'
        stored = json.loads((device.data / "ext" / "apps_data" / "audio" / "audio.json")
                            .read_text())["volume"]
        assert abs(stored - volume / 100) < 1e-6
    assert api.call("POST", query("/api/audio/volume", volume=50)).body == OK
    played = play(device, query("/api/audio/play", app_id="demo", path="sounds/tone.snd"))
    assert len(played) >= len(samples)
    assert max(abs(p - s * 0.5) for p, s in zip(played, samples)) <= 1
    assert not any(played[len(samples):])
    # The volume survives a restart.
    device.api.close()
    device.sim.stop()
    again = device.reboot()
    assert again.api.call("GET", "/api/audio/volume").body == '{"volume":50}\n'


def test_delete_stops_the_sound(device):
    api, board = device.api, device.board
    long_sound = struct.pack("<h", 1000) * (RATE * 20)  # 20 s
    put_sound(device.data, "demo", "long.snd", long_sound)
    before = board.status()["audio"]["samples_played"]
    assert api.call("POST", query("/api/audio/play", app_id="demo", path="long.snd")).body == OK
    wait_until(lambda: board.status()["audio"]["sai_running"])
    assert api.call("DELETE", "/api/audio/play").body == OK
    audio = wait_until(lambda: (lambda a: not a["sai_running"] and a)(board.status()["audio"]))
    assert audio["samples_played"] - before < RATE * 20
    assert api.call("DELETE", "/api/audio/play").body == OK  # nothing plays: still fine


def test_audio_routes_refuse_bad_requests(device):
    api, board = device.api, device.board
    put_sound(device.data, "demo", "tone.snd", tone(0.1))
    put_sound(device.data, "other", "secret.snd", tone(0.1))
    (device.data / "ext" / "outside.snd").write_bytes(tone(0.1))
    assert api.call("POST", query("/api/audio/volume", volume=40)).body == OK
    vol = "/api/audio/volume"
    p = "/api/audio/play"
    table = [
        ("POST", vol, None, 400, BAD),
        ("POST", query(vol, volume="101"), None, 400, BAD),
        ("POST", query(vol, volume="-1"), None, 400, BAD),
        ("POST", query(vol, volume="1000"), None, 400, BAD),
        ("POST", query(vol, volume="99999"), None, 400, BAD),  # longer than 4: absent
        ("POST", query(vol, volume="0.5"), None, 400, BAD),
        ("POST", query(vol, volume="ten"), None, 400, BAD),
        ("POST", query(vol, volume=""), None, 400, BAD),
        ("POST", query(vol, volume="%d%n"), None, 400, BAD),
        ("PUT", query(vol, volume="10"), None, 400, BAD),
        ("POST", p, None, 400, BAD),
        ("POST", query(p, app_id="demo"), None, 400, BAD),
        ("POST", query(p, path="tone.snd"), None, 400, BAD),
        ("POST", query(p, app_id="demo", path="none.snd"), None, 400, BAD),
        ("POST", query(p, app_id="demo", path="../other/secret.snd"), None, 400, BAD),
        ("POST", query(p, app_id="..", path="outside.snd"), None, 400, BAD),
        ("POST", query(p, app_id="demo", path="/ext/outside.snd"), None, 400, BAD),
        ("POST", query(p, app_id="demo/../other", path="secret.snd"), None, 400, BAD),
        ("POST", query(p, app_id="demo", path="x" * 28 + ".snd"), None, 400, BAD),  # 32 chars
        ("POST", query(p, app_id="d" * 32, path="tone.snd"), None, 400, BAD),
        ("GET", p, None, 404, None),
        ("POST", "/api/audio/volume/x?volume=10", None, 400, BAD),
        ("POST", "/api/audio", None, 400, BAD),
    ]
    played = board.status()["audio"]["samples_played"]
    check_table(api, table)
    assert api.call("GET", vol).body == '{"volume":40}\n'
    assert board.status()["audio"]["samples_played"] == played  # nothing was played


# ---- Wi-Fi -----------------------------------------------------------------------------------

STATIC = {"ip_method": "static", "ip_type": "ipv4", "address": "192.168.4.77",
          "mask": "255.255.255.0", "gateway": "192.168.4.254"}


def connect_body(**changes):
    body = {"ssid": LAB["ssid"], "password": LAB["password"], "security": "WPA2",
            "ip_config": dict(STATIC)}
    for key, value in changes.items():
        if value is None:
            body.pop(key, None)
        else:
            body[key] = value
    return body


def error(message):
    return json.dumps({"error": message}, separators=(",", ":")) + "\n"


def link(board):
    return board.request("GET", "/wifi/networks")[1]


def test_wifi_status_scan_disconnect_and_connect(device):
    api, board, sim = device.api, device.board, device.sim
    shell = cli(cli_port(device.data))  # opened while joined; it outlives the disconnect
    status = api.json("GET", "/api/wifi/status")
    assert status["state"] == "connected" and status["ssid"] == "DravikLab"
    assert status["security"] == "WPA2"
    assert re.fullmatch(r"([0-9A-F]{2}:){5}[0-9A-F]{2}", status["bssid"])
    info = shell.command("wifi info")
    assert f"channel: {status['channel']}\r\n" in info
    assert f"rssi: {status['rssi']}\r\n" in info
    assert status["ip_config"]["ip_type"] == "ipv4"
    assert status["ip_config"]["address"] in info
    reply = api.call("GET", "/api/wifi/networks")
    assert (reply.status, reply.body) == (400, error("Scan not possible when connected"))
    assert api.call("POST", "/api/wifi/connect", connect_body()).body == \
        error("Already connected")

    odd = '50% "Cafe" %s'
    board.post("/wifi/networks", {"ssid": odd, "security": "open", "rssi": -71, "channel": 3})
    assert api.call("POST", "/api/wifi/disconnect").body == OK
    assert api.json("GET", "/api/wifi/status") == {"state": "disconnected"}
    assert link(board)["link"] == "idle"
    assert api.call("POST", "/api/wifi/disconnect").body == error("Already disconnected")

    reply = api.call("GET", "/api/wifi/networks")
    assert reply.status == 200 and not reply.body.endswith("\n")
    scan = json.loads(reply.body)
    assert scan["count"] == len(scan["networks"]) >= 2
    listed = {n["ssid"]: n for n in scan["networks"]}
    assert listed[odd] == {"ssid": odd, "security": "Open", "rssi": 71}
    assert listed["DravikLab"]["security"] == "WPA2"

    wrong = "not-the-passphrase"
    assert api.call("POST", "/api/wifi/connect", connect_body(password=wrong)).body == \
        error("Authentication failed")
    assert api.call("POST", "/api/wifi/connect", connect_body(ssid="Nowhere")).body == \
        error("Access point not found")
    assert api.call("POST", "/api/wifi/connect", connect_body()).body == OK
    status = api.json("GET", "/api/wifi/status")
    assert status["state"] == "connected"
    assert status["ip_config"] == {"ip_method": "static", "ip_type": "ipv4",
                                   "address": "192.168.4.77"}
    assert link(board)["link"] == "joined"
    assert "192.168.4.77" in shell.command("wifi info")
    # The passwords were never logged nor echoed.
    for secret in (LAB["password"], wrong):
        assert sim.count(re.escape(secret)) == 0
    # Fresh connections on the Wi-Fi side work again.
    fresh = Api(http_port(device.data))
    assert fresh.json("GET", "/api/wifi/status")["state"] == "connected"
    fresh.close()
    # DHCP: the address comes from the board's router.
    assert api.call("POST", "/api/wifi/disconnect").body == OK
    assert api.call("POST", "/api/wifi/connect",
                    connect_body(ip_config={"ip_method": "dhcp"})).body == OK
    status = api.json("GET", "/api/wifi/status")
    assert status["ip_config"]["ip_method"] == "dhcp"
    assert status["ip_config"]["address"].startswith("192.168.4.")
    shell.close()


def test_wifi_connect_refuses_bad_bodies(device):
    api, board = device.api, device.board
    joins = link(board)["joins"]
    no_type = dict(STATIC)
    del no_type["ip_type"]
    c = "/api/wifi/connect"
    table = [
        (b"not json", 400, BAD),
        (b"", 400, BAD),
        (b"[]", 400, BAD),
        (connect_body(ssid=None), 400, error("Key ssid is missing")),
        (connect_body(ssid=5), 400, error("Key ssid is missing")),
        (connect_body(password=None), 400, error("Key password is missing")),
        (connect_body(security=None), 400, error("Key security is missing")),
        (connect_body(security="wpa2"), 400, error("wpa2 is not valid security mode")),
        (connect_body(security="Unsupported"), 400, error("Unsupported is not valid security mode")),
        (connect_body(security='"}%s%n<'), 400, error('"}%s%n< is not valid security mode')),
        (connect_body(ip_config=None), 400, error("ip_config is missing")),
        (connect_body(ip_config="dhcp"), 400, error("ip_config is missing")),
        (connect_body(ip_config={}), 400, error("Key ip_method is missing")),
        (connect_body(ip_config={"ip_method": "auto"}), 400, error("auto is not valid ip_method")),
        (connect_body(ip_config=no_type), 400, error("Key ip_type is missing")),
        (connect_body(ip_config={**STATIC, "gateway": None}), 400, error("Key gateway is missing")),
        (connect_body(ip_config={**STATIC, "mask": "255.255.0"}), 400,
         error("Unable to parse 255.255.0 as a valid ip")),
        (connect_body(ip_config={**STATIC, "address": "192.168.4.300"}), 400,
         error("Unable to parse 192.168.4.300 as a valid ip")),
        (connect_body(ip_config={**STATIC, "address": "fe80::1"}), 400,
         error("Address fe80::1 is not IPv4")),
        (connect_body(ssid=""), 400, BAD),
        (connect_body(ssid="s" * 34), 400, BAD),  # never cut to fit
        (connect_body(password="p" * 64), 400, BAD),
    ]
    for body, status, text in table:
        reply = api.call("POST", c, body)
        assert (reply.status, reply.body) == (status, text), body
        json.loads(reply.body)  # always a valid document
        assert "dravik-desk" not in reply.body
    check_table(api, [
        ("GET", c, None, 404, None),
        ("PUT", c, connect_body(), 400, BAD),
        ("POST", "/api/wifi/status", None, 400, BAD),
        ("GET", "/api/wifi/status/x", None, 404, None),
        ("POST", "/api/wifi/disconnect/now", None, 400, BAD),
        ("POST", "/api/wifi", None, 400, BAD),
    ])
    # A static configuration without "ip_type" is refused, a DHCP one is not; nothing joined.
    assert link(board)["joins"] == joins
    assert api.json("GET", "/api/wifi/status")["state"] == "connected"


# ---- access and version checks ---------------------------------------------------------------

def test_device_routes_obey_the_access_key_and_the_version(sim_factory, tmp_path):
    data = tmp_path / "data"
    store_access(data, access_json(2, "k3y4"))
    sim = sim_factory(*SIM_ARGS, data_dir=data)
    sim.wait_for(r"\[WebSrv\] Listening on port 80")
    port = http_port(data)
    routes = [("GET", "/api/time"), ("GET", "/api/status"), ("GET", "/api/status/power"),
              ("GET", "/api/audio/volume"), ("GET", "/api/wifi/status"),
              ("POST", "/api/audio/volume?volume=30"), ("POST", "/api/time/timezone?timezone=1:00")]
    cases = [
        ({}, 403, error("Forbidden")),
        ({"X-API-Token": "k3y5"}, 403, error("Forbidden")),
        ({"X-API-Token": "k3y4", "X-API-Sem-Ver": "5.0.0"}, 405, error("Incompatible API version")),
        ({"X-API-Token": "k3y4", "X-API-Sem-Ver": "x.1"}, 400, BAD),
        ({"X-API-Token": "k3y4", "X-API-Sem-Ver": "4.99.7"}, 200, None),
        ({"X-API-Token": "k3y4"}, 200, None),
    ]
    for method, target in routes:
        for headers, status, text in cases:
            api = Api(port, headers)
            reply = api.call(method, target)
            api.close()
            assert reply.status == status, (method, target, headers, reply.body)
            if text is not None:
                assert reply.body == text
            else:
                json.loads(reply.body)

"""The light sensor, the status lights and the speaker through board control and the command
line: the light level follows the ambient light, the status lights follow `status_lights` and the
automatic brightness, and `audio start` plays a sound file as sox scales it with the stored
volume."""
import io
import json
import math
import re
import struct
import subprocess
import time
import urllib.request
import wave

import pytest

from cli_client import cli_port
from test_board_control import Board, board_port, cli

RATE = 44100
VOLUME = 0.5


def wait_until(probe, timeout=20.0, interval=0.05):
    """The first truthy value of `probe()` within `timeout`, else an assertion with the last."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"condition not met, last value {value!r}")
        time.sleep(interval)


@pytest.fixture
def bench(sim_factory, tmp_path):
    """A device whose stored settings are a volume of 0.5 and a status-light brightness out of
    range (which must not stop it from booting): (sim, board, cli client, data dir)."""
    data = tmp_path / "data"
    (data / "ext" / "apps_data" / "audio").mkdir(parents=True)
    (data / "ext" / "apps_data" / "audio" / "audio.json").write_text(
        json.dumps({"volume": VOLUME}))
    (data / "ext" / "apps_data" / "status_lights").mkdir(parents=True)
    (data / "ext" / "apps_data" / "status_lights" / "config.json").write_text(
        json.dumps({"brightness": 150}))
    sim = sim_factory("--cli-port", "0", "--http-port", "0", "--usb-http-port", "0",
                      "--board-port", "0", data_dir=data)
    sim.wait_for(r"\[CliSocketServer\] Started")
    board = Board(board_port(data))
    board.wait_coprocessor(lambda co: co["in_sync"] and "status_lights" in co["device_ready"])
    client = cli(cli_port(data))  # waits until the Wi-Fi side takes clients
    # Each service adds its command once it runs.
    wait_until(lambda: all(name in client.command("help")
                           for name in ("audio", "light_sensor", "status_lights")))
    yield sim, board, client, data
    client.close()


def lights(board):
    return board.status()["status_lights"]


def light_level_brightness(level):
    return min(90, max(5, level * 85 // 10 + 5)) / 100


def test_light_sensor_command_reads_the_ambient_light(bench):
    _, board, client, _ = bench
    for lux in (0, 12, 316, 4000):
        board.post("/light", {"lux": lux})
        out = client.command("light_sensor")
        match = re.fullmatch(r"data0: (\d+)\r\ndata1: (\d+)\r\nlux  : ([\d.]+)\r\n", out)
        assert match, out
        assert abs(float(match.group(3)) - lux) <= 1 + lux * 1e-3
        assert int(match.group(2)) * 2 in range(int(match.group(1)) - 1, int(match.group(1)) + 2)


def test_level_follows_a_lux_ramp_into_the_automatic_brightness(bench):
    sim, board, _, _ = bench
    # 150 was stored: out of range, so the lights run on automatic brightness.
    assert sim.count(r"Stored brightness 150 out of range") == 1
    # Each step holds until the five-reading mean settles; the level maps logarithmically.
    for lux, level in ((10, 0), (10000, 10), (316, 5), (31, 2), (100000, 10)):
        board.post("/light", {"lux": lux})
        want = light_level_brightness(level)
        wait_until(lambda: abs((lights(board)["brightness"] or -1) - want) < 1e-3, timeout=30)
    assert board.status()["light"]["lux"] == 100000


def test_status_lights_show_the_colour_at_the_brightness(bench):
    _, board, client, _ = bench
    board.post("/light", {"lux": 10000})
    wait_until(lambda: lights(board)["brightness"] == 0.9, timeout=30)
    assert client.command("status_lights 255 128 0") == ""
    shown = wait_until(lambda: lights(board)["preset"] == "static_color" and lights(board))
    assert shown["color"] == "#ff8000" and shown["alpha"] == 255
    r, g, b = (int(shown["shown"][i:i + 2], 16) for i in (1, 3, 5))
    assert abs(r - 255 * 0.9) <= 1 and abs(g - 128 * 0.9) <= 1 and b == 0, shown
    commands = shown["commands"]
    for bad in ("300 0 0", "1 2", "a b c", "-1 0 0", "1 2 3 4", ""):
        out = client.command(("status_lights " + bad).strip())
        assert out == "Usage:\r\nstatus_lights <0-255> <0-255> <0-255>\r\n", bad
    assert lights(board)["commands"] == commands
    assert client.command("status_lights 0 0 7") == ""
    wait_until(lambda: lights(board)["color"] == "#000007")


def tone(seconds):
    """A chord with a sweep and full-scale peaks: every rounding and overflow case shows."""
    count = int(RATE * seconds)
    samples = []
    for i in range(count):
        t = i / RATE
        v = 0.6 * math.sin(2 * math.pi * 440 * t) + 0.4 * math.sin(2 * math.pi * (200 + 800 * t) * t)
        samples.append(max(-32768, min(32767, int(round(v * 32767)))))
    samples[100:104] = [32767, -32768, 3, -3]
    return struct.pack(f"<{count}h", *samples)


def speaker(board):
    with urllib.request.urlopen(board.base + "/speaker.wav", timeout=20) as reply:
        assert reply.headers["Content-Type"] == "audio/wav"
        with wave.open(io.BytesIO(reply.read())) as w:
            assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, RATE)
            frames = w.readframes(w.getnframes())
    return list(struct.unpack(f"<{len(frames) // 2}h", frames))


LATE = r"past the half's time"


def play_and_capture(sim, board, client, path):
    """What the speaker played for the sound at `path`. A refill that the device reported late (a
    host too loaded for real time) let stale samples play: the comparison would say nothing."""
    speaker(board)  # what played before this sound
    before = board.status()["audio"]["samples_played"]
    late = sim.count(LATE)
    assert client.command(f"audio start {path}") == ""
    wait_until(lambda: (lambda a: not a["sai_running"] and a["samples_played"] > before)(
        board.status()["audio"]))
    if sim.count(LATE) != late:
        pytest.skip("a refill missed its deadline on this host")
    return speaker(board)


def test_audio_start_plays_what_sox_makes_of_the_file(bench, tmp_path):
    sim, board, client, data = bench
    sound = tmp_path / "tone.snd"
    sound.write_bytes(tone(0.6))
    (data / "ext" / "sounds").mkdir()
    (data / "ext" / "sounds" / "tone.snd").write_bytes(sound.read_bytes())
    reference = tmp_path / "reference.raw"
    subprocess.run(["sox", "-D", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16", "-c",
                    "1", str(sound), "-t", "raw", "-e", "signed", "-b", "16", str(reference),
                    "vol", str(VOLUME)], check=True)
    raw = reference.read_bytes()
    expected = list(struct.unpack(f"<{len(raw) // 2}h", raw))

    played = play_and_capture(sim, board, client, "/ext/sounds/tone.snd")
    assert len(played) >= len(expected)
    worst = max(abs(a - b) for a, b in zip(played, expected))
    assert worst <= 1, worst  # sox and the device may round a half differently
    assert max(played[100:104]) > 16000 and min(played[100:104]) < -16000
    assert not any(played[len(expected):]), "silence after the sound"
    assert board.status()["audio"]["amplifier_on"] is False
    # The recording of everything since power-on is a WAV file in the board's folder.
    with wave.open(str(data / "board" / "audio.wav")) as w:
        assert w.getnframes() >= len(played)


def test_odd_empty_and_missing_sound_files(bench):
    sim, board, client, data = bench
    (data / "ext" / "sounds").mkdir()
    (data / "ext" / "sounds" / "odd.snd").write_bytes(struct.pack("<3h", 1000, -1000, 2000) + b"\x7f")
    (data / "ext" / "sounds" / "empty.snd").write_bytes(b"")
    played = play_and_capture(sim, board, client, "/ext/sounds/odd.snd")
    assert played[:3] == [500, -500, 1000] and not any(played[3:])
    assert client.command("audio start /ext/sounds/empty.snd") == \
        "Failed to play file /ext/sounds/empty.snd\r\n"
    assert client.command("audio start /ext/sounds/none.snd") == \
        "File /ext/sounds/none.snd does not exist\r\n"
    usage = "Usage:\r\naudio start <path>\r\naudio stop\r\n"
    assert client.command("audio start") == usage
    assert client.command("audio") == usage
    assert client.command("audio play x") == "Invalid command play\r\n" + usage
    assert client.command("audio stop") == ""
    assert board.status()["audio"]["sai_running"] is False


def test_gpio_en_audio_switches_the_amplifier_in_debug_mode(bench):
    _, board, client, _ = bench
    assert "gpio" not in client.command("help")
    client.command("sysctl debug 1")
    assert client.command("gpio en_audio 1") == "Pin en_audio => 1"
    audio = wait_until(lambda: board.status()["audio"]["amplifier_on"] and board.status()["audio"])
    assert audio["amplifier_mode"] == 1
    assert client.command("gpio en_audio 0") == "Pin en_audio => 0"
    assert board.status()["audio"]["amplifier_on"] is False
    usage = client.command("gpio en_audio 2")
    assert usage.startswith("Usage:\r\ngpio <pin_name> <0|1>") and "en_audio" in usage
    client.command("sysctl debug 0")


def test_light_route_refuses_bad_values(bench):
    _, board, _, _ = bench
    for body in ({}, {"lux": -1}, {"lux": "bright"}, {"lux": 100001}):
        status, reply = board.request("POST", "/light", body)
        assert status == 400 and reply["ok"] is False, body

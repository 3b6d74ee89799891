"""The asset image (assets/apps_assets, listed in assets/manifest.json): every file has a valid
header, the size its name states, its frame count and exact length; the animations keep the
promises the applications rely on (frame counts and ranges, masks that end fully open, additive
effects that end dark, loops without a jump); the generators reproduce the committed bytes; the
applications name only files that exist; and a freshly booted device holds all of them under
/ext/apps_assets."""
import hashlib
import json
import pathlib
import re
import struct
import subprocess
import sys
import time

import pytest

from cli_client import CliClient, cli_port

ROOT = pathlib.Path(__file__).resolve().parents[2]
ASSETS = ROOT / "assets" / "apps_assets"
MANIFEST = json.loads((ROOT / "assets" / "manifest.json").read_text())
ENTRIES = {entry["path"]: entry for entry in MANIFEST["files"]}
KINDS = {".anim": "anim", ".bin": "image", ".snd": "sound"}
# Folders whose files come from elsewhere (web pages, Lottie files).
FOREIGN = ("web_server", "lottie_player")

BIN_BYTES = {0x06: 1, 0x0F: 3, 0x10: 4}  # L8, RGB888, ARGB8888
BIN_I1 = 0x07


def size_in_name(path):
    match = re.search(r"_(\d+)x(\d+)\.(anim|bin)$", path)
    return (int(match.group(1)), int(match.group(2))) if match else None


def anim(path):
    """(header fields, list of frames as bytes) of an animation of the image."""
    data = (ASSETS / path).read_bytes()
    magic, version, fps, bpp, w, h, count = struct.unpack_from("<7I", data)
    size = w * h * bpp
    frames = [data[28 + i * size:28 + (i + 1) * size] for i in range(count)]
    return {"magic": magic, "version": version, "fps": fps, "bpp": bpp, "w": w, "h": h,
            "count": count}, frames


def distance(a, b):
    """Mean absolute difference of two frames, per byte."""
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


def check_anim(path, entry, data):
    magic, version, fps, bpp, w, h, count = struct.unpack_from("<7I", data)
    assert (magic, version) == (105, 0), path
    assert 0 < fps <= 100, path
    # The back panel is grey (one byte a pixel), everything else is for the RGB matrix.
    assert bpp == (1 if (w, h) == (160, 80) else 3), path
    assert (w, h) == size_in_name(path), path
    assert (count, bpp) == (entry["frames"], entry["bytes_per_pixel"]), path
    assert len(data) == 28 + bpp * count * w * h, path


def check_image(path, entry, data):
    magic, cf, _, w, h, stride, _ = struct.unpack_from("<BBHHHHH", data)
    assert magic == 0x19, path
    expected = size_in_name(path) or (entry["width"], entry["height"])
    assert (w, h) == expected == (entry["width"], entry["height"]), path
    if cf == BIN_I1:
        assert stride == (w + 7) // 8, path
        assert len(data) == 12 + 8 + stride * h, path
    else:
        assert cf in BIN_BYTES, path
        assert stride == w * BIN_BYTES[cf], path
        assert len(data) == 12 + stride * h, path


def check_sound(path, entry, data):
    assert len(data) % 2 == 0 and len(data) > 0, path
    samples = struct.unpack(f"<{len(data) // 2}h", data)
    assert len(samples) == entry["samples"], path
    peak = max(abs(s) for s in samples)
    assert 2000 < peak < 32767, f"{path}: silent or clipped (peak {peak})"
    assert abs(samples[-1]) < 200, f"{path}: ends with a click"


def test_every_manifest_entry_is_a_valid_file():
    assert ENTRIES, "the manifest lists nothing"
    checks = {"anim": check_anim, "image": check_image, "sound": check_sound}
    total = 0
    for path, entry in ENTRIES.items():
        data = (ASSETS / path).read_bytes()
        assert len(data) == entry["size"], path
        assert entry["kind"] == KINDS[pathlib.PurePath(path).suffix], path
        assert path.split("/")[1] == {"anim": "animations", "image": "images",
                                      "sound": "sounds"}[entry["kind"]], path
        checks[entry["kind"]](path, entry, data)
        total += len(data)
    assert total == MANIFEST["total_bytes"]


def test_the_manifest_lists_every_asset_file():
    on_disk = {p.relative_to(ASSETS).as_posix() for p in ASSETS.rglob("*")
               if p.is_file() and p.suffix in KINDS
               and p.relative_to(ASSETS).parts[0] not in FOREIGN}
    assert on_disk == set(ENTRIES)


def test_generators_reproduce_the_committed_image():
    result = subprocess.run([sys.executable, str(ROOT / "assets" / "generators" /
                                                  "generate_all.py"), "--check"],
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr


# Frame counts the applications depend on: the ranges they play must exist.
REQUIRED_FRAMES = [
    # path, frames at least, exactly (None: at least)
    ("power_on/animations/front_power_on_72x16.anim", 330, None),
    ("power_on/animations/back_power_on_160x80.anim", 330, None),
    ("desktop/animations/hosizontal_mask_transition_72x16.anim", 20, 20),
    ("apps_menu/animations/apps_menu_front_13x13.anim", 68, 68),
    ("settings/animations/settings_front_13x13.anim", 68, 68),
    ("vesk/animations/start_menu_31x16.anim", 260, 260),
    ("custom/animations/start_menu_31x16.anim", 260, 260),
    ("vesk/animations/vesk_waiting_72x16.anim", 186, 186),
    ("vesk/animations/rest_waiting_72x16.anim", 186, 186),
    ("vesk/animations/finish_waiting_72x16.anim", 186, 186),
    ("vesk/animations/progress_bar_vesk_71x1.anim", 60, None),
    ("vesk/animations/progress_bar_rest_71x1.anim", 60, None),
    ("gui/animations/wave_invitation_72x16.anim", 31, None),
]


@pytest.mark.parametrize("path,least,exact", REQUIRED_FRAMES)
def test_frame_counts_cover_the_played_ranges(path, least, exact):
    header, _ = anim(path)
    assert header["count"] >= least
    if exact is not None:
        assert header["count"] == exact


def test_the_desktop_wipe_opens_fully_in_each_direction():
    _, frames = anim("desktop/animations/hosizontal_mask_transition_72x16.anim")
    for last in (9, 19):  # multiplied over the new application: it must end untouched
        assert set(frames[last]) == {255}, last
    row = 72 * 3
    left = lambda f: sum(f[:row // 2])  # noqa: E731  (first row, left half)
    right = lambda f: sum(f[row // 2:row])  # noqa: E731
    assert left(frames[4]) > right(frames[4])  # switch moved down: reveals left to right
    assert right(frames[14]) > left(frames[14])  # moved up: right to left
    assert sum(frames[0]) < sum(frames[4]) < sum(frames[8])


def test_the_oval_mask_closes_and_reopens():
    _, frames = anim("vesk/animations/transition_oval_72x16.anim")
    assert set(frames[0]) == {255} and set(frames[-1]) == {255}
    middle = len(frames) // 2
    assert set(frames[middle]) == {0}


ADDITIVE_EFFECTS = ["vesk/animations/transition_skip_72x16.anim",
                    "vesk/animations/transition_select_72x16.anim",
                    "vesk/animations/transition_select_red_72x16.anim",
                    "vesk/animations/transition_select_green_72x16.anim",
                    "vesk/animations/transition_done_red_72x16.anim",
                    "vesk/animations/transition_done_green_72x16.anim",
                    "vesk/animations/transition_pause_72x16.anim",
                    "custom/animations/transition_select_72x16.anim",
                    "gui/animations/wave_invitation_72x16.anim"]


@pytest.mark.parametrize("path", ADDITIVE_EFFECTS)
def test_additive_effects_end_dark(path):
    _, frames = anim(path)
    assert set(frames[-1]) == {0}, "the last frame would stay added over the screen"
    assert max(max(f) for f in frames) > 100, "the effect shows nothing"


@pytest.mark.parametrize("path", ["vesk/animations/transition_skip_72x16.anim",
                                  "vesk/animations/transition_select_72x16.anim",
                                  "vesk/animations/transition_select_red_72x16.anim",
                                  "vesk/animations/transition_done_green_72x16.anim"])
def test_scene_change_masks_cover_the_whole_screen_once(path):
    # The scene underneath changes while the mask covers it: some frame is white all over.
    _, frames = anim(path)
    assert any(set(f) == {255} for f in frames)


def test_soft_off_ends_black():
    _, frames = anim("soft_off/animations/turn_off_72x16.anim")
    assert set(frames[-1]) == {0}
    assert max(frames[len(frames) // 2]) > 100


# Loops: (path, first, last) — going from the last frame back to the first must be no bigger a
# step than the biggest step inside the loop.
LOOPS = [
    ("power_on/animations/front_power_on_72x16.anim", 90, 329),
    ("power_on/animations/back_power_on_160x80.anim", 90, 329),
    ("vesk/animations/vesk_waiting_72x16.anim", 0, 179),
    ("vesk/animations/rest_waiting_72x16.anim", 0, 179),
    ("vesk/animations/finish_waiting_72x16.anim", 0, 179),
    ("vesk/animations/vesk_label_40x14.anim", 0, 59),
    ("vesk/animations/rest_label_70x14.anim", 0, 59),
    ("custom/animations/keepout_label_72x16.anim", 0, 59),
    ("vesk/animations/start_menu_31x16.anim", 0, 119),
    ("vesk/animations/start_menu_31x16.anim", 130, 249),
]


@pytest.mark.parametrize("path,first,last", LOOPS)
def test_loops_have_no_jump_at_the_seam(path, first, last):
    _, frames = anim(path)
    steps = [distance(frames[i], frames[i + 1]) for i in range(first, last)]
    assert distance(frames[last], frames[first]) <= max(steps) + 1e-9


def test_menu_moves_end_where_the_next_item_rests():
    _, frames = anim("vesk/animations/start_menu_31x16.anim")
    assert distance(frames[129], frames[130]) < 3
    assert distance(frames[259], frames[0]) < 3
    assert distance(frames[0], frames[130]) > 10  # the two items differ


ASSET_LITERAL = re.compile(r'"/ext/apps_assets/([A-Za-z0-9_/.]+\.(?:anim|bin|snd))"')


def test_applications_name_only_existing_assets():
    named = set()
    for folder in ("applications", "firmware_applications", "lib"):
        for source in (ROOT / folder).rglob("*"):
            if source.suffix not in (".c", ".cpp", ".h") or "tests" in source.parts:
                continue
            named.update(ASSET_LITERAL.findall(source.read_text(errors="replace")))
    missing = sorted(p for p in named if not (ASSETS / p).is_file())
    assert not missing, missing


def test_booted_device_holds_the_asset_image(sim_factory, tmp_path):
    sim = sim_factory("--cli-port", "0", "--http-port", "0", "--usb-http-port", "0",
                      "--board-port", "0")
    sim.wait_for(r"\[CliSocketServer\] Started")
    client = CliClient(cli_port(tmp_path / "data"))
    client.greeting()
    # The command joins the registry once the storage service and the registry both exist.
    deadline = time.monotonic() + 20
    while "Usage:" not in client.command("storage") and time.monotonic() < deadline:
        time.sleep(0.05)
    listing = client.command("storage tree /ext/apps_assets", timeout=60)
    files = dict(re.findall(r"\t\[F\] /ext/apps_assets/(\S+) (\d+)b\r\n", listing))
    for path, entry in ENTRIES.items():
        assert path in files, path
        assert int(files[path]) == entry["size"], path
    # Read back through the device's file layer: one file of each kind, the largest animation.
    largest = max((e for e in ENTRIES.values() if e["kind"] == "anim"), key=lambda e: e["size"])
    picks = [largest["path"], "vesk/images/rest_done_72x16.bin",
             "vesk/sounds/session_completed.snd"]
    for path in picks:
        expected = hashlib.md5((ASSETS / path).read_bytes()).hexdigest()
        assert client.command(f"storage md5 /ext/apps_assets/{path}", timeout=60) == \
            expected + "\r\n", path
    assert sim.proc.poll() is None

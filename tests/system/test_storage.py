"""Storage from the outside: the `storage` command over the command line's TCP port, the
volume folders of the data folder, the factory asset image and a size-limited volume."""
import hashlib
import pathlib
import re
import time

from cli_client import CliClient, cli_port

ROOT = pathlib.Path(__file__).resolve().parents[2]


def boot(sim_factory, tmp_path, *args):
    sim = sim_factory("--cli-port", "0", "--http-port", "0", "--usb-http-port", "0",
                      "--board-port", "0", *args)
    sim.wait_for(r"\[CliSocketServer\] Started")
    # The Wi-Fi and network-time services write their settings files at start: let them finish
    # before the volume's free space is measured.
    sim.wait_for(r"\[WifiSrv\] Connection success")
    sim.wait_for(r"\[SntpSvc\] Service started")
    client = CliClient(cli_port(tmp_path / "data"))
    client.greeting()
    # The command joins the registry once the storage service and the registry both exist.
    deadline = time.monotonic() + 20
    while "Usage:" not in client.command("storage") and time.monotonic() < deadline:
        time.sleep(0.05)
    return sim, client


def test_storage_command_over_tcp(sim_factory, tmp_path):
    sim, client = boot(sim_factory, tmp_path)
    ext = tmp_path / "data" / "ext"
    out = client.command("storage")
    assert out.startswith("Usage:\r\nstorage <cmd> <path> <args>\r\n"
                          "The path must start with /bkp or /ext\r\nCmd list:\r\n"), out
    assert "\tlist\t\t - list files and dirs\r\n" in out

    assert client.command("storage list /") == "\t[D] bkp\r\n\t[D] ext\r\n"
    assert client.command("storage mkdir /ext/notes") == ""
    assert (ext / "notes").is_dir()
    assert client.command("storage mkdir /ext/notes") == "Storage error: file/dir already exist\r\n"

    # write_chunk: the byte count, then the bytes.
    payload = b"first line\r\nsecond \x00\xff binary"
    client.send(f"storage write_chunk /ext/notes/a.bin {len(payload)}\r")
    client.read_until(b"Ready\r\n")
    client.send(payload)
    client.read_until(b"\r\n>: ")
    assert (ext / "notes" / "a.bin").read_bytes() == payload

    # write: typed text, echoed, ended by Ctrl+C.
    client.send("storage write /ext/notes/typed.txt\r")
    client.read_until(b"exit by Ctrl+C.\r\n")
    client.send(b"hello\x03")
    client.read_until(b"hello")
    client.read_until(b"\r\n>: ")
    assert (ext / "notes" / "typed.txt").read_bytes() == b"hello"

    out = client.command("storage read /ext/notes/typed.txt")
    assert out == "Size: 5\r\nhello\r\n", out
    listing = client.command("storage list /ext/notes")
    assert f"\t[F] a.bin {len(payload)}b\r\n" in listing
    assert "\t[F] typed.txt 5b\r\n" in listing
    assert (client.command("storage md5 /ext/notes/a.bin") ==
            hashlib.md5(payload).hexdigest() + "\r\n")
    assert client.command("storage stat /ext/notes") == "Directory\r\n"
    assert re.fullmatch(r"Storage, read-only, 262144KiB total, \d+KiB free\r\n",
                        client.command("storage stat /bkp"))

    info = client.command("storage info /ext")
    assert re.fullmatch(r"Label: Tarvo SD\r\nType: EXFAT\r\nTotal: \d+KiB\r\nFree: \d+KiB\r\n"
                        r"Used: \d+KiB\r\nID: 15DV SIMMC v1\.0\r\nSN: [0-9a-f]+ 06/2025\r\n",
                        info), info

    # Removal: a folder only when empty.
    assert client.command("storage remove /ext/notes") == "Storage error: access denied\r\n"
    assert client.command("storage remove /ext/notes/a.bin") == ""
    assert client.command("storage remove /ext/notes/typed.txt") == ""
    assert client.command("storage remove /ext/notes") == ""
    assert not (ext / "notes").exists()
    assert client.command("storage list /ext/notes") == "Storage error: file/dir not exist\r\n"

    # Nothing outside the volume is reachable, whatever the path says.
    outside = tmp_path / "outside.txt"
    outside.write_text("secret")
    (ext / "escape").symlink_to(tmp_path)
    for path in ("/ext/../outside.txt", "/ext/escape/outside.txt", str(outside)):
        out = client.command(f"storage read {path}")
        assert out.startswith("Storage error: "), (path, out)
        assert client.command(f"storage remove {path}").startswith("Storage error: ")
    assert outside.read_text() == "secret"

    # Format asks; "n" keeps everything.
    (ext / "keep.txt").write_text("keep")
    client.send("storage format /ext\r")
    client.read_until(b"Are you sure (y/n)?\r\n")
    client.send(b"n")
    client.read_until(b"Cancelled.\r\n")
    client.read_until(b"\r\n>: ")
    assert (ext / "keep.txt").read_text() == "keep"
    assert sim.proc.poll() is None


def test_first_boot_seeds_the_asset_image(sim_factory, tmp_path):
    sim, client = boot(sim_factory, tmp_path)
    image = ROOT / "assets" / "apps_assets"
    apps = sorted(p.name for p in image.iterdir() if p.is_dir())
    assert apps, "the asset image has no applications"
    listing = client.command("storage list /ext/apps_assets")
    for app in apps:
        assert f"\t[D] {app}\r\n" in listing, listing
    for sub in ("animations", "images", "sounds"):
        assert (tmp_path / "data" / "ext" / "apps_assets" / apps[0] / sub).is_dir()
    # Placeholders of the image do not reach the device.
    assert not list((tmp_path / "data" / "ext").rglob(".keep"))
    # A later boot does not bring back what the user removed.
    assert client.command(f"storage remove /ext/apps_assets/{apps[0]}/sounds") == ""
    sim.stop()
    sim, client = boot(sim_factory, tmp_path)
    assert not (tmp_path / "data" / "ext" / "apps_assets" / apps[0] / "sounds").exists()


CLUSTER = 4096


def image_footprint_kib():
    """What the factory asset image takes on the volume, in KiB: each folder one cluster, each
    file its size in whole clusters (placeholders are not copied)."""
    used = CLUSTER  # the apps_assets folder
    for path in (ROOT / "assets" / "apps_assets").rglob("*"):
        if path.is_dir():
            used += CLUSTER
        elif path.name != ".keep":
            used += -(-path.stat().st_size // CLUSTER) * CLUSTER
    return used // 1024


def test_size_limited_volume_fills_up(sim_factory, tmp_path):
    # A medium whose volume has 1 MiB beyond the asset image and arrives with a file that
    # leaves 424 KiB of that free (the folders and settings files take their share too).
    image_kib = image_footprint_kib()
    total_mib = -(-image_kib // 1024) + 1
    total_kib = total_mib * 1024
    big_kib = total_kib - image_kib - 424
    ext = tmp_path / "data" / "ext"
    ext.mkdir(parents=True)
    big = bytes(range(256)) * (big_kib * 4)
    (ext / "big.bin").write_bytes(big)
    sim, client = boot(sim_factory, tmp_path, "--ext-size-mb", str(total_mib))
    stat = client.command("storage stat /ext")
    assert re.fullmatch(rf"Storage, {total_kib}KiB total, \d+KiB free\r\n", stat), stat
    free_before = int(re.search(r"(\d+)KiB free", stat).group(1))
    assert 100 < free_before < total_kib - image_kib - big_kib, stat

    # The copy takes what fits, as a full FAT volume does.
    client.command("storage copy /ext/big.bin /ext/copy.bin", timeout=30)
    copied = (ext / "copy.bin").read_bytes()
    assert 0 < len(copied) < len(big)
    assert copied == big[:len(copied)]
    assert int(re.search(r"(\d+)KiB free", client.command("storage stat /ext")).group(1)) < 4
    assert client.command("storage mkdir /ext/more") == "Storage error: access denied\r\n"

    # A chunk that does not fit: the command stops at the short write.
    client.send("storage write_chunk /ext/copy.bin 5000\r")
    client.read_until(b"Ready\r\n")
    client.send(b"y" * 5000)
    out = client.read_until(b"\r\n>: ").decode()
    assert "Storage error: " in out, out
    assert (ext / "copy.bin").stat().st_size < len(copied) + 5000
    # The bytes the command did not take reached the shell's line: clear it.
    client.send(b"\x03")
    client.read_until(b"^C\r\n>: ")

    # Space comes back when files go.
    assert client.command("storage remove /ext/copy.bin") == ""
    free = int(re.search(r"(\d+)KiB free", client.command("storage stat /ext")).group(1))
    assert free == free_before
    assert sim.proc.poll() is None


def test_backup_volume_unlock_through_sysctl(sim_factory, tmp_path):
    """The backup volume is read-only after start; `sysctl storage_bkp_unlock` (a Debug-only
    setting) makes it writable and read-only again."""
    sim, client = boot(sim_factory, tmp_path)
    bkp = tmp_path / "data" / "bkp"
    general = ("Usage:\r\nsysctl <cmd>\r\nCmd list:\r\n"
               "\tdebug - enables or disables debug mode\r\n")
    denied = "Storage error: access denied\r\n"
    assert client.command("storage mkdir /bkp/a") == denied
    # Without the Debug flag the setting does not exist.
    assert client.command("sysctl storage_bkp_unlock 1") == general
    assert client.command("storage mkdir /bkp/a") == denied

    assert client.command("sysctl debug 1") == "Debug enabled."
    assert client.command("sysctl") == (
        general + "\tstorage_bkp_unlock - locks or unlocks backup storage\r\n")
    assert client.command("sysctl storage_bkp_unlock yes") == (
        "sysctl storage_bkp_unlock: illegal option -- yes\r\n"
        "usage: sysctl storage_bkp_unlock <1|0>")
    assert client.command("sysctl storage_bkp_unlock 1") == "Backup storage unlocked."
    assert client.command("storage mkdir /bkp/a") == ""
    assert (bkp / "a").is_dir()
    assert client.command("sysctl storage_bkp_unlock 0") == "Backup storage locked."
    assert client.command("storage mkdir /bkp/b") == denied
    assert not (bkp / "b").exists()
    assert client.command("sysctl debug 0") == "Debug disabled."
    client.close()
    assert sim.stop() == 0

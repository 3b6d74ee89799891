"""Power-on, boot modes and power-off of the simulated device."""
import re
import signal

import pytest

from conftest import NVM_MAGIC, read_boot_record, write_boot_record


def test_normal_boot_prints_banner_and_completes(sim_factory):
    sim = sim_factory()
    banner = sim.wait_for(r"\[I\]\[Tarvo\]\s*$")
    sim.wait_for(r"Firmware version:\t\S+", start=banner)
    sim.wait_for(r"Git Commit:\t\t[0-9a-f]+ \(0\)")
    mode = sim.wait_for(r"\[I\]\[Tarvo\] Boot mode 0$")
    starting = sim.wait_for(r"\[I\]\[SvcStartup\] Starting \d+ services$")
    done = sim.wait_for(r"\[I\]\[Tarvo\] Startup complete$")
    assert banner < mode < starting < done
    assert sim.stop(signal.SIGINT) == 0
    assert "power off" in sim.stderr_text


def test_first_boot_lays_out_data_folder(sim_factory, tmp_path):
    sim = sim_factory()
    sim.wait_for(r"Startup complete")
    data = tmp_path / "data"
    for sub in ("ext", "bkp", "board"):
        assert (data / sub).is_dir()
    record = read_boot_record(data)
    assert record == {"magic": NVM_MAGIC, "version": 1, "flags": 0, "boot_mode": 0}
    assert len((data / "board" / "uid.bin").read_bytes()) == 12
    assert sim.stop() == 0


@pytest.mark.parametrize("magic,version", [(0xDEADBEEF, 1), (NVM_MAGIC, 2)])
def test_boot_record_with_wrong_header_is_reset_before_use(sim_factory, tmp_path, magic, version):
    data = tmp_path / "data"
    # A corrupt record that also claims Update mode and Debug: none of it may be used.
    write_boot_record(data, magic=magic, version=version, flags=1, boot_mode=1)
    sim = sim_factory(data_dir=data)
    sim.wait_for(r"Boot mode 0$")
    sim.wait_for(r"Startup complete")
    assert sim.count(r"\[D\]") == 0
    assert sim.count(r"BootUpdate") == 0
    assert read_boot_record(data)["flags"] == 0
    assert sim.stop() == 0


def test_update_boot_clears_mode_runs_update_stage_and_resets(sim_factory, tmp_path):
    data = tmp_path / "data"
    write_boot_record(data, boot_mode=1)
    sim = sim_factory(data_dir=data)
    stage = sim.wait_for(r"\[BootUpdate\] No staged update")
    # No firmware thread ran before the update stage: the banner comes only after the reset.
    assert sim.count(r"Startup complete") == 0
    sim.wait_for(r"Boot mode 0$", start=stage)
    sim.wait_for(r"Startup complete", start=stage)
    assert "processor reset #1" in sim_stderr_after_stop(sim)
    assert read_boot_record(data)["boot_mode"] == 0


def sim_stderr_after_stop(sim):
    assert sim.stop() == 0
    return sim.stderr_text


def test_debug_flag_raises_log_level_at_boot(sim_factory, tmp_path):
    data = tmp_path / "data"
    write_boot_record(data, flags=1)
    sim = sim_factory(data_dir=data)
    sim.wait_for(r"Startup complete")
    assert sim.stop() == 0
    # Hardware init logs before the log port exists; the board shows those lines on stderr.
    assert re.search(r"\[D\]\[MirtHalVersion\] \x1b\[0mDevice uid [0-9a-f]{24}", sim.stderr_text)


def test_log_file_gets_the_same_bytes(sim_factory, tmp_path):
    log = tmp_path / "port6.log"
    sim = sim_factory("--log-file", str(log))
    sim.wait_for(r"Startup complete")
    assert sim.stop() == 0
    text = log.read_bytes()
    assert b"\r\n" in text and b"\x1b[0;32m[I][Tarvo]" in text


@pytest.mark.parametrize("args", [["--bogus"], ["--data"], ["--log-file="]])
def test_bad_options_are_refused(sim_factory, args):
    sim = sim_factory(*args)
    assert sim.proc.wait(timeout=10) == 2
    sim._err_reader.join(timeout=5)
    assert "usage:" in sim.stderr_text

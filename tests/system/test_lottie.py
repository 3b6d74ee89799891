"""The lottie service in the booted device: it starts once, and its sample animations are seeded
into the asset folder."""
import pathlib
import signal

SAMPLES = pathlib.Path(__file__).resolve().parents[2] / "assets" / "apps_assets" / "lottie_player"


def test_lottie_service_starts_with_its_samples(sim_factory, tmp_path):
    sim = sim_factory()
    sim.wait_for(r"\[I\]\[Lottie\] Ready$")
    sim.wait_for(r"\[I\]\[Tarvo\] Startup complete$")
    assert sim.count(r"\[Lottie\] Ready$") == 1
    seeded = tmp_path / "data" / "ext" / "apps_assets" / "lottie_player"
    names = sorted(p.name for p in SAMPLES.glob("*.json"))
    assert names, "no sample animations in the asset image"
    for name in names:
        assert (seeded / name).read_bytes() == (SAMPLES / name).read_bytes(), name
    assert sim.stop(signal.SIGINT) == 0

"""The lottie service in the booted device: it starts once, its sample animations are seeded
into the asset folder, and the "lottie" command plays a file on a display's System layer until
Ctrl+C, so that the frames the service renders reach the panel and a slot override recolours
them."""
import pathlib
import signal

from cli_client import PROMPT
from test_board_control import device  # noqa: F401
from test_display_command import front_px, picture, wait_pixels
from test_displays import displays  # noqa: F401

SAMPLES = pathlib.Path(__file__).resolve().parents[2] / "assets" / "apps_assets" / "lottie_player"
DOT = "/ext/apps_assets/lottie_player/pulse_dot_72x16.json"
USAGE = "Usage: lottie <front|back> <path> [slot override JSON]\r\n"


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



def test_lottie_command_plays_on_the_front_panel(displays):
    _, board, client = displays
    assert client.command("display front brightness 100") == ""
    wait_pixels(board, "/display/front.rgb", lambda d: front_px(d, 36, 8) == (0, 0, 0))
    client.send(f"lottie front {DOT}\r")
    # The dot's colour (1, 0.4, 0): red and some green, no blue; the corner stays dark.
    shown = wait_pixels(board, "/display/front.rgb",
                        lambda d: front_px(d, 36, 8)[0] > 0 and front_px(d, 36, 8)[2] == 0)
    assert front_px(shown, 36, 8)[1] > 0 and front_px(shown, 0, 0) == (0, 0, 0)
    client.send(b"\x03")
    client.read_until(PROMPT)
    wait_pixels(board, "/display/front.rgb", lambda d: front_px(d, 36, 8) == (0, 0, 0))

    client.send(f'lottie front {DOT} {{"dot_color":{{"p":{{"a":0,"k":[0,0,1,1]}}}}}}\r')
    wait_pixels(board, "/display/front.rgb",
                lambda d: front_px(d, 36, 8)[2] > 0 and front_px(d, 36, 8)[:2] == (0, 0))
    client.send(b"\x03")
    client.read_until(PROMPT)
    wait_pixels(board, "/display/front.rgb", lambda d: front_px(d, 36, 8) == (0, 0, 0))


def test_lottie_command_errors(displays, tmp_path):
    _, board, client = displays
    (tmp_path / "data" / "ext" / "junk.json").write_text("{not lottie")
    assert client.command("lottie") == USAGE
    assert client.command(f"lottie side {DOT}") == USAGE
    assert client.command("lottie back /ext/junk.json") == \
        "Error! Unable to play '/ext/junk.json'\r\n"
    assert client.command(f'lottie front {DOT} {{"nope":{{"p":{{}}}}}}') == \
        "Error! Slot override refused\r\n"
    assert front_px(picture(board, "/display/front.rgb"), 36, 8) == (0, 0, 0)

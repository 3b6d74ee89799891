"""Automatic brightness: with the stored brightness on automatic, both displays follow the light
sensor's level as board control ramps the lux; a fixed brightness ignores the light."""
import pytest

from test_board_control import device  # noqa: F401
from test_displays import (FRONT_H, FRONT_W, front_expected, wait_picture,  # noqa: F401
                           wait_status, displays)

WHITE = [(255, 255, 255)] * (FRONT_W * FRONT_H)
SETTLE = 30  # seconds: the sensor averages five readings taken once a second

# lux, light level (logarithmic from 10 to 10000 lux), front brightness, back contrast
STEPS = [
    (0, 0, 25, 7),
    (316, 5, 43, 29),
    (10000, 10, 100, 118),
]


@pytest.fixture
def auto(displays):  # noqa: F811
    sim, board, client = displays
    assert "OK" in client.command("front_display brightness auto")
    assert "OK" in client.command("back_display brightness auto")
    assert "OK" in client.command("front_display pattern white")
    return sim, board, client


def test_both_displays_follow_the_light_level(auto):
    _, board, _ = auto
    for lux, _level, front, contrast in STEPS:
        board.post("/light", {"lux": lux})
        wait_picture(board, "/display/front.rgb", front_expected(WHITE, front), timeout=SETTLE)
        wait_status(board, lambda d, c=contrast: d["back"]["contrast"] == c, timeout=SETTLE)


def test_fixed_brightness_ignores_the_light(auto):
    _, board, client = auto
    board.post("/light", {"lux": 10000})
    wait_status(board, lambda d: d["back"]["contrast"] == 118, timeout=SETTLE)
    assert "OK" in client.command("front_display brightness 40")
    assert "OK" in client.command("back_display brightness 50")
    wait_status(board, lambda d: d["back"]["contrast"] == 59)
    board.post("/light", {"lux": 0})
    wait_picture(board, "/display/front.rgb", front_expected(WHITE, 40))
    # Back on automatic, the darkness that came meanwhile is taken at once.
    assert "OK" in client.command("back_display brightness auto")
    wait_status(board, lambda d: d["back"]["contrast"] == 7, timeout=SETTLE)
    wait_picture(board, "/display/front.rgb", front_expected(WHITE, 40))

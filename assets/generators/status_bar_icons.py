#!/usr/bin/python3
"""The status bar's icons: one-bit indexed .bin images (the UI toolkit's image file format) in
assets/apps_assets/status_bar/images/. Each icon is drawn below as rows of text:
'#' is an opaque pixel in the icon's colour, '.' is transparent. The output is deterministic.

    assets/generators/status_bar_icons.py            # rewrite the images
    assets/generators/status_bar_icons.py --check    # exit 1 when a committed image differs
"""
import sys

from assetlib import CF_I1, encode_bin_i1, size_from_name, write_or_check, write_raw_image

APP = "status_bar"
WHITE = (0xFF, 0xFF, 0xFF)
GREY = (0x80, 0x80, 0x80)

# name -> (colour, rows); the name states width x height.
ICONS = {
    "ble_6x8": (WHITE, [
        "..#...",
        "..##..",
        "#.#.#.",
        ".###..",
        ".###..",
        "#.#.#.",
        "..##..",
        "..#...",
    ]),
    "wifi_8x8": (WHITE, [
        "..####..",
        ".#....#.",
        "#......#",
        "..####..",
        ".#....#.",
        "........",
        "...##...",
        "...##...",
    ]),
    "wifi_connecting_8x8": (WHITE, [
        "........",
        "........",
        "........",
        "..####..",
        ".#....#.",
        "........",
        "...##...",
        "...##...",
    ]),
    "wifi_disconnected_8x8": (WHITE, [
        "..####..",
        ".#....#.",
        "#......#",
        "........",
        ".#...#..",
        "..#.#...",
        "...#....",
        "..#.#...",
    ]),
    "sound_on_8x8": (WHITE, [
        "...#....",
        "..##..#.",
        "###.#..#",
        "#...#.##",
        "#...#.##",
        "###.#..#",
        "..##..#.",
        "...#....",
    ]),
    "sound_off_8x8": (WHITE, [
        "...#....",
        "..##....",
        "###.#...",
        "#...#.#.",
        "#...#..#",
        "###.#.#.",
        "..##....",
        "...#....",
    ]),
    "usb_8x12": (WHITE, [
        "...##...",
        "..####..",
        "...##...",
        "#..##...",
        "#..##.##",
        "#..##.##",
        ".#.##.#.",
        "..###.#.",
        "...####.",
        "...##...",
        "..####..",
        "..####..",
    ]),
    "battery_8x18": (WHITE, [
        "..####..",
        "########",
        "#......#",
        "#......#",
        "#......#",
        "#......#",
        "#......#",
        "#......#",
        "#......#",
        "#......#",
        "#......#",
        "#......#",
        "#......#",
        "#......#",
        "#......#",
        "#......#",
        "#......#",
        "########",
    ]),
    # Drawn over the bar: grey shows on the filled and on the empty part alike.
    "battery_charging_4x7": (GREY, [
        "..##",
        ".##.",
        "##..",
        "####",
        "..##",
        ".##.",
        "##..",
    ]),
    "battery_error_2x9": (WHITE, [
        "##",
        "##",
        "##",
        "##",
        "##",
        "##",
        "..",
        "##",
        "##",
    ]),
}


def generate():
    """Registers every icon with the shared registry (generate_all.py writes them)."""
    for name, (colour, rows) in ICONS.items():
        width, height = size_from_name(name + ".bin")
        if len(rows) != height or any(len(row) != width for row in rows):
            raise ValueError(f"{name}: the drawing is not {width} x {height}")
        write_raw_image(APP, f"{name}.bin", encode_bin_i1(width, height, colour, rows), CF_I1, 1)


def main():
    generate()
    return write_or_check(sys.argv[1:], prefix=f"{APP}/")


if __name__ == "__main__":
    sys.exit(main())

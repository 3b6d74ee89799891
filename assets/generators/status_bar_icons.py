#!/usr/bin/env python3
"""Writes the status bar's icons as one-bit indexed .bin images (the UI toolkit's image file
format) into assets/apps_assets/status_bar/images/. Each icon is drawn below as rows of text:
'#' is an opaque pixel in the icon's colour, '.' is transparent. The output is deterministic.

    assets/generators/status_bar_icons.py            # rewrite the images
    assets/generators/status_bar_icons.py --check    # exit 1 when a committed image differs
"""
import pathlib
import struct
import sys

MAGIC = 0x19
CF_I1 = 0x07
WHITE = (0xFF, 0xFF, 0xFF)
GREY = (0x80, 0x80, 0x80)

OUT = pathlib.Path(__file__).resolve().parents[1] / "apps_assets" / "status_bar" / "images"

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


def encode(name, colour, rows):
    width, height = (int(v) for v in name.rsplit("_", 1)[1].split("x"))
    if len(rows) != height or any(len(row) != width for row in rows):
        raise ValueError(f"{name}: the drawing is not {width} x {height}")
    stride = (width + 7) // 8
    header = struct.pack("<BBHHHHH", MAGIC, CF_I1, 0, width, height, stride, 0)
    red, green, blue = colour
    palette = bytes((0, 0, 0, 0, blue, green, red, 0xFF))
    pixels = bytearray()
    for row in rows:
        line = bytearray(stride)
        for x, cell in enumerate(row):
            if cell == "#":
                line[x // 8] |= 0x80 >> (x % 8)
        pixels += line
    return header + palette + bytes(pixels)


def main():
    check = "--check" in sys.argv[1:]
    OUT.mkdir(parents=True, exist_ok=True)
    stale = []
    for name, (colour, rows) in ICONS.items():
        data = encode(name, colour, rows)
        path = OUT / f"{name}.bin"
        if check:
            if not path.exists() or path.read_bytes() != data:
                stale.append(path.name)
        else:
            path.write_bytes(data)
    if stale:
        print("out of date:", ", ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

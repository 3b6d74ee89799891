#!/usr/bin/python3
"""Still images (.bin) of the menus, settings screens and the Vesk and custom apps. Small icons
are pixel art drawn as rows of text below; the few round ones are computed. Front-display icons
carry colour, back-display ones are white (the back panel is grey). All are ARGB8888 with a
transparent background, except rest_done (RGB888, a whole front screen).

    assets/generators/icons.py            # rewrite the images
    assets/generators/icons.py --check    # exit 1 when a committed image differs
"""
import math
import sys

from PIL import Image, ImageDraw

from assetlib import (draw_text, icon_from_rows, text_width, write_image, write_image_sized,
                      write_or_check)

WHITE = (255, 255, 255)
GREY = (150, 150, 150)
RED = (255, 40, 40)
VESK_RED = (230, 30, 30)
GREEN = (40, 230, 90)
BLUE = (60, 120, 255)
YELLOW = (255, 210, 40)
ORANGE = (255, 140, 30)
GOLD = (220, 170, 60)
LIME = (90, 220, 70)


def art(rows, colour, extra=None):
    palette = {"#": colour}
    palette.update(extra or {})
    return icon_from_rows(rows, palette)


def supersampled(size, inside, samples=4):
    """An alpha mask from a predicate inside(x, y) over pixel coordinates, averaged over
    samples x samples points per pixel (soft edges)."""
    w, h = size
    mask = Image.new("L", size, 0)
    px = mask.load()
    for y in range(h):
        for x in range(w):
            hits = 0
            for sy in range(samples):
                for sx in range(samples):
                    if inside(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples):
                        hits += 1
            px[x, y] = round(255 * hits / (samples * samples))
    return mask


def coloured(mask, colour):
    img = Image.new("RGBA", mask.size, colour + (0,))
    img.putalpha(mask)
    return img


def gear_inside(cx, cy, r_body, r_tooth, r_hole, teeth, angle=0.0):
    def inside(x, y):
        dx, dy = x - cx, y - cy
        r = math.hypot(dx, dy)
        if r < r_hole:
            return False
        if r <= r_body:
            return True
        if r > r_tooth:
            return False
        a = (math.atan2(dy, dx) - angle) * teeth / (2 * math.pi)
        return (a - math.floor(a)) < 0.5

    return inside


def gear(size, colour, angle=0.0, scale=1.0):
    w, h = size
    c = w / 2
    r = w / 2 - 0.2
    return coloured(supersampled(size, gear_inside(c, h / 2, r * 0.72 * scale, r * scale,
                                                   r * 0.3 * scale, 8, angle)), colour)


def tiles(size, colours, gap, radius):
    w, _ = size
    tile = (w - gap) // 2
    img = Image.new("RGBA", size, (0, 0, 0, 0))
    draw = ImageDraw.Draw(img)
    for i, colour in enumerate(colours):
        x = (i % 2) * (tile + gap)
        y = (i // 2) * (tile + gap)
        draw.rounded_rectangle((x, y, x + tile - 1, y + tile - 1), radius=radius, fill=colour)
    return img


def ring_with(size, colour, inner):
    """A ring of the given colour with `inner` (rows) drawn in its middle."""
    w, h = size
    c = (w / 2, h / 2)
    img = coloured(supersampled(size, lambda x, y: w / 2 - 1.6 <= math.hypot(x - c[0], y - c[1])
                                <= w / 2), colour)
    img.alpha_composite(inner, ((w - inner.size[0]) // 2, (h - inner.size[1]) // 2))
    return img


def spinner(size, dot, colour):
    w, h = size
    img = Image.new("RGBA", size, (0, 0, 0, 0))
    draw = ImageDraw.Draw(img)
    radius = (w - dot) / 2
    for i in range(8):
        a = -math.pi / 2 + i * math.pi / 4
        x = round(w / 2 + radius * math.cos(a) - dot / 2)
        y = round(h / 2 + radius * math.sin(a) - dot / 2)
        alpha = 255 - i * 28
        draw.rectangle((x, y, x + dot - 1, y + dot - 1), fill=colour + (alpha,))
    return img


def network_mark(size, colour):
    """Our smart-home mark: three rounded nodes joined in a triangle."""
    w, h = size
    nodes = [(w / 2, 2.6), (2.6, h - 2.6), (w - 2.6, h - 2.6)]

    def inside(x, y):
        for nx, ny in nodes:
            if math.hypot(x - nx, y - ny) <= 2.4:
                return True
        for (ax, ay), (bx, by) in zip(nodes, nodes[1:] + nodes[:1]):
            vx, vy = bx - ax, by - ay
            t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)))
            if math.hypot(x - (ax + t * vx), y - (ay + t * vy)) <= 0.7:
                return True
        return False

    return coloured(supersampled(size, inside), colour)


def wordmark(size, mark, text, colour, text_colour):
    """A mark image on the left and pixel-font text after it, vertically centred."""
    img = Image.new("RGBA", size, (0, 0, 0, 0))
    img.alpha_composite(mark, (0, (size[1] - mark.size[1]) // 2))
    x = mark.size[0] + 2
    draw_text(img, x, (size[1] - 7) // 2, text, text_colour + (255,))
    if x + text_width(text) > size[0]:
        raise ValueError(f"{text} does not fit")
    return img


VESK_MARK = [
    ".##########.",
    "############",
    "##.######.##",
    "##.######.##",
    "###.####.###",
    "###.####.###",
    "####.##.####",
    "####.##.####",
    "#####..#####",
    "############",
    "############",
    ".##########.",
]


def images():
    """Every still image: (app, name, image)."""
    out = []

    def add(app, name, img):
        out.append((app, name, img))

    # Launchers: the apps menu (tiles) and the settings (a gear).
    add("apps_menu", "apps_menu_back_7x7.bin", art([
        "###.###", "###.###", "###.###", ".......", "###.###", "###.###", "###.###"], WHITE))
    add("apps_menu", "apps_menu_back_18x18.bin", tiles((18, 18), [WHITE] * 4, 2, 2))
    add("settings", "settings_back_7x7.bin", art([
        "..#.#..", ".#####.", "###.###", "##...##", "###.###", ".#####.", "..#.#.."], WHITE))
    add("settings", "settings_back_18x18.bin", gear((18, 18), WHITE))
    add("apps_menu", "clock_front_8x8.bin", art([
        "..####..", ".#....#.", "#..#...#", "#..#...#",
        "#..###.#", "#......#", ".#....#.", "..####.."], WHITE))
    add("apps_menu", "clock_back_12x12.bin", art([
        "...######...", "..#......#..", ".#...#....#.", "#....#.....#",
        "#....#.....#", "#....#.....#", "#....####..#", "#..........#",
        "#..........#", ".#........#.", "..#......#..", "...######..."], WHITE))

    # Settings applications.
    add("ble_settings", "ble_front_8x8.bin", art([
        "...#....", "...##...", ".#.#.#..", "..###...",
        "..###...", ".#.#.#..", "...##...", "...#...."], BLUE))
    add("ble_settings", "ble_back_12x12.bin", art([
        ".....#......", ".....##.....", ".....#.#....", "..#..#..#...",
        "...#.#.#....", "....###.....", "....###.....", "...#.#.#....",
        "..#..#..#...", ".....#.#....", ".....##.....", ".....#......"], WHITE))
    add("brightness_settings", "sun_front_7x7.bin", art([
        "#..#..#", ".#...#.", "..###..", "#.###.#", "..###..", ".#...#.", "#..#..#"], YELLOW))
    add("brightness_settings", "sun_back_12x12.bin", art([
        ".....##.....", ".#...##...#.", "..#......#..", "....####....",
        "...######...", "##.######.##", "##.######.##", "...######...",
        "....####....", "..#......#..", ".#...##...#.", ".....##....."], WHITE))
    speaker_on_front = art([
        "..#..#.", ".##...#", "###.#.#", "###.#.#", "###.#.#", ".##...#", "..#..#."], WHITE)
    add("sound_settings", "speaker_front_7x7.bin", speaker_on_front)
    add("sound_settings", "speaker_on_front_7x7.bin", speaker_on_front)
    add("sound_settings", "speaker_off_front_7x7.bin", art([
        "..#....", ".##....", "###.#.#", "###..#.", "###.#.#", ".##....", "..#...."], GREY))
    add("sound_settings", "speaker_on_back_12x12.bin", art([
        "............", "....#.....#.", "...##..#...#", "..###...#..#",
        "#####.#..#.#", "#####..#.#.#", "#####..#.#.#", "#####.#..#.#",
        "..###...#..#", "...##..#...#", "....#.....#.", "............"], WHITE))
    add("sound_settings", "speaker_off_back_12x12.bin", art([
        "............", "....#.......", "...##.......", "..###.......",
        "#####.#...#.", "#####..#.#..", "#####...#...", "#####..#.#..",
        "..###.#...#.", "...##.......", "....#.......", "............"], WHITE))
    add("debug_app_list", "bug_front_7x7.bin", art([
        ".#...#.", "..#.#..", ".#####.", "#.###.#", ".#####.", "#.###.#", "..###.."], LIME))
    add("debug_app_list", "bug_back_12x12.bin", art([
        "..#......#..", "...#....#...", "....####....", "...######...",
        "#..######..#", ".##########.", "...######...", ".##########.",
        "#..######..#", "...######...", "....####....", "............"], WHITE))
    add("fw_update", "microchip_front_8x8.bin", art([
        "..#..#..", ".######.", "##++++##", ".#+##+#.",
        ".#+##+#.", "##++++##", ".######.", "..#..#.."], GREY, {"+": GOLD}))
    add("fw_update", "microchip_back_12x12.bin", art([
        "...#.##.#...", "...#.##.#...", ".##########.", ".#........#.",
        "##.######.##", ".#.#....#.#.", ".#.#....#.#.", "##.######.##",
        ".#........#.", ".##########.", "...#.##.#...", "...#.##.#..."], WHITE))
    add("fw_update", "download_12x12.bin", art([
        ".....##.....", ".....##.....", ".....##.....", ".....##.....",
        "..#..##..#..", "...#.##.#...", "....####....", ".....##.....",
        "............", "#..........#", "#..........#", "############"], WHITE))
    add("matter_settings", "house_front_7x7.bin", art([
        "...#...", "..###..", ".#####.", "#######", ".#...#.", ".#.#.#.", ".#.#.#."], ORANGE))
    add("matter_settings", "house_back_12x12.bin", art([
        ".....##.....", "....####....", "...##..##...", "..##....##..",
        ".##......##.", "############", ".#........#.", ".#........#.",
        ".#..###...#.", ".#..#.#...#.", ".#..#.#...#.", ".####.#####."], WHITE))
    add("matter_settings", "matter_back_14x14.bin", network_mark((14, 14), WHITE))

    # Shared status pictures of the settings screens.
    add("settings", "info_front_7x7.bin", art([
        ".#####.", "###.###", "#######", "###.###", "###.###", "###.###", ".#####."], BLUE))
    add("settings", "spinner_front_7x7.bin", spinner((7, 7), 1, WHITE))
    add("settings", "spinner_back_16x16.bin", spinner((16, 16), 2, WHITE))
    add("settings", "checkmark_front_8x6.bin", art([
        ".......#", "......##", "#....##.", "##..##..", ".####...", "..##...."], GREEN))
    add("settings", "checkmark_back_12x10.bin", art([
        "..........##", ".........###", "........###.", ".......###..",
        "##....###...", "###..###....", ".######.....", "..####......",
        "...##.......", "............"], WHITE))
    add("settings", "cross_front_7x7.bin", art([
        "##...##", "###.###", ".#####.", "..###..", ".#####.", "###.###", "##...##"], RED))
    add("settings", "cross_back_10x11.bin", art([
        "##......##", "###....###", ".###..###.", "..######..", "...####...", "....##....",
        "...####...", "..######..", ".###..###.", "###....###", "##......##"], WHITE))
    add("settings", "wifi_front_7x7.bin", art([
        ".#####.", "#.....#", "..###..", ".#...#.", ".......", "...#...", "......."], WHITE))
    add("settings", "wifi_back_12x12.bin", art([
        "...######...", ".##......##.", "#..........#", "....####....",
        "..##....##..", ".#........#.", ".....##.....", "....#..#....",
        "............", ".....##.....", ".....##.....", "............"], WHITE))

    # Vesk and custom apps.
    start = art([
        "............", "..##........", "..####......", "..######....",
        "..########..", "..#########.", "..#########.", "..########..",
        "..######....", "..####......", "..##........", "............"], WHITE)
    setup = art([
        "............", "..##........", "############", "..##........",
        "............", ".......##...", "############", ".......##...",
        "............", "....##......", "############", "....##......"], WHITE)
    timer8 = art([
        "...##...", ".######.", "#...#..#", "#...#..#",
        "#..##..#", "#......#", "#......#", ".######."], WHITE)
    timer12 = art([
        ".....##.....", "....####....", "..########..", ".#....#...#.",
        "#.....#....#", "#.....#....#", "#.....#....#", "#....##....#",
        "#..........#", ".#........#.", "..#......#..", "...######..."], WHITE)
    theme8 = art([
        "..####..", ".#..###.", "#...####", "#...####",
        "#...####", "#...####", ".#..###.", "..####.."], WHITE)
    theme12 = art([
        "...######...", "..#...####..", ".#....#####.", "#.....######",
        "#.....######", "#.....######", "#.....######", "#.....######",
        "#.....######", ".#....#####.", "..#...####..", "...######..."], WHITE)
    for app in ("vesk", "custom"):
        add(app, "start_12x12.bin", start)
        add(app, "setup_12x12.bin", setup)
        add(app, "theme_8x8.bin", theme8)
        add(app, "theme_12x12.bin", theme12)
    add("vesk", "timer_8x8.bin", timer8)
    add("vesk", "timer_12x12.bin", timer12)
    add("vesk", "pause_5x5.bin", art(["##.##"] * 5, WHITE))
    add("vesk", "tick_red_6x5.bin", art([
        ".....#", "....##", "#..##.", "####..", ".##..."], (255, 32, 32)))
    mark = art(VESK_MARK, WHITE)
    add("vesk", "header_vesk_39x16.bin", wordmark((39, 16), mark, "VESK", WHITE, WHITE))
    out.append(("vesk", "logo.bin", wordmark((41, 16), art(VESK_MARK, VESK_RED), "VESK",
                                             VESK_RED, WHITE)))
    dot = coloured(supersampled((5, 5), lambda x, y: math.hypot(x - 2.5, y - 2.5) <= 2.5),
                   WHITE)
    add("custom", "header_custom_42x16.bin", wordmark((42, 16), dot, "CUSTOM", WHITE, WHITE))
    add("vesk", "active_indicator_left_28x7.bin", active_indicator(right_side=False))
    add("vesk", "active_indicator_right_28x7.bin", active_indicator(right_side=True))
    add("vesk", "rest_done_72x16.bin", rest_done())
    return out


def active_indicator(right_side):
    """Dashes that darken toward the header text and end in a chevron pointing at it (black on
    the card's light header). The left one points right; the right one is its mirror."""
    img = Image.new("RGBA", (28, 7), (0, 0, 0, 0))
    px = img.load()
    for x in range(0, 22):
        if x % 4 != 3:
            px[x, 3] = (0, 0, 0, 40 + x * 9)
    for i in range(4):
        px[26 - i, 3 - i] = (0, 0, 0, 255)
        px[26 - i, 3 + i] = (0, 0, 0, 255)
    return img.transpose(Image.FLIP_LEFT_RIGHT) if right_side else img


def rest_done():
    img = Image.new("RGB", (72, 16), 0)
    ring = ring_with((14, 14), GREEN, art([
        ".....#", "....##", "#..##.", "####..", ".##..."], GREEN))
    img.paste(ring, (4, 1), ring)
    draw_text(img, 24, 0, "REST", (120, 120, 120))
    draw_text(img, 24, 9, "DONE", GREEN)
    return img


def generate():
    for app, name, img in images():
        if name == "logo.bin":
            write_image_sized(app, name, img)
        else:
            write_image(app, name, img)


def main():
    generate()
    return write_or_check(sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())

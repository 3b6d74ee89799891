#!/usr/bin/python3
"""Animations of the system applications: power on (both displays), soft off, the desktop's
wipe mask, the title cards' wave and the launcher icons.

    assets/generators/animations_system.py            # rewrite the animations
    assets/generators/animations_system.py --check    # exit 1 when a committed file differs
"""
import math
import sys

from PIL import Image, ImageDraw

from assetlib import (FONT_HEIGHT, blank, clamp, ease_out, mix, paste_mask, pulse,
                      scale_rgb, smooth, text_mask, text_width, write_anim, write_or_check)
from icons import gear_inside, supersampled

FRONT = (72, 16)
BACK = (160, 80)
ORANGE = (255, 130, 0)
WHITE = (255, 255, 255)

# Power on: an intro, then a loop; the loop's last frame leads back into its first.
POWER_INTRO = 90
POWER_LOOP = 240
POWER_FRAMES = POWER_INTRO + POWER_LOOP
MARQUEE = "PRESS START  *  HOLD BACK TO TURN OFF  *  "


def marquee_strip():
    """The scrolling text as a mask exactly one loop long (one pixel per frame)."""
    width = text_width(MARQUEE)
    if width > POWER_LOOP:
        raise ValueError("the power-on hint does not fit in one loop")
    strip = Image.new("L", (POWER_LOOP, FONT_HEIGHT), 0)
    strip.paste(text_mask(MARQUEE), (0, 0))
    return strip


def front_power_on():
    title = text_mask("DRAVIK")
    tw = title.size[0]
    tx = (FRONT[0] - tw) // 2
    strip = marquee_strip()
    frames = []
    for f in range(POWER_FRAMES):
        img = blank(FRONT)
        draw = ImageDraw.Draw(img)
        if f < 30:  # a line of light opens from the middle
            half = int(ease_out(f / 29) * 36)
            draw.line((36 - half, 8, 35 + half, 8), fill=scale_rgb(ORANGE, 0.3 + 0.7 * f / 29))
            frames.append(img)
            continue
        if f < 60:  # the title shows through a widening curtain around the line
            opening = int(ease_out((f - 30) / 29) * 5) + 1
            layer = blank(FRONT)
            paste_mask(layer, title, tx, 5, ORANGE)
            curtain = Image.new("L", FRONT, 0)
            ImageDraw.Draw(curtain).rectangle((0, 8 - opening, 71, 8 + opening), fill=255)
            img.paste(layer, (0, 0), curtain)
            frames.append(img)
            continue
        if f < POWER_INTRO:  # the title moves up, the hint fades in
            t = smooth((f - 60) / 29)
            paste_mask(img, title, tx, round(5 - 5 * t), ORANGE)
            hint = strip.crop((0, 0, FRONT[0], FONT_HEIGHT))
            paste_mask(img, hint, 0, 9, scale_rgb(WHITE, t))
            frames.append(img)
            continue
        # loop: the title glints every half loop, the hint scrolls one pixel per frame
        k = f - POWER_INTRO
        glint = (k % 120) * 1.0
        layer = blank(FRONT)
        paste_mask(layer, title, tx, 0, ORANGE)
        px = layer.load()
        for y in range(FONT_HEIGHT):
            for x in range(tx, tx + tw):
                if px[x, y] != (0, 0, 0):
                    d = abs((x - tx + y) - (glint - 20))
                    if d < 4:
                        px[x, y] = mix(ORANGE, (255, 230, 180), 1 - d / 4)
        img.paste(layer)
        doubled = Image.new("L", (POWER_LOOP * 2, FONT_HEIGHT), 0)
        doubled.paste(strip, (0, 0))
        doubled.paste(strip, (POWER_LOOP, 0))
        paste_mask(img, doubled.crop((k, 0, k + FRONT[0], FONT_HEIGHT)), 0, 9, WHITE)
        frames.append(img)
    return frames


def back_power_on():
    title = text_mask("DRAVIK", scale=3)
    line1 = text_mask("PRESS START TO BEGIN")
    line2 = text_mask("HOLD BACK TO TURN OFF")
    tx, ty = (BACK[0] - title.size[0]) // 2, 12
    cx, cy = BACK[0] / 2, ty + title.size[1] / 2
    frames = []
    for f in range(POWER_FRAMES):
        img = Image.new("L", BACK, 0)
        draw = ImageDraw.Draw(img)
        if f < 40:  # a ring grows from the middle of the title and fades
            r = ease_out(f / 39) * 90
            draw.ellipse((cx - r, cy - r * 0.6, cx + r, cy + r * 0.6),
                         outline=round(200 * (1 - f / 40)), width=2)
        else:  # slow ripples behind the title, three per loop
            phase = ((f - 40) % 80) / 80
            r = 20 + phase * 80
            draw.ellipse((cx - r, cy - r * 0.6, cx + r, cy + r * 0.6),
                         outline=round(40 * (1 - phase)), width=1)
        title_level = smooth((f - 25) / 35)
        if title_level > 0:
            paste_mask(img, title, tx, ty, round(255 * title_level))
        bar = smooth((f - 50) / 30)
        if bar > 0:  # an underline drawn out from the middle, with a travelling highlight
            half = round(bar * title.size[0] / 2)
            draw.line((cx - half, ty + title.size[1] + 4, cx + half - 1, ty + title.size[1] + 4),
                      fill=90)
            if f >= POWER_INTRO:
                hx = tx + ((f - POWER_INTRO) % 120) / 119 * title.size[0]
                for dx in range(-6, 7):
                    level = round(90 + 165 * (1 - abs(dx) / 7))
                    draw.point((hx + dx, ty + title.size[1] + 4), fill=level)
        hints = smooth((f - 60) / 29)
        if hints > 0:
            beat = pulse(f - POWER_INTRO, 60, 0.55, 1.0) if f >= POWER_INTRO else 1.0
            paste_mask(img, line1, (BACK[0] - line1.size[0]) // 2, 52,
                       round(255 * hints * beat))
            paste_mask(img, line2, (BACK[0] - line2.size[0]) // 2, 64, round(140 * hints))
        frames.append(img)
    return frames


def power_symbol(size, colour, level):
    """A power symbol (an open ring and a bar) as an RGB tile."""
    w, h = size
    c = w / 2

    def inside(x, y):
        dx, dy = x - c, y - c
        r = math.hypot(dx, dy)
        if abs(dx) <= 0.9 and y <= c + 0.5:
            return True
        in_ring = w / 2 - 1.7 <= r <= w / 2
        gap = dy < 0 and abs(dx) < w / 4.5
        return in_ring and not gap

    mask = supersampled(size, inside)
    tile = Image.new("RGB", size, scale_rgb(colour, level))
    return tile, mask


def turn_off():
    """The power symbol and OFF come up, hold, then the picture collapses to a line, to a dot
    and goes dark; the last frame is black and stays on the display."""
    frames = []
    symbol, symbol_mask = power_symbol((12, 12), (255, 60, 30), 1.0)
    off = text_mask("OFF")
    content = blank(FRONT)
    content.paste(symbol, (20, 2), symbol_mask)
    paste_mask(content, off, 36, 5, (200, 200, 200))
    for f in range(45):
        if f < 15:
            img = Image.eval(content, lambda v, t=smooth(f / 14): round(v * t))
        elif f < 30:
            img = content.copy()
        elif f < 38:  # squash vertically towards the middle row
            t = (f - 29) / 8
            height = max(1, round(16 * (1 - t)))
            img = blank(FRONT)
            squashed = content.resize((72, height), Image.BILINEAR)
            squashed = Image.eval(squashed, lambda v, k=1 + 2 * t: min(255, round(v * k)))
            img.paste(squashed, (0, 8 - height // 2))
            ImageDraw.Draw(img).line((0, 8, 71, 8), fill=scale_rgb(WHITE, t))
        elif f < 43:  # the line shrinks to a dot
            half = round(36 * (1 - (f - 37) / 5))
            img = blank(FRONT)
            ImageDraw.Draw(img).line((36 - half, 8, 35 + half, 8), fill=WHITE)
        elif f == 43:
            img = blank(FRONT)
            ImageDraw.Draw(img).point((36, 8), fill=(120, 120, 120))
        else:
            img = blank(FRONT)
        frames.append(img)
    return frames


def wipe_mask():
    """Multiplied over the front display: white keeps the picture, black hides it. Frames 0-9
    reveal from left to right (switch moved down), 10-19 from right to left (up); the last frame
    of each half is white all over."""
    edge = 12
    frames = []
    for direction in (0, 1):
        for i in range(10):
            p = (i + 1) / 10 * (FRONT[0] + edge)
            row = []
            for x in range(FRONT[0]):
                xx = x if direction == 0 else FRONT[0] - 1 - x
                row.append(round(255 * smooth((p - xx) / edge)))
            img = Image.new("RGB", FRONT)
            img.putdata([(v, v, v) for v in row] * FRONT[1])
            frames.append(img)
    return frames


def wave_invitation():
    """Added over a title card: a slanted band of light with a ripple crosses from left to
    right; the first and last frames are black."""
    count = 36
    frames = []
    for f in range(count):
        centre = -14 + (FRONT[0] + 28) * f / (count - 1)
        data = []
        for y in range(FRONT[1]):
            for x in range(FRONT[0]):
                d = x - centre + 0.6 * (y - 8)
                level = math.exp(-(d * d) / 18) * (0.75 + 0.25 * math.sin(d * 1.3 + y * 0.4))
                data.append(scale_rgb((150, 170, 220), level))
        img = Image.new("RGB", FRONT)
        img.putdata(data)
        frames.append(img)
    return frames


ICON = (13, 13)
ENTER, EXIT = 60, 8
TILE_COLOURS = [(255, 140, 30), (60, 200, 90), (60, 130, 255), (240, 60, 60)]


def apps_icon():
    """Four tiles pop in one after the other (frames 0-59, 59 is the resting icon) and fall
    together into the middle when leaving (60-67, the last one empty)."""
    frames = []
    for f in range(ENTER + EXIT):
        img = blank(ICON)
        draw = ImageDraw.Draw(img)
        for k, colour in enumerate(TILE_COLOURS):
            ox, oy = (k % 2) * 7, (k // 2) * 7
            if f < ENTER:
                t = clamp((f - 6 * k) / 10)
                s = 0 if t <= 0 else min(1.15, 1.15 * ease_out(t / 0.8)) if t < 0.8 else \
                    1.15 - 0.15 * (t - 0.8) / 0.2
                if f >= 40:
                    s = 1.0
                bright = 1.0 + (0.5 if f >= 40 and abs(f - 44 - 3 * k) < 2 else 0)
                centre = (ox + 3, oy + 3)
            else:
                t = (f - ENTER + 1) / EXIT
                s = 1 - t
                bright = 1.0
                centre = (ox + 3 + (6 - ox - 3) * t, oy + 3 + (6 - oy - 3) * t)
            half = 3 * s
            if half >= 0.5:
                fill = tuple(min(255, round(c * bright)) for c in colour)
                draw.rectangle((round(centre[0] - half), round(centre[1] - half),
                                round(centre[0] + half) - 1, round(centre[1] + half) - 1),
                               fill=fill)
        frames.append(img)
    return frames


def settings_icon():
    """A gear spins in and grows (frames 0-59, slowing to rest at 59), then spins away and
    shrinks when leaving (60-67, the last one empty)."""
    frames = []
    for f in range(ENTER + EXIT):
        if f < ENTER:
            grow = ease_out(f / 24)
            angle = (1 - ease_out(f / 50)) * 3 * math.pi
        else:
            t = (f - ENTER + 1) / EXIT
            grow = 1 - t
            angle = -t * math.pi
        img = blank(ICON)
        if grow > 0.05:
            r = 6.3 * grow
            mask = supersampled(ICON, gear_inside(6.5, 6.5, r * 0.72, r, r * 0.3, 8, angle))
            colour = (210, 210, 210) if f < 52 or f >= ENTER else mix((210, 210, 210), ORANGE,
                                                                      pulse(f - 52, 14))
            paste_mask(img, mask, 0, 0, colour)
        frames.append(img)
    return frames


def generate():
    ranges = {"intro": [0, POWER_INTRO - 1], "loop": [POWER_INTRO, POWER_FRAMES - 1]}
    write_anim("power_on", "front_power_on_72x16.anim", front_power_on(), ranges=ranges)
    write_anim("power_on", "back_power_on_160x80.anim", back_power_on(), ranges=ranges)
    write_anim("soft_off", "turn_off_72x16.anim", turn_off())
    write_anim("desktop", "hosizontal_mask_transition_72x16.anim", wipe_mask(),
               ranges={"down": [0, 9], "up": [10, 19]})
    write_anim("gui", "wave_invitation_72x16.anim", wave_invitation())
    icon_ranges = {"enter": [0, 59], "rest": [59, 59], "exit": [60, 67]}
    write_anim("apps_menu", "apps_menu_front_13x13.anim", apps_icon(), ranges=icon_ranges)
    write_anim("settings", "settings_front_13x13.anim", settings_icon(), ranges=icon_ranges)


def main():
    generate()
    return write_or_check(sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())

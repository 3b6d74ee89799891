#!/usr/bin/python3
"""Front-display animations of the Vesk timer app and the custom (status) app: transition masks,
state labels, progress bars, the start screen, the overview and the between-interval screens.

    assets/generators/animations_vesk.py            # rewrite the animations
    assets/generators/animations_vesk.py --check    # exit 1 when a committed file differs
"""
import math
import random
import sys

from PIL import Image, ImageDraw

from assetlib import (FONT_HEIGHT, blank, clamp, ease_out, mix, paste_mask, pulse,
                      scale_rgb, smooth, text_mask, text_width, write_anim, write_or_check)
from icons import VESK_MARK, icon_from_rows, supersampled

FRONT = (72, 16)
WHITE = (255, 255, 255)
GREY = (110, 110, 110)
VESK_RED = (220, 25, 25)
REST_GREEN = (19, 245, 98)
GOLD = (255, 190, 40)


def field(size, level_at):
    """An RGB frame from level_at(x, y) -> (r, g, b)."""
    img = Image.new("RGB", size)
    img.putdata([level_at(x, y) for y in range(size[1]) for x in range(size[0])])
    return img


def hot_ramp(tint, level):
    """Additive light that is white at full level and passes through the tint as it fades."""
    level = clamp(level)
    return scale_rgb(mix(tint, WHITE, level * level), level)


# ---------------------------------------------------------------------------------------------
# Transition masks


def oval_mask():
    """Multiplied: an oval iris closes to black at frame 10 and opens again to white at 20."""
    frames = []
    for f in range(21):
        t = abs(f - 10) / 10
        radius = ease_out(t) * 1.3

        def level(x, y, radius=radius):
            d = math.hypot((x + 0.5 - 36) / 36, (y + 0.5 - 8) / 8 * 0.45)
            v = round(255 * smooth((radius - d) / 0.12))
            return (v, v, v)

        frames.append(field(FRONT, level))
    return frames


def skip_mask():
    """Added: a white wall with a chevron front sweeps in from the left (covering at frame 7)
    and out to the right (black at 14)."""
    frames = []
    for f in range(15):
        if f <= 7:
            front_x, back_x = -10 + 92 * ease_out(f / 7), -1000
        else:
            front_x, back_x = 1000, -10 + 92 * smooth((f - 7) / 7)

        def level(x, y, front_x=front_x, back_x=back_x):
            lean = abs(y - 7.5) * 0.9
            a = clamp((front_x - lean - x) / 3)
            b = clamp((x - (back_x - lean)) / 3)
            v = min(a, b)
            return hot_ramp((120, 160, 255), v)

        frames.append(field(FRONT, level))
    return frames


def select_mask(tint):
    """Added, a press: a flash to white by frame 3, then a fade through the tint to black over
    about one second, the middle fading last."""
    frames = []
    for f in range(33):
        if f <= 3:
            k = f / 3
            frames.append(field(FRONT, lambda x, y, k=k: hot_ramp(tint, k)))
            continue
        t = (f - 3) / 29

        def level(x, y, t=t):
            r = math.hypot((x + 0.5 - 36) / 36, (y + 0.5 - 8) / 16)
            return hot_ramp(tint, (1 - t) * 1.5 - r * 0.5 - t * 0.2)

        frames.append(field(FRONT, level))
    return frames


def done_mask(tint, seed):
    """Added, an interval finished: light rises from the bottom to white by frame 4, then the
    columns drain away one by one with a few sparks; black at the end."""
    rnd = random.Random(seed)
    delays = [rnd.random() * 0.45 for _ in range(FRONT[0])]
    sparks = [(rnd.randrange(72), rnd.randrange(16), rnd.randrange(8, 30)) for _ in range(18)]
    frames = []
    for f in range(34):
        if f <= 4:
            top = 16 - 19 * f / 4
            img = field(FRONT, lambda x, y, top=top: hot_ramp(tint, clamp((y - top) / 3)))
        else:
            t = (f - 4) / 29
            img = field(FRONT, lambda x, y, t=t: hot_ramp(
                tint, 1 - (t - delays[x]) * 2.2 - (15 - y) * 0.02))
            px = img.load()
            for sx, sy, at in sparks:
                if at <= f < at + 3:
                    px[sx, sy] = hot_ramp(tint, 1 - (f - at) / 3)
        frames.append(img)
    return frames


def pause_flash():
    """Added when pausing: a soft glow from the middle that fades out; black at the end."""
    frames = []
    for f in range(15):
        k = (1 - f / 14) ** 2 * 0.7

        def level(x, y, k=k):
            g = math.exp(-(((x + 0.5 - 36) / 24) ** 2) - ((y + 0.5 - 8) / 8) ** 2)
            return scale_rgb((200, 210, 255), k * g)

        frames.append(field(FRONT, level))
    return frames


# ---------------------------------------------------------------------------------------------
# Timer bar and state labels


def progress_bar(dark, bright):
    """A 71 x 1 bar: a gradient with a highlight running along it (frames 0-44), then still."""
    frames = []
    for f in range(60):
        hx = -6 + 83 * f / 44 if f <= 44 else -100
        row = []
        for x in range(71):
            base = mix(dark, bright, x / 70)
            glow = max(0.0, 1 - abs(x - hx) / 5)
            row.append(mix(base, WHITE, glow * 0.7))
        img = Image.new("RGB", (71, 1))
        img.putdata(row)
        frames.append(img)
    return frames


def pill(size, width, colour, text, text_colour=(0, 0, 0), sheen=None, chevron_phase=None):
    """A rounded label of `width` in a frame of `size`, text centred in the pill; an optional
    diagonal sheen position and marching chevrons (big labels)."""
    img = blank(size)
    h = size[1]
    draw = ImageDraw.Draw(img)
    draw.rounded_rectangle((0, 0, width - 1, h - 1), radius=4, fill=colour)
    if sheen is not None:
        px = img.load()
        for y in range(h):
            for x in range(width):
                d = abs(x + y * 0.7 - sheen)
                if d < 3 and px[x, y] != (0, 0, 0):
                    px[x, y] = mix(px[x, y], WHITE, 0.55 * (1 - d / 3))
    mask = text_mask(text)
    tx = (width - mask.size[0]) // 2
    paste_mask(img, mask, tx, (h - FONT_HEIGHT) // 2, text_colour)
    if chevron_phase is not None:
        cy = h // 2
        for side in (-1, 1):
            for k in range(3):
                # chevrons march outwards, one 5-pixel period per loop
                off = 5 * k + chevron_phase
                cx = tx - 4 - off if side < 0 else tx + mask.size[0] + 3 + off
                for i in range(3):
                    for dy in (-(2 - i), 2 - i):
                        x = cx + i * side
                        if 1 <= x < width - 1:
                            img.putpixel((x, cy + dy), text_colour)
    return img


LOOP = 60


def label_loop(size, colour, text, big):
    frames = []
    for f in range(LOOP):
        sheen = -6 + (size[0] + 16) * f / 24 if f < 24 else None
        phase = (f // 12) % 5 if big else None
        frames.append(pill(size, size[0], colour, text, sheen=sheen, chevron_phase=phase))
    return frames


def label_shrink(colour, text):
    """20 frames from the big label (70 wide) to the small one (40 wide): the pill narrows from
    the right, the chevrons fade, the text follows the pill's middle."""
    frames = []
    for f in range(20):
        t = ease_out(f / 19)
        width = round(70 - 30 * t)
        phase = 0 if f < 6 else None
        frames.append(pill((70, 14), width, colour, text, chevron_phase=phase))
    return frames


def keepout_sign():
    """The status sign: a red plate, KEEP OUT in white, hazard stripes scrolling at both ends
    (one stripe period per loop)."""
    frames = []
    words = text_mask("KEEP OUT")
    for f in range(LOOP):
        img = blank(FRONT)
        draw = ImageDraw.Draw(img)
        draw.rounded_rectangle((0, 0, 71, 15), radius=3, fill=(200, 16, 16))
        shift = (f // 10) % 6
        px = img.load()
        for y in range(1, 15):
            for x in list(range(2, 10)) + list(range(62, 70)):
                stripe = ((x + y + shift) // 3) % 2
                px[x, y] = (255, 200, 0) if stripe else (20, 20, 20)
        level = pulse(f, LOOP, 0.8, 1.0)
        paste_mask(img, words, (72 - words.size[0]) // 2, 4, scale_rgb(WHITE, level))
        frames.append(img)
    return frames


# ---------------------------------------------------------------------------------------------
# Start screen


def logo(mark, text, mark_colour):
    """30 frames, played once: the mark fills from the bottom, then the letters rise into place
    one after another; the last frame is the resting logo."""
    frames = []
    for f in range(30):
        img = blank((41, 16))
        fill = clamp(f / 12)
        mark_img = icon_from_rows(mark, {"#": mark_colour, "+": WHITE})
        cut = round(12 * (1 - ease_out(fill)))
        visible = Image.new("L", (12, 12), 0)
        ImageDraw.Draw(visible).rectangle((0, cut, 11, 11), fill=255)
        alpha = Image.composite(mark_img.getchannel("A"), visible, visible)
        img.paste(mark_img.convert("RGB"), (0, 2), alpha)
        x = 15
        for i, ch in enumerate(text):
            t = clamp((f - 10 - 4 * i) / 5)
            if t > 0:
                mask = text_mask(ch)
                paste_mask(img, mask, x, round(4 + 3 * (1 - ease_out(t))), scale_rgb(WHITE, t))
            x += text_width(ch) + 1
        frames.append(img)
    return frames


NO_ENTRY = [
    "...######...",
    "..########..",
    ".##########.",
    "############",
    "############",
    "#++++++++++#",
    "#++++++++++#",
    "############",
    "############",
    ".##########.",
    "..########..",
    "...######...",
]

MENU_IDLE, MENU_MOVE = 120, 10


def menu_frame(items, positions, active):
    img = blank((31, 16))
    for (text, y) in zip(items, positions):
        level = 1.0
        if isinstance(y, tuple):
            y, level = y
        mask = text_mask(text)
        paste_mask(img, mask, (31 - mask.size[0]) // 2, round(y), scale_rgb(WHITE, level))
    draw = ImageDraw.Draw(img)
    for i in range(len(items)):
        draw.point((13 + 4 * i, 13), fill=WHITE if i == active else (70, 70, 70))
        draw.point((14 + 4 * i, 13), fill=WHITE if i == active else (70, 70, 70))
    return img


def start_menu():
    """Per item: 120 idle frames (the word breathes, two breaths) and 10 frames of the move to
    the other item (item 0 slides up to item 1, item 1 slides down to item 0)."""
    items = ["START", "SETUP"]
    frames = []
    for i in range(2):
        for f in range(MENU_IDLE):
            level = pulse(f, 60, 1.0, 0.6)
            pos = [(-20, 1.0)] * 2
            pos[i] = (3, level)
            frames.append(menu_frame(items, pos, i))
        for f in range(MENU_MOVE):
            t = smooth((f + 1) / MENU_MOVE)
            if i == 0:
                pos = [3 - 13 * t, 16 - 13 * t]
            else:
                pos = [-10 + 13 * t, 3 + 13 * t]
            frames.append(menu_frame(items, pos, (1 - i) if t > 0.5 else i))
    return frames


# ---------------------------------------------------------------------------------------------
# Overview and between-interval screens


def overview():
    """45 frames, played once behind the WORK / REST columns: a divider grows from the middle
    and coloured corner brackets slide in, then settle dim."""
    frames = []
    for f in range(45):
        img = blank(FRONT)
        draw = ImageDraw.Draw(img)
        grow = ease_out(f / 14)
        half = round(7 * grow)
        settle = 1 - 0.6 * smooth((f - 30) / 14)
        if half > 0:
            draw.line((35, 8 - half, 35, 7 + half), fill=scale_rgb((120, 120, 120), settle))
        slide = ease_out((f - 8) / 20)
        if slide > 0:
            lx = round(-4 + 4 * slide)
            rx = round(75 - 4 * slide)
            red = scale_rgb((255, 30, 30), settle)
            green = scale_rgb(REST_GREEN, settle)
            draw.line((lx, 0, lx + 3, 0), fill=red)
            draw.line((lx, 0, lx, 15), fill=red)
            draw.line((lx, 15, lx + 3, 15), fill=red)
            draw.line((rx - 3, 0, rx, 0), fill=green)
            draw.line((rx, 0, rx, 15), fill=green)
            draw.line((rx - 3, 15, rx, 15), fill=green)
        frames.append(img)
    return frames


WAIT_LOOP, WAIT_PRESS = 180, 6
KEY_BOX = 56  # left edge of the 16 x 16 box around the Start hint


def start_button(img, level, radius, pressed):
    """The Start key hint on the right: a ring with a play triangle."""
    cx, cy = 63.5, 8

    def inside(x, y):
        r = math.hypot(x - cx, y - cy)
        return radius - 1.3 <= r <= radius or (pressed and r <= radius)

    ring = supersampled((16, 16), lambda x, y: inside(x + KEY_BOX, y))
    paste_mask(img, ring, KEY_BOX, 0, scale_rgb(WHITE, level))
    tri = Image.new("L", FRONT, 0)
    ImageDraw.Draw(tri).polygon([(cx - 1.5, cy - 3), (cx - 1.5, cy + 3), (cx + 2.5, cy)],
                                fill=255)
    paste_mask(img, tri, 0, 0, (0, 0, 0) if pressed else scale_rgb(WHITE, level))


def waiting(top, bottom, colour, seed=None):
    """Frames 0-179 loop: a caption, the state word with a sheen, the Start hint pulsing three
    times (and sparkles for the finished session); 180-185: the Start key pressed."""
    rnd = random.Random(seed)
    sparkles = [(rnd.randrange(30, 54), rnd.randrange(0, 16), rnd.choice((30, 36, 45, 60, 90)),
                 rnd.randrange(180)) for _ in range(14)] if seed is not None else []
    top_mask, bottom_mask = text_mask(top), text_mask(bottom)
    frames = []
    for f in range(WAIT_LOOP + WAIT_PRESS):
        img = blank(FRONT)
        pressed = f >= WAIT_LOOP
        shift = 1 if pressed else 0
        paste_mask(img, top_mask, 3, shift, GREY)
        word = blank(FRONT)
        paste_mask(word, bottom_mask, 3, 8 + shift, colour)
        if not pressed and f < 30:
            sx = -6 + 40 * f / 29
            px = word.load()
            for y in range(8, 15):
                for x in range(3, 3 + bottom_mask.size[0]):
                    d = abs(x + (y - 8) * 0.6 - sx)
                    if d < 3 and px[x, y] != (0, 0, 0):
                        px[x, y] = mix(px[x, y], WHITE, 0.7 * (1 - d / 3))
        img.paste(word, (0, 0), word.convert("L").point(lambda v: 255 if v else 0))
        for sx, sy, period, phase in sparkles:
            level = pulse(f + phase, period) ** 4
            if level > 0.05 and not pressed:
                img.putpixel((sx, sy), scale_rgb(GOLD, level))
        if pressed:
            k = f - WAIT_LOOP
            start_button(img, 1.0, 6 - (1 if k < 4 else 0), True)
            flash = 1 - k / WAIT_PRESS
            img = Image.eval(img, lambda v, flash=flash: min(255, round(v * (1 + 0.4 * flash))))
        else:
            beat = pulse(f, 60, 0.45, 1.0)
            # a ring leaves the key on every beat
            r = 6 + 5 * ((f % 60) / 60)
            ring = supersampled((16, 16), lambda x, y, r=r: r - 1 <= math.hypot(
                x + KEY_BOX - 63.5, y - 8) <= r)
            paste_mask(img, ring, KEY_BOX, 0, scale_rgb(colour, 0.5 * (1 - (f % 60) / 60)))
            start_button(img, beat, 6, False)
        frames.append(img)
    return frames


# ---------------------------------------------------------------------------------------------


def generate():
    w = "vesk"
    write_anim(w, "transition_oval_72x16.anim", oval_mask(), ranges={"close": [0, 10],
                                                                    "open": [10, 20]})
    write_anim(w, "transition_skip_72x16.anim", skip_mask(), ranges={"in": [0, 7],
                                                                    "out": [7, 14]})
    select = select_mask((170, 190, 255))
    write_anim(w, "transition_select_72x16.anim", select)
    write_anim("custom", "transition_select_72x16.anim", select)
    write_anim(w, "transition_select_red_72x16.anim", select_mask((255, 30, 30)))
    write_anim(w, "transition_select_green_72x16.anim", select_mask((30, 255, 90)))
    write_anim(w, "transition_done_red_72x16.anim", done_mask((255, 30, 30), 1))
    write_anim(w, "transition_done_green_72x16.anim", done_mask((30, 255, 90), 2))
    write_anim(w, "transition_pause_72x16.anim", pause_flash())
    write_anim(w, "progress_bar_vesk_71x1.anim", progress_bar((0x91, 0, 0), (0xFF, 0x20, 0x20)))
    write_anim(w, "progress_bar_rest_71x1.anim", progress_bar((0x0A, 0x6E, 0x3C), REST_GREEN))
    write_anim(w, "vesk_label_40x14.anim", label_loop((40, 14), VESK_RED, "VESK", False))
    write_anim(w, "rest_label_40x14.anim", label_loop((40, 14), REST_GREEN, "REST", False))
    write_anim(w, "vesk_label_70x14.anim", label_loop((70, 14), VESK_RED, "VESK", True))
    write_anim(w, "rest_label_70x14.anim", label_loop((70, 14), REST_GREEN, "REST", True))
    write_anim(w, "vesk_label_transition_70x14.anim", label_shrink(VESK_RED, "VESK"))
    write_anim("custom", "keepout_label_72x16.anim", keepout_sign())
    write_anim("custom", "custom_label_transition_70x14.anim", label_shrink((200, 16, 16), "BUSY"))
    write_anim(w, "start_logo_41x16.anim", logo(VESK_MARK, "VESK", VESK_RED))
    write_anim("custom", "start_logo_custom_41x16.anim", logo(NO_ENTRY, "BUSY", (200, 16, 16)))
    menu = start_menu()
    menu_ranges = {"item0_idle": [0, 119], "item0_to_item1": [120, 129],
                   "item1_idle": [130, 249], "item1_to_item0": [250, 259]}
    write_anim(w, "start_menu_31x16.anim", menu, ranges=menu_ranges)
    write_anim("custom", "start_menu_31x16.anim", menu, ranges=menu_ranges)
    write_anim(w, "overview_72x16.anim", overview())
    wait_ranges = {"loop": [0, 179], "press": [180, 185]}
    write_anim(w, "vesk_waiting_72x16.anim", waiting("NEXT", "VESK", VESK_RED), ranges=wait_ranges)
    write_anim(w, "rest_waiting_72x16.anim", waiting("NEXT", "REST", REST_GREEN),
               ranges=wait_ranges)
    write_anim(w, "finish_waiting_72x16.anim", waiting("ALL", "DONE", GOLD, seed=3),
               ranges=wait_ranges)


def main():
    generate()
    return write_or_check(sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())

"""Shared pieces of the asset generators: the file writers (.anim frame animations, .bin images,
.snd sounds), a registry that records every written file for the manifest, a small pixel font
and drawing helpers on top of Pillow.

Frames are Pillow images: mode "RGB" for front-display animations (stored as bytes blue, green,
red), mode "L" for back-display ones. Nothing here depends on time or on unseeded randomness, so
every run writes the same bytes.
"""
import math
import pathlib
import struct

from PIL import Image, ImageDraw

ROOT = pathlib.Path(__file__).resolve().parents[1]
ASSETS = ROOT / "apps_assets"

ANIM_MAGIC = 105
ANIM_VERSION = 0
ANIM_HEADER = 28
ANIM_MAX_FPS = 100

BIN_MAGIC = 0x19
BIN_HEADER = 12
CF_L8 = 0x06
CF_I1 = 0x07
CF_RGB888 = 0x0F
CF_ARGB8888 = 0x10
CF_BYTES = {CF_L8: 1, CF_RGB888: 3, CF_ARGB8888: 4}

SND_RATE = 44100


def size_from_name(name):
    """(width, height) from a file name ending in _<w>x<h>.<ext>."""
    stem = name.rsplit(".", 1)[0]
    w, h = stem.rsplit("_", 1)[1].split("x")
    return int(w), int(h)


class Registry:
    """Collects the files written in one run: what the manifest lists and --check compares."""

    def __init__(self):
        self.files = {}  # relative path -> bytes
        self.entries = {}  # relative path -> manifest entry

    def add(self, rel, data, entry):
        if rel in self.files:
            raise ValueError(f"{rel} written twice")
        entry = dict(entry, path=rel, size=len(data))
        self.files[rel] = data
        self.entries[rel] = entry


REGISTRY = Registry()

def _rel(app, kind, name):
    return f"{app}/{kind}/{name}"


def encode_anim(frames, fps):
    if not frames:
        raise ValueError("an animation needs frames")
    if not 0 <= fps <= ANIM_MAX_FPS:
        raise ValueError(f"fps {fps} out of range")
    mode = frames[0].mode
    size = frames[0].size
    if any(f.mode != mode or f.size != size for f in frames):
        raise ValueError("frames differ in mode or size")
    bpp = {"RGB": 3, "L": 1}[mode]
    raw = "BGR" if mode == "RGB" else "L"
    header = struct.pack("<7I", ANIM_MAGIC, ANIM_VERSION, fps, bpp, size[0], size[1], len(frames))
    return header + b"".join(f.tobytes("raw", raw) for f in frames), bpp


def write_anim(app, name, frames, fps=30, ranges=None):
    """Writes <app>/animations/<name> (the name carries the size) from a list of frames."""
    width, height = size_from_name(name)
    if frames[0].size != (width, height):
        raise ValueError(f"{name}: frames are {frames[0].size}, the name says {width}x{height}")
    data, bpp = encode_anim(frames, fps)
    rel = _rel(app, "animations", name)
    REGISTRY.add(rel, data, {"kind": "anim", "width": width, "height": height,
                             "bytes_per_pixel": bpp, "frames": len(frames), "fps": fps,
                             "ranges": ranges or {}})


def encode_bin(image):
    """A .bin image: RGBA images as ARGB8888 (bytes blue, green, red, alpha), RGB as RGB888,
    L as L8."""
    width, height = image.size
    if image.mode == "RGBA":
        cf, pixels = CF_ARGB8888, image.tobytes("raw", "BGRA")
    elif image.mode == "RGB":
        cf, pixels = CF_RGB888, image.tobytes("raw", "BGR")
    elif image.mode == "L":
        cf, pixels = CF_L8, image.tobytes("raw", "L")
    else:
        raise ValueError(f"unsupported mode {image.mode}")
    stride = width * CF_BYTES[cf]
    return struct.pack("<BBHHHHH", BIN_MAGIC, cf, 0, width, height, stride, 0) + pixels, cf


def encode_bin_i1(width, height, colour, rows):
    """A one-bit indexed .bin image: palette entry 0 transparent, 1 the colour (r, g, b); rows
    of text where '#' is set."""
    stride = (width + 7) // 8
    header = struct.pack("<BBHHHHH", BIN_MAGIC, CF_I1, 0, width, height, stride, 0)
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


def write_image(app, name, image):
    width, height = size_from_name(name)
    if image.size != (width, height):
        raise ValueError(f"{name}: image is {image.size}, the name says {width}x{height}")
    data, cf = encode_bin(image)
    REGISTRY.add(_rel(app, "images", name), data,
                 {"kind": "image", "width": width, "height": height, "color_format": cf,
                  "bytes_per_pixel": CF_BYTES[cf], "frames": 1})


def write_image_sized(app, name, image):
    """An image whose name does not carry its size (its size is recorded in the manifest)."""
    data, cf = encode_bin(image)
    REGISTRY.add(_rel(app, "images", name), data,
                 {"kind": "image", "width": image.size[0], "height": image.size[1],
                  "color_format": cf, "bytes_per_pixel": CF_BYTES[cf], "frames": 1,
                  "size_in_name": False})


def write_raw_image(app, name, data, cf, bpp):
    width, height = size_from_name(name)
    REGISTRY.add(_rel(app, "images", name), data,
                 {"kind": "image", "width": width, "height": height, "color_format": cf,
                  "bytes_per_pixel": bpp, "frames": 1})


def write_sound(app, name, samples):
    """Signed 16-bit little-endian mono samples at 44.1 kHz, no header."""
    clipped = [max(-32768, min(32767, int(round(s)))) for s in samples]
    data = struct.pack(f"<{len(clipped)}h", *clipped)
    REGISTRY.add(_rel(app, "sounds", name), data,
                 {"kind": "sound", "rate": SND_RATE, "channels": 1, "sample_bytes": 2,
                  "samples": len(clipped), "frames": len(clipped)})


# ---------------------------------------------------------------------------------------------
# Pixel art from text


def icon_from_rows(rows, palette):
    """An RGBA image from rows of characters; `palette` maps a character to (r, g, b) or
    (r, g, b, a); '.' and ' ' are transparent."""
    height, width = len(rows), len(rows[0])
    if any(len(r) != width for r in rows):
        raise ValueError("rows differ in length")
    img = Image.new("RGBA", (width, height), (0, 0, 0, 0))
    px = img.load()
    for y, row in enumerate(rows):
        for x, ch in enumerate(row):
            if ch in ". ":
                continue
            colour = palette[ch]
            px[x, y] = colour if len(colour) == 4 else colour + (255,)
    return img


# A 5 x 7 capital font of our own (plus digits and a few signs), drawn as rows of text.
_FONT_SRC = {
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "B": ["####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."],
    "C": [".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."],
    "D": ["####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "F": ["#####", "#....", "#....", "####.", "#....", "#....", "#...."],
    "G": [".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"],
    "H": ["#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "I": ["###", ".#.", ".#.", ".#.", ".#.", ".#.", "###"],
    "J": ["..###", "...#.", "...#.", "...#.", "#..#.", "#..#.", ".##.."],
    "K": ["#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "N": ["#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "P": ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    "Q": [".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "U": ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "V": ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "W": ["#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"],
    "X": ["#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"],
    "Y": ["#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."],
    "Z": ["#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"],
    "0": [".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."],
    "1": [".#.", "##.", ".#.", ".#.", ".#.", ".#.", "###"],
    "2": [".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"],
    "3": ["####.", "....#", "....#", ".###.", "....#", "....#", "####."],
    "4": ["...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."],
    "5": ["#####", "#....", "####.", "....#", "....#", "#...#", ".###."],
    "6": [".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."],
    "7": ["#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."],
    "8": [".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."],
    "9": [".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."],
    "!": ["#", "#", "#", "#", "#", ".", "#"],
    ".": [".", ".", ".", ".", ".", ".", "#"],
    ":": [".", ".", "#", ".", ".", "#", "."],
    "-": ["...", "...", "...", "###", "...", "...", "..."],
    "'": ["#", "#", ".", ".", ".", ".", "."],
    "*": [".....", "..#..", "#.#.#", ".###.", "#.#.#", "..#..", "....."],
    " ": ["...", "...", "...", "...", "...", "...", "..."],
}
FONT_HEIGHT = 7


def text_width(text, spacing=1, scale=1):
    widths = [len(_FONT_SRC[c][0]) * scale for c in text]
    return sum(widths) + spacing * scale * max(0, len(text) - 1)


def draw_text(img, x, y, text, colour, spacing=1, scale=1):
    """Draws text in the pixel font with its top-left at (x, y); pixels outside are clipped."""
    draw = ImageDraw.Draw(img)
    for ch in text:
        rows = _FONT_SRC[ch]
        for ry, row in enumerate(rows):
            for rx, cell in enumerate(row):
                if cell == "#":
                    px, py = x + rx * scale, y + ry * scale
                    draw.rectangle((px, py, px + scale - 1, py + scale - 1), fill=colour)
        x += (len(rows[0]) + spacing) * scale
    return x


def text_mask(text, spacing=1, scale=1):
    """The text as an "L" mask of its own size (255 where set)."""
    img = Image.new("L", (text_width(text, spacing, scale), FONT_HEIGHT * scale), 0)
    draw_text(img, 0, 0, text, 255, spacing, scale)
    return img


# ---------------------------------------------------------------------------------------------
# Small numeric helpers


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def smooth(t):
    """Smoothstep of t in 0..1."""
    t = clamp(t)
    return t * t * (3 - 2 * t)


def ease_out(t):
    t = clamp(t)
    return 1 - (1 - t) ** 3


def scale_rgb(colour, k):
    return tuple(int(round(clamp(k) * c)) for c in colour)


def mix(a, b, t):
    t = clamp(t)
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def add_rgb(a, b):
    return tuple(min(255, x + y) for x, y in zip(a, b))


def pulse(frame, period, lo=0.0, hi=1.0):
    """A cosine pulse that repeats every `period` frames: lo at frame 0, hi half-way."""
    return lo + (hi - lo) * (1 - math.cos(2 * math.pi * (frame % period) / period)) / 2


def paste_mask(img, mask, x, y, colour):
    """Paints `colour` through an "L" mask at (x, y) onto an RGB or L image."""
    img.paste(colour, (x, y, x + mask.size[0], y + mask.size[1]), mask)


def blank(size, mode="RGB"):
    return Image.new(mode, size, 0)


# ---------------------------------------------------------------------------------------------
# Output


def write_or_check(argv, prefix=""):
    """Writes the registered files under assets/apps_assets (only those whose path starts with
    `prefix`), or with "--check" in argv compares them with what is there. Returns the exit
    status: 1 when --check found a difference."""
    check = "--check" in argv
    stale = []
    for rel, data in sorted(REGISTRY.files.items()):
        if not rel.startswith(prefix):
            continue
        path = ASSETS / rel
        if check:
            if not path.exists() or path.read_bytes() != data:
                stale.append(rel)
        elif not path.exists() or path.read_bytes() != data:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(data)
    if stale:
        print("out of date:", ", ".join(stale))
        return 1
    return 0


SUBFOLDERS = ("animations", "images", "sounds")


def layout_problems(fix, skip=("status_bar",)):
    """Every application folder of the registry has the three asset subfolders; an otherwise
    empty one holds a ".keep" placeholder (never copied to the device) so that git keeps it.
    With `fix` the layout is made so; returns what was (or would have been) wrong."""
    problems = []
    apps = sorted({rel.split("/")[0] for rel in REGISTRY.files} - set(skip))
    for app in apps:
        for sub in SUBFOLDERS:
            folder = ASSETS / app / sub
            keep = folder / ".keep"
            has_files = any(rel.startswith(f"{app}/{sub}/") for rel in REGISTRY.files)
            if has_files and keep.exists():
                problems.append(f"{app}/{sub}/.keep")
                if fix:
                    keep.unlink()
            elif not has_files and not keep.exists():
                problems.append(f"{app}/{sub}/.keep missing")
                if fix:
                    folder.mkdir(parents=True, exist_ok=True)
                    keep.write_bytes(b"")
    return problems

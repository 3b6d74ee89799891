#!/usr/bin/env python3
"""Generate the toolkit's bitmap fonts (lib/ui/fonts/*.cpp) from the X11 pixel fonts.

Sources are PCF fonts of Debian's xfonts-base package (misc-fixed: public domain; Schumacher
"clean": permissive notice, see fonts/SOURCES.md). Needs only Python 3 and that package:

    apt-get install xfonts-base
    lib/ui/tools/gen_fonts.py            # rewrites lib/ui/fonts/

Each font covers printable ASCII plus the non-ASCII characters the firmware's texts use. A
character the source font lacks is drawn from the small glyph sources below (FALLBACK).
The output is deterministic: the same inputs give byte-identical files.
"""
import gzip
import os
import struct
import sys

PCF_DIR = "/usr/share/fonts/X11/misc"
OUT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fonts")

EXTRA = [0x25B9, 0x25C3, 0x221E]  # ▹ ◃ ∞

# Glyph sources drawn by us for characters the pixel fonts lack ('#' = ink). Bottom row sits
# on the baseline.
FALLBACK = {
    0x25B9: ["#..", "##.", "#.#", "##.", "#.."],
    0x25C3: ["..#", ".##", "#.#", ".##", "..#"],
    0x221E: [".#.#.", "#.#.#", ".#.#."],
}

# name, source file, options: adv (advance change for digits), line (line height override,
# extra rows go above), glyph rows for fallbacks lift (rows above the baseline).
FONTS = [
    ("ark_numerals_condensed_10", "6x10.pcf.gz", {"digit_adv": -1}),
    ("ark_numerals_regular_10", "6x10.pcf.gz", {}),
    ("ark_numerals_small_10", "5x7.pcf.gz", {"line": 10}),
    ("ark_regular_10", "6x10.pcf.gz", {}),
    ("ark_regular_12", "clR6x12.pcf.gz", {}),
    ("ark_regular_20", "10x20.pcf.gz", {}),
    ("bf_4x5", "4x6.pcf.gz", {}),
    ("bf_5x7_condensed_numerals", "5x7.pcf.gz", {"digit_adv": -1}),
    ("bf_5x7", "5x7.pcf.gz", {}),
    ("bf_7x10", "clR7x10.pcf.gz", {}),
    ("cubic_12", "6x12.pcf.gz", {}),
    ("somybmp_7", "clR6x8.pcf.gz", {}),
    ("tiny_6", "clR5x6.pcf.gz", {}),
    ("tiny5_8", "5x8.pcf.gz", {}),
]


class Pcf:
    """The parts of a PCF font we need: metrics, bitmaps, encodings and ascent/descent."""

    def __init__(self, path):
        data = gzip.open(path).read() if path.endswith(".gz") else open(path, "rb").read()
        if data[:4] != b"\x01fcp":
            raise ValueError(f"{path}: not a PCF file")
        (count,) = struct.unpack_from("<i", data, 4)
        self.tables = {}
        for i in range(count):
            t, fmt, size, off = struct.unpack_from("<iiii", data, 8 + 16 * i)
            self.tables[t] = (fmt, off)
        self.data = data
        self._metrics()
        self._bitmaps()
        self._encodings()
        self._accel()

    def _fmt(self, t):
        fmt, off = self.tables[t]
        (f2,) = struct.unpack_from("<i", self.data, off)
        return f2, off + 4, ">" if f2 & 4 else "<"

    def _metrics(self):
        fmt, p, e = self._fmt(1 << 2)
        self.metrics = []
        if fmt & 0x100:
            (n,) = struct.unpack_from(e + "h", self.data, p)
            p += 2
            for i in range(n):
                lb, rb, w, a, d = (x - 0x80 for x in self.data[p : p + 5])
                self.metrics.append((lb, rb, w, a, d))
                p += 5
        else:
            (n,) = struct.unpack_from(e + "i", self.data, p)
            p += 4
            for i in range(n):
                lb, rb, w, a, d, _ = struct.unpack_from(e + "hhhhhH", self.data, p)
                self.metrics.append((lb, rb, w, a, d))
                p += 12

    def _bitmaps(self):
        fmt, p, e = self._fmt(1 << 3)
        (n,) = struct.unpack_from(e + "i", self.data, p)
        p += 4
        offs = struct.unpack_from(e + "%di" % n, self.data, p)
        p += 4 * n + 16
        pad = 1 << (fmt & 3)
        msb_bit = bool(fmt & 8)
        self.glyph_rows = []
        for i in range(n):
            lb, rb, w, a, d = self.metrics[i]
            width, height = rb - lb, a + d
            stride = ((width + 7) // 8 + pad - 1) // pad * pad
            rows = []
            for y in range(height):
                base = p + offs[i] + y * stride
                row = []
                for x in range(width):
                    byte = self.data[base + x // 8]
                    bit = (byte >> (7 - x % 8)) & 1 if msb_bit else (byte >> (x % 8)) & 1
                    row.append(bit)
                rows.append(row)
            self.glyph_rows.append(rows)

    def _encodings(self):
        fmt, p, e = self._fmt(1 << 5)
        min2, max2, min1, max1, _default = struct.unpack_from(e + "hhhhh", self.data, p)
        p += 10
        self.cmap = {}
        cols = max2 - min2 + 1
        for b1 in range(min1, max1 + 1):
            for b2 in range(min2, max2 + 1):
                idx = (b1 - min1) * cols + (b2 - min2)
                (g,) = struct.unpack_from(e + "H", self.data, p + 2 * idx)
                if g != 0xFFFF:
                    self.cmap[b1 * 256 + b2] = g

    def _accel(self):
        t = (1 << 8) if (1 << 8) in self.tables else (1 << 1)
        fmt, p, e = self._fmt(t)
        self.ascent, self.descent = struct.unpack_from(e + "ii", self.data, p + 8)


def crop(rows):
    """Trim empty rows and columns; returns (rows, dx, dy_top)."""
    if not rows or not any(any(r) for r in rows):
        return [], 0, 0
    top = next(i for i, r in enumerate(rows) if any(r))
    bottom = max(i for i, r in enumerate(rows) if any(r))
    left = min(r.index(1) for r in rows if any(r))
    right = max(len(r) - 1 - r[::-1].index(1) for r in rows if any(r))
    return [r[left : right + 1] for r in rows[top : bottom + 1]], left, top


def build(name, src, opts):
    pcf = Pcf(os.path.join(PCF_DIR, src))
    ascent, descent = pcf.ascent, pcf.descent
    line = opts.get("line", ascent + descent)
    top_extra = line - (ascent + descent)  # rows added above the source's ascent
    base_line = descent
    glyphs = []  # (codepoint, adv, box_w, box_h, ofs_x, ofs_y_top, bits)
    for cp in list(range(0x20, 0x7F)) + sorted(EXTRA):
        if cp in pcf.cmap:
            g = pcf.cmap[cp]
            lb, rb, w, a, d = pcf.metrics[g]
            rows, dx, dy = crop(pcf.glyph_rows[g])
            ofs_x = lb + dx
            ofs_top = top_extra + (ascent - a) + dy
            adv = w
        else:
            src_rows = [[1 if c == "#" else 0 for c in r] for r in FALLBACK[cp]]
            rows = src_rows
            ofs_x = 1
            # centre the small glyph on the x-height band: bottom row one above the baseline
            ofs_top = line - base_line - len(rows) - (0 if len(rows) >= 5 else 1)
            adv = len(rows[0]) + 2
        if opts.get("digit_adv") and 0x30 <= cp <= 0x39:
            adv += opts["digit_adv"]
            if rows and ofs_x + len(rows[0]) > adv:
                ofs_x = max(0, adv - len(rows[0]))
        box_h = len(rows)
        box_w = len(rows[0]) if rows else 0
        bits = [b for r in rows for b in r]
        glyphs.append((cp, adv, box_w, box_h, ofs_x, ofs_top, bits))
    return line, base_line, glyphs


def emit(name, src, line, base_line, glyphs):
    out = []
    out.append("// Generated by lib/ui/tools/gen_fonts.py from %s (xfonts-base). Do not edit." % src)
    out.append('#include "ui/font.h"\n')
    out.append("namespace {\n")
    out.append("const uint8_t kBitmap[] = {")
    offsets = []
    pos = 0
    line_bytes = []
    for g in glyphs:
        bits = g[6]
        offsets.append(pos)
        data = []
        for i in range(0, len(bits), 8):
            chunk = bits[i : i + 8] + [0] * (8 - len(bits[i : i + 8]))
            v = 0
            for b in chunk:
                v = (v << 1) | b
            data.append(v)
        pos += len(data)
        line_bytes.extend(data)
    for i in range(0, len(line_bytes), 16):
        out.append("    " + ", ".join("0x%02x" % b for b in line_bytes[i : i + 16]) + ",")
    if not line_bytes:
        out.append("    0,")
    out.append("};\n")
    out.append("const ui_glyph kGlyphs[] = {")
    for g, off in zip(glyphs, offsets):
        cp, adv, bw, bh, ox, oy, _ = g
        out.append("    {0x%04x, %d, %d, %d, %d, %d, %d}," % (cp, off, adv, bw, bh, ox, oy))
    out.append("};\n")
    out.append("}  // namespace\n")
    out.append(
        'const ui_font ui_font_%s = {"%s", %d, %d, kGlyphs, %d, kBitmap};'
        % (name, name, line, base_line, len(glyphs))
    )
    return "\n".join(out) + "\n"


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    for name, src, opts in FONTS:
        line, base_line, glyphs = build(name, src, opts)
        text = emit(name, src, line, base_line, glyphs)
        with open(os.path.join(OUT_DIR, "font_%s.cpp" % name), "w") as f:
            f.write(text)
        missing = [hex(cp) for cp in EXTRA if cp not in Pcf(os.path.join(PCF_DIR, src)).cmap]
        print("font_%s.cpp: %s, line %d%s" % (name, src, line,
              (", drawn: " + " ".join(missing)) if missing else ""), file=sys.stderr)


if __name__ == "__main__":
    main()

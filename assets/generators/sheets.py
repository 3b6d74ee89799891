"""Contact sheets for looking at the generated assets: every frame of an animation tiled (large
ones sampled), every image of a folder side by side, scaled up without smoothing. Decodes the
written bytes, so what the sheet shows is what the device reads."""
import pathlib
import struct

from PIL import Image, ImageDraw

from assetlib import ANIM_HEADER, BIN_HEADER, CF_ARGB8888, CF_I1, CF_L8, CF_RGB888

MAX_TILES = 120
SHEET_WIDTH = 1800


def decode_anim(data):
    _, _, _, bpp, w, h, count = struct.unpack_from("<7I", data)
    frame = w * h * bpp
    mode, raw = ("RGB", "BGR") if bpp == 3 else ("L", "L")
    return [Image.frombytes(mode, (w, h), data[ANIM_HEADER + i * frame:
                                               ANIM_HEADER + (i + 1) * frame], "raw", raw)
            for i in range(count)]


def decode_bin(data):
    _, cf, _, w, h, stride, _ = struct.unpack_from("<BBHHHHH", data)
    body = data[BIN_HEADER:]
    if cf == CF_ARGB8888:
        return Image.frombytes("RGBA", (w, h), body, "raw", "BGRA", stride)
    if cf == CF_RGB888:
        return Image.frombytes("RGB", (w, h), body, "raw", "BGR", stride).convert("RGBA")
    if cf == CF_L8:
        return Image.frombytes("L", (w, h), body, "raw", "L", stride).convert("RGBA")
    if cf == CF_I1:
        b, g, r, a = body[4:8]
        img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
        for y in range(h):
            for x in range(w):
                if body[8 + y * stride + x // 8] & (0x80 >> (x % 8)):
                    img.putpixel((x, y), (r, g, b, a))
        return img
    raise ValueError(f"colour format {cf}")


def _grid(tiles, scale, label):
    tw, th = tiles[0].size
    tw, th = tw * scale + 4, th * scale + 4
    cols = max(1, min(len(tiles), SHEET_WIDTH // tw))
    rows = (len(tiles) + cols - 1) // cols
    sheet = Image.new("RGB", (cols * tw, rows * th + 14), (40, 0, 40))
    ImageDraw.Draw(sheet).text((2, 1), label, fill=(255, 255, 0))
    for i, tile in enumerate(tiles):
        big = tile.resize((tile.size[0] * scale, tile.size[1] * scale), Image.NEAREST)
        x, y = (i % cols) * tw + 2, (i // cols) * th + 16
        if big.mode == "RGBA":
            backdrop = Image.new("RGB", big.size, (60, 60, 60))
            backdrop.paste(big, (0, 0), big)
            big = backdrop
        sheet.paste(big.convert("RGB"), (x, y))
    return sheet


def write_sheets(files, out_dir):
    out = pathlib.Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    images = {}
    for rel, data in sorted(files.items()):
        if rel.endswith(".anim"):
            frames = decode_anim(data)
            step = max(1, (len(frames) + MAX_TILES - 1) // MAX_TILES)
            picked = frames[::step]
            scale = 8 if frames[0].size[0] <= 72 else 2
            label = f"{rel}: {len(frames)} frames" + (f", every {step}th" if step > 1 else "")
            _grid(picked, scale, label).save(out / (rel.replace("/", "__") + ".png"))
        elif rel.endswith(".bin"):
            images.setdefault(rel.split("/")[0], []).append(decode_bin(data))
    for app, imgs in images.items():
        w = max(i.size[0] for i in imgs)
        h = max(i.size[1] for i in imgs)
        padded = []
        for img in imgs:
            tile = Image.new("RGBA", (w, h), (0, 0, 0, 0))
            tile.paste(img, (0, 0))
            padded.append(tile)
        _grid(padded, 8, f"{app} images").save(out / f"{app}__images.png")

#!/usr/bin/env python3
"""Draws the product mark and derives the icon set from it.

    gen_mark.py            rewrite loader/mark.png and the five files in icons/
    gen_mark.py --check    exit 1 when a committed file differs from what this script makes
    gen_mark.py --rgba PNG OUT   write the raw RGBA pixels of PNG to OUT (build step for the window icon)
    gen_mark.py --hicolor OUT NAME   write OUT/<n>x<n>/apps/NAME.png for every size of the desktop's icon
                                     theme (build step for the installed icons)

The mark is a white monogram "O" on a blue diagonal gradient, 256 x 256, 8-bit RGB without alpha. The
icons are the mark scaled down by area averaging (sides above 256, for the macOS icon up to 1024, draw the
mark at their own size), with the start page's rounded corners (13/56 of the
side) cut out as transparency. Everything is computed in pure Python with zlib, so that the same
script always writes the same bytes.
"""

import argparse
import math
import pathlib
import struct
import sys

import png

ROOT = pathlib.Path(__file__).resolve().parents[2]
MARK_SIZE = 256
CORNER_RATIO = 13 / 56
TOP_LEFT = (64, 118, 255)
BOTTOM_RIGHT = (24, 52, 170)
RING_OUTER = 86.0
RING_INNER = 54.0


def _clamp01(v: float) -> float:
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def draw_mark(n: int = MARK_SIZE) -> bytes:
    """The mark at n x n; the ring scales with the side, so large icons are drawn, not enlarged."""
    centre = n / 2
    outer = RING_OUTER * n / MARK_SIZE
    inner = RING_INNER * n / MARK_SIZE
    out = bytearray()
    for y in range(n):
        for x in range(n):
            t = (x + y + 1) / (2 * n - 1)
            bg = [a + (b - a) * t for a, b in zip(TOP_LEFT, BOTTOM_RIGHT)]
            d = math.hypot(x + 0.5 - centre, y + 0.5 - centre)
            # Analytic anti-aliasing: coverage of a one-pixel-wide ramp across each edge of the ring.
            ink = _clamp01(outer - d + 0.5) * _clamp01(d - inner + 0.5)
            out += bytes(round(c + (255 - c) * ink) for c in bg)
    return bytes(out)


def resample(width: int, height: int, channels: int, pixels: bytes, size: int) -> bytes:
    """Area-averaging resample of a square image to size x size (exact box filter for any ratio)."""
    scale = width / size

    def spans(i):
        lo, hi = i * scale, (i + 1) * scale
        result = []
        s = math.floor(lo)
        while s < hi and s < width:
            w = min(hi, s + 1) - max(lo, s)
            if w > 0:
                result.append((s, w))
            s += 1
        return result

    col_spans = [spans(i) for i in range(size)]
    out = bytearray()
    for j in range(size):
        rows = spans(j)
        for i in range(size):
            acc = [0.0] * channels
            total = 0.0
            for sy, wy in rows:
                base = sy * width
                for sx, wx in col_spans[i]:
                    w = wx * wy
                    p = (base + sx) * channels
                    for c in range(channels):
                        acc[c] += pixels[p + c] * w
                    total += w
            out += bytes(min(255, round(a / total)) for a in acc)
    return bytes(out)


def rounded_alpha(size: int, x: int, y: int) -> float:
    """Coverage of pixel (x, y) by a square of side `size` with the start page's corner radius."""
    r = CORNER_RATIO * size
    cx = min(max(x + 0.5, r), size - r)
    cy = min(max(y + 0.5, r), size - r)
    d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
    return _clamp01(r - d + 0.5)


def icon_png(mark: bytes, size: int) -> bytes:
    if size == MARK_SIZE:
        rgb = mark
    elif size > MARK_SIZE:
        rgb = draw_mark(size)
    else:
        rgb = resample(MARK_SIZE, MARK_SIZE, 3, mark, size)
    rgba = bytearray()
    for y in range(size):
        for x in range(size):
            p = (y * size + x) * 3
            rgba += rgb[p:p + 3]
            rgba.append(round(255 * rounded_alpha(size, x, y)))
    return png.encode(size, size, 4, bytes(rgba))


def icns(entries) -> bytes:
    """entries: (four-character type, PNG bytes). Modern icns elements hold PNG data as they are."""
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def ico(entries) -> bytes:
    """entries: (size, PNG bytes). PNG-compressed ICO entries; a width/height byte of 0 means 256."""
    header = struct.pack("<HHH", 0, 1, len(entries))
    offset = len(header) + 16 * len(entries)
    directory, images = b"", b""
    for size, data in entries:
        side = 0 if size == 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset + len(images))
        images += data
    return header + directory + images


# The sizes a desktop's icon theme asks for. Those the icon set holds as files are taken from there; the
# others are made from the committed mark by the same steps, so every size is the same artwork.
HICOLOR_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
COMMITTED_ICONS = {32: "icons/32x32.png", 128: "icons/128x128.png", 256: "icons/128x128@2x.png"}


def hicolor_icons(root: pathlib.Path) -> dict:
    """Size -> PNG bytes for every size of HICOLOR_SIZES."""
    width, height, channels, mark = png.decode((root / "loader" / "mark.png").read_bytes())
    if (width, height, channels) != (MARK_SIZE, MARK_SIZE, 3):
        raise ValueError(f"loader/mark.png is {width}x{height} with {channels} channels, not the mark")
    icons = {}
    for size in HICOLOR_SIZES:
        committed = COMMITTED_ICONS.get(size)
        icons[size] = (root / committed).read_bytes() if committed else icon_png(mark, size)
    return icons


def build_all() -> dict:
    mark_png = png.encode(MARK_SIZE, MARK_SIZE, 3, draw_mark())
    # Icons come from the PNG file's pixels, as the page shows them.
    _, _, _, mark = png.decode(mark_png)
    sizes = {s: icon_png(mark, s) for s in (16, 32, 48, 64, 128, 256, 512, 1024)}
    return {
        "loader/mark.png": mark_png,
        "icons/32x32.png": sizes[32],
        "icons/128x128.png": sizes[128],
        "icons/128x128@2x.png": sizes[256],
        "icons/icon.icns": icns([(b"icp4", sizes[16]), (b"icp5", sizes[32]), (b"ic11", sizes[32]),
                                 (b"icp6", sizes[64]), (b"ic12", sizes[64]), (b"ic07", sizes[128]),
                                 (b"ic08", sizes[256]), (b"ic13", sizes[256]), (b"ic09", sizes[512]),
                                 (b"ic14", sizes[512]), (b"ic10", sizes[1024])]),
        "icons/icon.ico": ico([(16, sizes[16]), (32, sizes[32]), (48, sizes[48]), (256, sizes[256])]),
    }


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--rgba", nargs=2, metavar=("PNG", "OUT"))
    parser.add_argument("--hicolor", nargs=2, metavar=("OUT", "NAME"))
    parser.add_argument("--root", type=pathlib.Path, default=ROOT)
    args = parser.parse_args()

    if args.rgba:
        width, height, channels, pixels = png.decode(pathlib.Path(args.rgba[0]).read_bytes())
        if channels == 3:
            pixels = b"".join(pixels[i:i + 3] + b"\xff" for i in range(0, len(pixels), 3))
        out = pathlib.Path(args.rgba[1])
        tmp = out.with_name(out.name + ".tmp")
        tmp.write_bytes(pixels)
        tmp.replace(out)
        return 0

    if args.hicolor:
        out, name = pathlib.Path(args.hicolor[0]), args.hicolor[1]
        for size, data in hicolor_icons(args.root).items():
            path = out / f"{size}x{size}" / "apps" / f"{name}.png"
            path.parent.mkdir(parents=True, exist_ok=True)
            tmp = path.with_name(path.name + ".tmp")
            tmp.write_bytes(data)
            tmp.replace(path)
        return 0

    files = build_all()
    stale = []
    for rel, data in files.items():
        path = args.root / rel
        if args.check:
            if not path.exists() or path.read_bytes() != data:
                stale.append(rel)
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        tmp = path.with_name(path.name + ".tmp")
        tmp.write_bytes(data)
        tmp.replace(path)
    if stale:
        print("out of date (run tools/gen_mark/gen_mark.py): " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

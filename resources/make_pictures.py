#!/usr/bin/python3
"""Draws Zephyrtune's pictures into this folder.

    /usr/bin/python3 resources/make_pictures.py

Writes zephyrtune.ico, banner.bmp, strip.jpg and icons/hicolor/<N>x<N>/apps/zephyrtune.png.
Needs python3-pil and fonts-dejavu-core. The same inputs give the same bytes: nothing random,
no dates, no metadata.
"""

import io
import math
import struct
from pathlib import Path

from PIL import Image, ImageDraw, ImageFilter, ImageFont

HERE = Path(__file__).resolve().parent
FONT_BOLD = Path("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf")
FONT_BOOK = Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")

# Warm disc: it stands out on the light-blue header band and on dark or light tray panels.
DISC_TOP = (255, 184, 77)
DISC_BOTTOM = (235, 92, 66)
DISC_RIM = (176, 58, 40)
WHITE = (255, 255, 255)


def lerp(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def vertical_gradient(size, top, bottom):
    w, h = size
    column = Image.new("RGB", (1, h))
    for y in range(h):
        column.putpixel((0, y), lerp(top, bottom, y / max(h - 1, 1)))
    return column.resize((w, h), Image.NEAREST)


def emblem(size):
    """A loudspeaker sending sound waves, white on a warm disc, transparent outside the disc."""
    scale = math.ceil(1024 / size)
    n = size * scale

    def px(v):
        return v * n

    # Fewer, bolder strokes at tray sizes, where fine detail turns to mush.
    small = size <= 16
    waves = (0.13, 0.24) if size <= 32 else (0.12, 0.21, 0.30)
    stroke = 0.085 if small else 0.062 if size <= 32 else 0.05
    rim = max(0.03 if small else 0.022, 1.0 / size)

    disc_mask = Image.new("L", (n, n), 0)
    ImageDraw.Draw(disc_mask).ellipse(
        [px(0.5 - 0.47), px(0.5 - 0.47), px(0.5 + 0.47), px(0.5 + 0.47)], fill=255)

    art = Image.new("RGBA", (n, n), DISC_RIM + (255,))
    inner = vertical_gradient((n, n), DISC_TOP, DISC_BOTTOM)
    inner_mask = Image.new("L", (n, n), 0)
    r = 0.47 - rim
    ImageDraw.Draw(inner_mask).ellipse(
        [px(0.5 - r), px(0.5 - r), px(0.5 + r), px(0.5 + r)], fill=255)
    art.paste(inner, (0, 0), inner_mask)

    if not small:
        # A soft sheen on the upper half of the disc.
        sheen = Image.new("L", (n, n), 0)
        ImageDraw.Draw(sheen).ellipse([px(0.16), px(0.07), px(0.84), px(0.50)], fill=48)
        sheen = sheen.filter(ImageFilter.GaussianBlur(n * 0.03))
        art.paste(Image.new("RGBA", (n, n), WHITE + (255,)), (0, 0),
                  Image.composite(sheen, Image.new("L", (n, n), 0), inner_mask))

    d = ImageDraw.Draw(art)
    cx = 0.47 if not small else 0.45  # centre of the waves, at the cone's mouth
    magnet = [0.20, 0.40, 0.31, 0.60] if not small else [0.17, 0.38, 0.30, 0.62]
    d.rounded_rectangle([px(v) for v in magnet], radius=px(0.02), fill=WHITE)
    top, bottom = (0.25, 0.75) if not small else (0.22, 0.78)
    d.polygon([(px(magnet[2] - 0.005), px(magnet[1])), (px(cx), px(top)),
               (px(cx), px(bottom)), (px(magnet[2] - 0.005), px(magnet[3]))], fill=WHITE)

    half = stroke / 2
    for radius in waves:
        rr = radius + (0.02 if small else 0.0)
        box = [px(cx - rr), px(0.5 - rr), px(cx + rr), px(0.5 + rr)]
        d.arc(box, -48, 48, fill=WHITE, width=round(px(stroke)))
        # Round caps: a dot at each end of the arc, centred on the stroke.
        mid = rr - half
        for angle in (-48, 48):
            ex = cx + mid * math.cos(math.radians(angle))
            ey = 0.5 + mid * math.sin(math.radians(angle))
            d.ellipse([px(ex - half), px(ey - half), px(ex + half), px(ey + half)], fill=WHITE)

    art.putalpha(disc_mask)
    # Average in premultiplied form so the edge pixels keep the disc's colour, not black.
    return art.convert("RGBa").resize((size, size), Image.BOX).convert("RGBA")


# ---- Windows icon --------------------------------------------------------------------------

def opaque(pixel):
    return pixel[3] >= 128


def and_mask(img):
    """1 bit per pixel, set where the screen shows through; rows bottom-up, 4-byte aligned."""
    w, h = img.size
    stride = (w + 31) // 32 * 4
    out = bytearray()
    for y in reversed(range(h)):
        row = bytearray(stride)
        for x in range(w):
            if not opaque(img.getpixel((x, y))):
                row[x // 8] |= 0x80 >> (x % 8)
        out += row
    return bytes(out)


def info_header(w, h, bits, image_bytes):
    # The height counts the colour rows and the mask rows together.
    return struct.pack("<IiiHHIIiiII", 40, w, 2 * h, 1, bits, 0, image_bytes, 0, 0, 0, 0)


def palette_dib(img, bits):
    """A 16- or 256-colour entry. Index 0 is black and is kept for the transparent pixels,
    which an icon draws as screen AND mask XOR colour."""
    w, h = img.size
    colours = 1 << bits
    rgb = Image.new("RGB", img.size, DISC_BOTTOM)
    rgb.paste(img.convert("RGB"), (0, 0), img.getchannel("A").point(lambda a: 255 if a >= 128 else 0))
    quant = rgb.quantize(colors=colours - 1, method=Image.Quantize.MEDIANCUT,
                         dither=Image.Dither.NONE)
    pal = quant.getpalette()[: 3 * (colours - 1)]
    pal += [0] * (3 * (colours - 1) - len(pal))
    palette = b"\0\0\0\0" + b"".join(
        bytes((pal[i + 2], pal[i + 1], pal[i], 0)) for i in range(0, len(pal), 3))

    stride = (w * bits + 31) // 32 * 4
    pixels = bytearray()
    for y in reversed(range(h)):
        row = bytearray(stride)
        for x in range(w):
            index = quant.getpixel((x, y)) + 1 if opaque(img.getpixel((x, y))) else 0
            if bits == 8:
                row[x] = index
            else:
                row[x // 2] |= index << (4 if x % 2 == 0 else 0)
        pixels += row
    mask = and_mask(img)
    return info_header(w, h, bits, len(pixels) + len(mask)) + palette + pixels + mask


def bgra_dib(img):
    w, h = img.size
    pixels = bytearray()
    for y in reversed(range(h)):
        for x in range(w):
            r, g, b, a = img.getpixel((x, y))
            pixels += bytes((b, g, r, a))
    mask = and_mask(img)
    return info_header(w, h, 32, len(pixels) + len(mask)) + pixels + mask


def png_bytes(img):
    buf = io.BytesIO()
    img.save(buf, "PNG", optimize=True)
    return buf.getvalue()


def write_icon(path, art):
    # (size, bits, stored as PNG) in the order the entries must appear.
    layout = [(48, 4, False), (32, 4, False), (16, 4, False),
              (48, 8, False), (32, 8, False), (16, 8, False),
              (256, 32, True),
              (128, 32, False), (48, 32, False), (32, 32, False), (16, 32, False)]
    blobs = []
    for size, bits, as_png in layout:
        img = art[size]
        blobs.append(png_bytes(img) if as_png else
                     bgra_dib(img) if bits == 32 else palette_dib(img, bits))

    offset = 6 + 16 * len(layout)
    directory = bytearray(struct.pack("<HHH", 0, 1, len(layout)))
    for (size, bits, _), blob in zip(layout, blobs):
        side = 0 if size == 256 else size  # one byte: 0 stands for 256
        colour_count = 16 if bits == 4 else 0
        directory += struct.pack("<BBBBHHII", side, side, colour_count, 0, 1, bits, len(blob), offset)
        offset += len(blob)
    path.write_bytes(bytes(directory) + b"".join(blobs))


# ---- Banner and strip ----------------------------------------------------------------------

def banner(art):
    """360 x 120: the emblem and the name on an evening-sky gradient crossed by a breeze."""
    s = 4
    w, h = 360 * s, 120 * s
    sky_left, sky_right = (30, 46, 94), (34, 124, 157)
    img = Image.new("RGB", (w, h))
    for x in range(w):
        t = x / (w - 1)
        ImageDraw.Draw(img).line([(x, 0), (x, h)], fill=lerp(sky_left, sky_right, t))
    shade = vertical_gradient((w, h), (255, 255, 255), (0, 0, 0)).convert("L")
    img = Image.blend(img, Image.composite(img, Image.new("RGB", (w, h), (12, 20, 45)), shade), 0.35)

    # Breeze: faint wavy lines that drift across behind the name.
    breeze = Image.new("L", (w, h), 0)
    bd = ImageDraw.Draw(breeze)
    for k, (y0, amp, alpha) in enumerate([(84, 7, 46), (94, 6, 34), (104, 5, 24), (30, 5, 18)]):
        pts = []
        for x in range(0, w + 1, 4):
            t = x / w
            pts.append((x, (y0 + amp * math.sin(2 * math.pi * (t * 1.6 + k * 0.21))) * s))
        bd.line(pts, fill=alpha, width=int(1.6 * s), joint="curve")
    img.paste(Image.new("RGB", (w, h), (220, 240, 255)), (0, 0), breeze)

    mark = art[256].resize((92 * s, 92 * s), Image.LANCZOS)
    glow = Image.new("L", (w, h), 0)
    ImageDraw.Draw(glow).ellipse([10 * s, 10 * s, 112 * s, 112 * s], fill=60)
    glow = glow.filter(ImageFilter.GaussianBlur(8 * s))
    img.paste(Image.new("RGB", (w, h), (255, 200, 140)), (0, 0), glow)
    img.paste(mark, (14 * s, 14 * s), mark)

    d = ImageDraw.Draw(img)
    name_font = ImageFont.truetype(str(FONT_BOLD), 33 * s)
    tag_font = ImageFont.truetype(str(FONT_BOOK), 12 * s)
    name_x, name_y = 118 * s, 24 * s
    d.text((name_x + 1 * s, name_y + 2 * s), "Zephyrtune", font=name_font, fill=(14, 24, 52))
    d.text((name_x, name_y), "Zephyrtune", font=name_font, fill=WHITE)
    right = d.textbbox((name_x, name_y), "Zephyrtune", font=name_font)[2]
    tag = "INTERNET  RADIO"
    tag_w = d.textlength(tag, font=tag_font)
    d.text((right - tag_w, 74 * s), tag, font=tag_font, fill=(255, 196, 120))
    assert right <= 340 * s, "keep the name clear of the clipped right edge"

    return img.resize((360, 120), Image.LANCZOS)


def strip():
    """410 x 6: warm to the band's light blue, lighter along the top row."""
    w, h = 410, 6
    stops = [(0.0, DISC_BOTTOM), (0.35, DISC_TOP), (0.7, (255, 236, 200)), (1.0, (128, 128, 255))]
    img = Image.new("RGB", (w, h))
    for x in range(w):
        t = x / (w - 1)
        for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
            if t0 <= t <= t1:
                base = lerp(c0, c1, (t - t0) / (t1 - t0))
                break
        for y in range(h):
            img.putpixel((x, y), lerp(base, WHITE, 0.35 * (1 - y / (h - 1)) ** 2))
    return img


def main():
    sizes = (16, 32, 48, 128, 256)
    art = {size: emblem(size) for size in sizes}

    write_icon(HERE / "zephyrtune.ico", art)
    for size in sizes:
        folder = HERE / "icons" / "hicolor" / f"{size}x{size}" / "apps"
        folder.mkdir(parents=True, exist_ok=True)
        art[size].save(folder / "zephyrtune.png", optimize=True)

    banner(art).save(HERE / "banner.bmp")
    strip().save(HERE / "strip.jpg", "JPEG", quality=85, subsampling=0, dpi=(96, 96))


if __name__ == "__main__":
    main()

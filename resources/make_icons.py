#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws the program icon of Lumenstack: three stacked photo cards, the top one showing a
sun over hills. Run it to regenerate resources/icons/lumenstack-<size>.png and the scalable
resources/icons/lumenstack.svg from the same shapes (needs Pillow).
The drawing is our own; the files are under the project's licence."""
import os
from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
BIG = 512

# The icon's shapes on a BIG x BIG canvas, boxes as Pillow takes them (both corners inside).
LINE = BIG // 48
RADIUS = BIG // 16
EDGE = (30, 60, 110)
# Two cards behind, turned by an offset, then the picture card in front.
CARDS = [((150, 40, 480, 330), (95, 140, 200)),
         ((95, 95, 425, 385), (140, 185, 235)),
         ((32, 160, 372, 470), (250, 250, 245))]
# The picture inside the front card; the sun and the hills are placed within it.
INNER = (60, 188, 344, 442)
SKY_TOP, SKY_BOTTOM = (120, 190, 250), (220, 230, 250)
SUN = (170, 30, 240, 100)
SUN_FILL = (255, 200, 40)
HILLS = [([(0, 254), (0, 170), (80, 110), (160, 190), (230, 140), (284, 180), (284, 254)], (60, 150, 80)),
         ([(0, 254), (0, 215), (110, 165), (200, 230), (284, 205), (284, 254)], (35, 110, 60))]


def card(draw, box, fill, outline, width):
    draw.rounded_rectangle(box, radius=RADIUS, fill=fill, outline=outline, width=width)


def draw_icon():
    img = Image.new("RGBA", (BIG, BIG), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    for box, fill in CARDS:
        card(d, box, fill + (255,), EDGE + (255,), LINE)
    # The picture: sky, sun, hills, inside the front card.
    sky = Image.new("RGBA", (INNER[2] - INNER[0], INNER[3] - INNER[1]))
    sd = ImageDraw.Draw(sky)
    for y in range(sky.height):
        t = y / sky.height
        sd.line([(0, y), (sky.width, y)],
                fill=tuple(int(a + (b - a) * t) for a, b in zip(SKY_TOP, SKY_BOTTOM)) + (255,))
    sd.ellipse(SUN, fill=SUN_FILL + (255,))
    for points, fill in HILLS:
        sd.polygon(points, fill=fill + (255,))
    img.paste(sky, INNER[:2])
    d.rectangle(INNER, outline=EDGE + (255,), width=LINE // 2)
    return img


def icon_svg():
    """The same drawing as draw_icon, as SVG. Pillow's boxes hold both corner pixels and draw
    their outlines inside; SVG strokes straddle the path, so each outline is inset by half its
    width. Plain shapes and one gradient, which every icon renderer draws."""
    def rgb(c):
        return "#%02x%02x%02x" % c

    def outlined(box, width, radius, fill):
        x0, y0, x1, y1 = box
        inset = width / 2
        return (f'<rect x="{x0 + inset:g}" y="{y0 + inset:g}" width="{x1 - x0 + 1 - width:g}" '
                f'height="{y1 - y0 + 1 - width:g}" rx="{max(radius - inset, 0):g}" fill="{fill}" '
                f'stroke="{rgb(EDGE)}" stroke-width="{width:g}"/>')

    x, y = INNER[:2]
    w, h = INNER[2] - INNER[0], INNER[3] - INNER[1]
    sx0, sy0, sx1, sy1 = SUN
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{BIG}" height="{BIG}" viewBox="0 0 {BIG} {BIG}">',
             '<title>Lumenstack</title>',
             f'<defs><linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">'
             f'<stop offset="0" stop-color="{rgb(SKY_TOP)}"/><stop offset="1" stop-color="{rgb(SKY_BOTTOM)}"/>'
             f'</linearGradient></defs>']
    parts += [outlined(box, LINE, RADIUS, rgb(fill)) for box, fill in CARDS]
    # The sun and the hills lie within the picture, so no clipping is needed (simple renderers
    # such as Qt SVG's ignore clip paths).
    parts.append(f'<rect x="{x}" y="{y}" width="{w}" height="{h}" fill="url(#sky)"/>')
    parts.append(f'<circle cx="{x + (sx0 + sx1 + 1) / 2:g}" cy="{y + (sy0 + sy1 + 1) / 2:g}" '
                 f'r="{(sx1 - sx0 + 1) / 2:g}" fill="{rgb(SUN_FILL)}"/>')
    for points, fill in HILLS:
        coords = " ".join(f"{x + px},{y + py}" for px, py in points)
        parts.append(f'<polygon points="{coords}" fill="{rgb(fill)}"/>')
    parts.append(outlined(INNER, LINE // 2, 0, "none"))
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


INK = (20, 50, 120, 255)


def draw_anchor(direction):
    """An anchor button's icon: two arrows pointing at a dotted edge (up, down, left or right)."""
    img = Image.new("RGBA", (BIG, BIG), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    dot = BIG // 20
    # Drawn for "up", then turned: the dotted line across the top, two arrows below it.
    for i in range(7):
        x = BIG // 8 + i * BIG * 3 // 28
        d.ellipse((x - dot, BIG // 10 - dot, x + dot, BIG // 10 + dot), fill=INK)
    for cx in (BIG * 5 // 16, BIG * 11 // 16):
        d.polygon([(cx, BIG // 4), (cx - BIG // 7, BIG * 7 // 16), (cx + BIG // 7, BIG * 7 // 16)], fill=INK)
        d.rectangle((cx - BIG // 22, BIG * 7 // 16, cx + BIG // 22, BIG * 7 // 8), fill=INK)
    turns = {"up": 0, "left": 90, "down": 180, "right": 270}
    return img.rotate(turns[direction])


def draw_font_letter():
    """The font button's icon: a capital A with a serif foot."""
    img = Image.new("RGBA", (BIG, BIG), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    w = BIG // 9
    d.line([(BIG // 2, BIG // 10), (BIG // 6, BIG * 7 // 8)], fill=INK, width=w)
    d.line([(BIG // 2, BIG // 10), (BIG * 5 // 6, BIG * 7 // 8)], fill=INK, width=w)
    d.line([(BIG * 3 // 10, BIG * 3 // 5), (BIG * 7 // 10, BIG * 3 // 5)], fill=INK, width=w * 3 // 4)
    for x in (BIG // 6, BIG * 5 // 6):
        d.line([(x - BIG // 9, BIG * 7 // 8), (x + BIG // 9, BIG * 7 // 8)], fill=INK, width=w * 2 // 3)
    return img


def main():
    out = os.path.join(HERE, "icons")
    os.makedirs(out, exist_ok=True)
    big = draw_icon()
    for size in (16, 32, 48, 64, 128):
        big.resize((size, size), Image.LANCZOS).save(os.path.join(out, f"lumenstack-{size}.png"),
                                                     optimize=True)
    with open(os.path.join(out, "lumenstack.svg"), "w", encoding="utf-8") as svg:
        svg.write(icon_svg())
    # The watermark page's buttons, at the size they are shown.
    page_icons = {f"anchor-{d}": draw_anchor(d) for d in ("up", "down", "left", "right")}
    page_icons["font"] = draw_font_letter()
    for name, img in page_icons.items():
        img.resize((22, 22), Image.LANCZOS).save(os.path.join(out, f"{name}.png"), optimize=True)


if __name__ == "__main__":
    main()

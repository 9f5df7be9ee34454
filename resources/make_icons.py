#!/usr/bin/python3
"""Draws the program icon of Lumenstack: three stacked photo cards, the top one showing a
sun over hills. Run it to regenerate resources/icons/lumenstack-<size>.png (needs Pillow).
The drawing is our own; the files are under the project's licence."""
import os
from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
BIG = 512


def card(draw, box, fill, outline, width):
    draw.rounded_rectangle(box, radius=BIG // 16, fill=fill, outline=outline, width=width)


def draw_icon():
    img = Image.new("RGBA", (BIG, BIG), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    line = BIG // 48
    # Two cards behind, turned by an offset, then the picture card in front.
    card(d, (150, 40, 480, 330), (95, 140, 200, 255), (30, 60, 110, 255), line)
    card(d, (95, 95, 425, 385), (140, 185, 235, 255), (30, 60, 110, 255), line)
    card(d, (32, 160, 372, 470), (250, 250, 245, 255), (30, 60, 110, 255), line)
    # The picture: sky, sun, hills, inside the front card.
    inner = (60, 188, 344, 442)
    sky = Image.new("RGBA", (inner[2] - inner[0], inner[3] - inner[1]))
    sd = ImageDraw.Draw(sky)
    for y in range(sky.height):
        t = y / sky.height
        sd.line([(0, y), (sky.width, y)], fill=(int(120 + 100 * t), int(190 + 40 * t), 250, 255))
    sd.ellipse((170, 30, 240, 100), fill=(255, 200, 40, 255))
    sd.polygon([(0, 254), (0, 170), (80, 110), (160, 190), (230, 140), (284, 180), (284, 254)],
               fill=(60, 150, 80, 255))
    sd.polygon([(0, 254), (0, 215), (110, 165), (200, 230), (284, 205), (284, 254)],
               fill=(35, 110, 60, 255))
    img.paste(sky, inner[:2])
    d.rectangle(inner, outline=(30, 60, 110, 255), width=line // 2)
    return img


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
    # The watermark page's buttons, at the size they are shown.
    page_icons = {f"anchor-{d}": draw_anchor(d) for d in ("up", "down", "left", "right")}
    page_icons["font"] = draw_font_letter()
    for name, img in page_icons.items():
        img.resize((22, 22), Image.LANCZOS).save(os.path.join(out, f"{name}.png"), optimize=True)


if __name__ == "__main__":
    main()

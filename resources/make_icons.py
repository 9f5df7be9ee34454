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


def main():
    out = os.path.join(HERE, "icons")
    os.makedirs(out, exist_ok=True)
    big = draw_icon()
    for size in (16, 32, 48, 64, 128):
        big.resize((size, size), Image.LANCZOS).save(os.path.join(out, f"lumenstack-{size}.png"),
                                                     optimize=True)


if __name__ == "__main__":
    main()

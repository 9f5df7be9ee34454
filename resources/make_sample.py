#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Makes the watermark page's sample photograph, resources/sample/watermark-sample.png:
317 x 396 pixels with a 256-colour palette, cut from "LadyBird.jpg" of Debian's
mate-backgrounds package (/usr/share/backgrounds/mate/nature/LadyBird.jpg,
2008 Charles Barbin, GPL-2+, see /usr/share/doc/mate-backgrounds/copyright).
Run it to regenerate (needs Pillow and the package)."""
import os
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = "/usr/share/backgrounds/mate/nature/LadyBird.jpg"


def main():
    photo = Image.open(SOURCE).convert("RGB")
    # A portrait cut of the 2560 x 1600 photo, with the ladybird a little right of centre.
    h = photo.height
    w = round(h * 317 / 396)
    left = min(photo.width - w, 1792 - w // 2 - 80)
    sample = photo.crop((left, 0, left + w, h)).resize((317, 396), Image.LANCZOS)
    sample = sample.quantize(256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.FLOYDSTEINBERG)
    out = os.path.join(HERE, "sample")
    os.makedirs(out, exist_ok=True)
    sample.save(os.path.join(out, "watermark-sample.png"), optimize=True)


if __name__ == "__main__":
    main()

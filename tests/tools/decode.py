#!/usr/bin/python3
"""Independent decoder for the tests: decodes an image file with Pillow and writes its
pixels as raw RGBA bytes, top row first. Prints "WIDTH HEIGHT MODE FRAMES" on stdout.

usage: decode.py IMAGE OUT.raw [FRAME]
"""
import sys

from PIL import Image


def main():
    src, out = sys.argv[1], sys.argv[2]
    frame = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    im = Image.open(src)
    frames = getattr(im, "n_frames", 1)
    if frame:
        im.seek(frame)
    mode = im.mode
    im = im.convert("RGBA")
    with open(out, "wb") as f:
        f.write(im.tobytes())
    print(im.width, im.height, mode, frames)


if __name__ == "__main__":
    main()

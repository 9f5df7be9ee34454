#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Independent decoder for the tests: decodes an image file with Pillow and writes its
pixels as raw RGBA bytes, top row first. Prints "WIDTH HEIGHT MODE FRAMES" on stdout.

usage: decode.py IMAGE OUT.raw [FRAME]
       decode.py --serve

With --serve it decodes one request a line from stdin, "FRAME<TAB>TRUNCATED<TAB>IMAGE<TAB>OUT.raw"
(TRUNCATED 1 decodes a cut file as far as it goes), and answers each with the same line as
above, or "ERROR <why>"; one process then serves a whole test, which would otherwise start
Python and import Pillow once a decode.
"""
import sys

from PIL import Image, ImageFile


def decode(src, out, frame=0, truncated=False):
    ImageFile.LOAD_TRUNCATED_IMAGES = truncated
    try:
        with Image.open(src) as im:
            frames = getattr(im, "n_frames", 1)
            if frame:
                im.seek(frame)
            mode = im.mode
            if mode.startswith("I;16") or mode == "I":
                # 16-bit gray: Pillow's own conversion clips it at 255; its 8 high bits are
                # the 8-bit picture.
                rgba = im.point(lambda v: v / 257, "L").convert("RGBA") if mode == "I" else \
                    im.convert("I").point(lambda v: v / 257).convert("L").convert("RGBA")
            else:
                rgba = im.convert("RGBA")
    finally:
        ImageFile.LOAD_TRUNCATED_IMAGES = False
    with open(out, "wb") as f:
        f.write(rgba.tobytes())
    return f"{rgba.width} {rgba.height} {mode} {frames}"


def serve():
    for line in sys.stdin:
        try:
            frame, truncated, src, out = line.rstrip("\n").split("\t")
            answer = decode(src, out, int(frame), truncated == "1")
        except Exception as e:  # the test reads the failure; the server goes on
            answer = "ERROR " + " ".join(str(e).split())
        sys.stdout.write(answer + "\n")
        sys.stdout.flush()


def main():
    if sys.argv[1:] == ["--serve"]:
        serve()
        return
    src, out = sys.argv[1], sys.argv[2]
    frame = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    print(decode(src, out, frame))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Quality of each tool's outputs, as PSNR in dB against an independent reference.

  psnr.py resize WIDTH SRC_DIR LABEL=OUT_DIR ...   reference: Pillow's Lanczos resize of the
                                                   full-resolution decode to WIDTH wide
  psnr.py same SRC_DIR LABEL=OUT_DIR ...           reference: the source's decode at full
                                                   size (PNG, or the loss of WebP and AVIF)
  psnr.py marked SRC_DIR LABEL=OUT_DIR ...         no PSNR: counts the outputs whose top-left
                                                   corner (240 x 60) shows no change from the
                                                   source, i.e. where a watermark is missing

Sources are the JPEG or HEIC files of SRC_DIR. Pillow decodes JPEG, PNG and WebP; HEIC and
AVIF, which this Pillow does not read, are decoded to PNG first by the libraries' own tools:
heif-convert (libheif) for HEIC, avifdec (libavif with dav1d, which none of the tools under test
reads AVIF with) for AVIF.

Every output is matched to its source by file title (Kite.jpg -> Kite.*). Pixels are compared
in stored order: EXIF orientation is applied to nothing, neither the reference nor the outputs,
so every tool must be run without auto-rotation. A source whose orientation tag asks for a turn
is named on stderr.

Prints one tab-separated line per label: label, mean PSNR over files, lowest PSNR, number of
files compared, number of outputs whose size was off by one or two pixels (compared against a
reference resized to the output's own size), then missing outputs. PSNR is over R, G and B
together; identical pictures count as 99 dB so that means stay finite.
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

IDENTICAL_DB = 99.0
SOURCE_TYPES = (".jpg", ".jpeg", ".heic")
# Formats this Pillow cannot read: the tool that decodes each to PNG.
DECODERS = {".avif": ["avifdec"], ".heic": ["heif-convert"], ".heif": ["heif-convert"]}


def without_icc_box(data):
    """The file with its ICC colour box ('colr' of type 'prof' or 'rICC') renamed 'free'.

    heif-convert writes the profile into the PNG, and libpng refuses to write some real
    cameras' sRGB profiles ("known incorrect sRGB profile"; heif-convert still exits 0). The
    profile plays no part in the decoded values, so a copy without it decodes to the same
    pixels. An 'nclx' colour box, which does choose the YUV to RGB matrix, is kept."""
    out = bytearray(data)
    at = out.find(b"colr")
    while at >= 4:
        if out[at + 4:at + 8] in (b"prof", b"rICC"):
            out[at:at + 4] = b"free"
        at = out.find(b"colr", at + 4)
    return bytes(out)


def decode_to_png(tool, path, png):
    done = subprocess.run(tool + [path, png], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, check=False)
    return done.returncode == 0 and os.path.exists(png) and os.path.getsize(png) > 0, done.stderr


def load_rgb(path):
    tool = DECODERS.get(os.path.splitext(path)[1].lower())
    if tool is None:
        with Image.open(path) as im:
            return im.convert("RGB")
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "decoded.png")
        ok, errors = decode_to_png(tool, path, png)
        if not ok:
            copy = os.path.join(tmp, "no-profile" + os.path.splitext(path)[1])
            with open(path, "rb") as src, open(copy, "wb") as dst:
                dst.write(without_icc_box(src.read()))
            ok, more = decode_to_png(tool, copy, png)
            errors += more
        if not ok:
            raise RuntimeError(f"{tool[0]} could not decode {path}: {errors.strip()}")
        with Image.open(png) as im:
            return im.convert("RGB")


def psnr(a, b):
    diff = np.asarray(a, dtype=np.int32) - np.asarray(b, dtype=np.int32)
    mse = float(np.mean(diff * diff))
    if mse == 0.0:
        return IDENTICAL_DB
    return 10.0 * math.log10(255.0 * 255.0 / mse)


def orientation(path):
    if os.path.splitext(path)[1].lower() in DECODERS:
        return 1  # heif-convert applies the container's transforms; the EXIF tag is not used
    with Image.open(path) as im:
        return im.getexif().get(0x0112, 1)


def find_output(out_dir, title):
    for name in sorted(os.listdir(out_dir)):
        if os.path.splitext(name)[0] == title:
            return os.path.join(out_dir, name)
    return None


def count_unmarked(src_dir, sources, outputs):
    """Prints label, outputs without a visible mark in the corner, outputs looked at."""
    for label, out_dir in outputs:
        unmarked = 0
        seen = 0
        for name in sources:
            out_path = find_output(out_dir, os.path.splitext(name)[0])
            if out_path is None:
                continue
            seen += 1
            box = (0, 0, 240, 60)
            a = np.asarray(load_rgb(os.path.join(src_dir, name)).crop(box), dtype=np.int32)
            b = np.asarray(load_rgb(out_path).crop(box), dtype=np.int32)
            # JPEG noise stays well below this; a drawn glyph stroke does not.
            changed = int(np.count_nonzero(np.abs(a - b).max(axis=2) > 80))
            if changed < 40:
                unmarked += 1
        print(f"{label}\t{unmarked}\t{seen}")
    return 0


def main(argv):
    if len(argv) < 3 or argv[0] not in ("resize", "same", "marked"):
        sys.stderr.write(__doc__)
        return 2
    mode = argv[0]
    rest = argv[1:]
    width = None
    if mode == "resize":
        width = int(rest[0])
        rest = rest[1:]
    src_dir, pairs = rest[0], rest[1:]
    if not pairs:
        sys.stderr.write("psnr.py: no LABEL=OUT_DIR given\n")
        return 2
    outputs = []
    for pair in pairs:
        label, sep, out_dir = pair.partition("=")
        if not sep or not os.path.isdir(out_dir):
            sys.stderr.write(f"psnr.py: bad LABEL=OUT_DIR '{pair}'\n")
            return 2
        outputs.append((label, out_dir))

    sources = sorted(f for f in os.listdir(src_dir) if f.lower().endswith(SOURCE_TYPES))
    if not sources:
        sys.stderr.write(f"psnr.py: no JPEG or HEIC in {src_dir}\n")
        return 2
    if mode == "marked":
        return count_unmarked(src_dir, sources, outputs)
    results = {label: {"db": [], "off": 0, "missing": []} for label, _ in outputs}
    for name in sources:
        src_path = os.path.join(src_dir, name)
        title = os.path.splitext(name)[0]
        if orientation(src_path) != 1:
            sys.stderr.write(f"psnr.py: note: {name} has an EXIF orientation; compared unrotated\n")
        full = load_rgb(src_path)
        W, H = full.size
        if mode == "resize":
            expected = (width, round(width * H / W))
        else:
            expected = (W, H)
        reference = {expected: full.resize(expected, Image.LANCZOS) if mode == "resize" else full}
        for label, out_dir in outputs:
            r = results[label]
            out_path = find_output(out_dir, title)
            if out_path is None:
                r["missing"].append(name)
                continue
            out = load_rgb(out_path)
            if out.size != expected:
                if abs(out.size[0] - expected[0]) > 2 or abs(out.size[1] - expected[1]) > 2:
                    sys.stderr.write(f"psnr.py: {label}: {os.path.basename(out_path)} is "
                                     f"{out.size[0]}x{out.size[1]}, expected "
                                     f"{expected[0]}x{expected[1]}\n")
                    r["missing"].append(name)
                    continue
                r["off"] += 1
                if out.size not in reference:
                    reference[out.size] = full.resize(out.size, Image.LANCZOS)
            r["db"].append(psnr(reference[out.size], out))
    for label, _ in outputs:
        r = results[label]
        dbs = r["db"]
        mean = f"{sum(dbs) / len(dbs):.2f}" if dbs else "-"
        low = f"{min(dbs):.2f}" if dbs else "-"
        print(f"{label}\t{mean}\t{low}\t{len(dbs)}\t{r['off']}\t{','.join(r['missing'])}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

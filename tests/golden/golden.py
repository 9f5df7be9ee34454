#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs lumenstack-batch's four batch commands over the pictures in fixtures/ with options that
cover every resize mode, filter, naming scheme, watermark and rotation, and compares every output
file, report and plan with the ones recorded in recorded.txt, byte for byte (by SHA-256).

  golden.py --check BIN     exit 1 and list the differences when anything differs
  golden.py --record BIN    write recorded.txt anew (only when a change of output is meant)
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
RECORDED = os.path.join(HERE, "recorded.txt")

PICTURES = ["photo.jpg", "progressive.jpg", "sideways.jpg", "cmyk.jpg", "alpha.png", "deep.png",
            "palette.gif", "scan.tif", "phone.heic", "web.webp"]
SMALL = ["photo.jpg", "sideways.jpg", "alpha.png", "deep.png", "palette.gif", "big.jpg"]
BIG = ["big.jpg", "big.png"]
FORMATS = ["bmp", "jpg", "gif", "png", "tif", "tga", "pcx", "wbmp", "ras", "pnm", "pgx", "webp", "avif", "jxl"]
FILTERS = ["nearest", "bilinear", "bilinear2", "bicubic", "bicubic2", "bspline", "lanczos", "hermite", "lanczos3"]
MARK = "@mark.png"  # stands for the fixture's path in an option's value


def cases():
    """(name, command, options, sources, mode): mode "copy" runs on copies (writing over them)."""
    out = []
    for f in FORMATS:
        out.append(("convert-" + f, "convert", ["-f", f], PICTURES, ""))
    out += [
        ("resize-width", "resize", ["-f", "png", "--width", "100"], PICTURES, ""),
        ("resize-height", "resize", ["-f", "jpg", "--height", "70", "--quality", "85"], PICTURES, ""),
        ("resize-by-height", "resize", ["-f", "png", "--width", "100", "--height", "50", "--by", "height"], SMALL, ""),
        ("resize-long-edge", "resize", ["-f", "webp", "--long-edge", "90"], PICTURES, ""),
        ("resize-shrink-only", "resize", ["-f", "png", "--long-edge", "200", "--shrink-only"], PICTURES + BIG, ""),
        ("resize-enlarge", "resize", ["-f", "png", "--width", "500"], SMALL, ""),
        ("resize-box", "resize", ["-f", "png", "--width", "120", "--height", "120", "--background", "336699"],
         PICTURES + BIG, ""),
        ("resize-box-gif", "resize", ["-f", "gif", "--width", "90", "--height", "60", "--background", "ff0000"],
         SMALL, ""),
        ("resize-max-size", "resize", ["-f", "jpg", "--width", "300", "--max-size", "4k"], SMALL, ""),
        ("resize-big-jpeg", "resize", ["-f", "jpg", "--width", "400", "--quality", "80"], BIG, ""),
        ("resize-big-lanczos3", "resize", ["-f", "png", "--long-edge", "500", "--filter", "lanczos3"], BIG, ""),
        ("resize-jobs", "resize", ["-f", "jpg", "--width", "150", "--jobs", "3"], PICTURES + BIG, ""),
        ("convert-big-jpg", "convert", ["-f", "jpg", "--quality", "90"], BIG, ""),
        ("convert-big-png", "convert", ["-f", "png"], BIG, ""),
        ("convert-no-orient", "convert", ["-f", "jpg", "--no-auto-orient"], ["sideways.jpg", "photo.jpg"], ""),
        ("convert-srgb", "convert", ["-f", "png", "--srgb"], PICTURES, ""),
        ("convert-metadata-none", "convert", ["-f", "jpg", "--metadata", "none"], ["sideways.jpg"], ""),
        ("convert-metadata-no-location", "convert", ["-f", "webp", "--metadata", "no-location"], ["sideways.jpg"], ""),
        ("convert-jpeg-modes", "convert", ["-f", "jpg", "--jpeg", "progressive", "--quality", "60"], SMALL, ""),
        ("convert-jpeg-optimized", "convert", ["-f", "jpg", "--jpeg", "optimized"], SMALL, ""),
        ("convert-gif-rle", "convert", ["-f", "gif", "--gif", "rle"], SMALL, ""),
        ("convert-png-interlace", "convert", ["-f", "png", "--png-interlace"], SMALL, ""),
        ("convert-tiff-jpeg", "convert", ["-f", "tif", "--tiff", "jpeg"], SMALL, ""),
        ("convert-tiff-fax", "convert", ["-f", "tif", "--tiff", "fax"], ["palette.gif"], ""),
        ("convert-webp-lossless", "convert", ["-f", "webp", "--lossless"], SMALL, ""),
        ("convert-jxl-recompress", "convert", ["-f", "jxl", "--recompress-jpeg"],
         ["photo.jpg", "progressive.jpg", "sideways.jpg", "alpha.png"], ""),
        ("convert-jxl-recompress-resized", "resize", ["-f", "jxl", "--recompress-jpeg", "--width", "100"],
         ["photo.jpg"], ""),
        ("name-full", "convert", ["-f", "png", "--name", "full"], SMALL, ""),
        ("name-number", "convert", ["-f", "jpg", "--name", "number", "--prefix", "pic", "--digits", "3"],
         PICTURES, ""),
        ("name-over-sources", "convert", ["--overwrite-sources", "--if-exists", "overwrite", "--width", "80"],
         PICTURES, "copy"),
        ("name-clash", "convert", ["-f", "png"], ["photo.jpg", "photo.png"], "clash"),
        ("watermark-text", "watermark", ["-f", "jpg", "--text", "(c) Lumen\nsecond line", "--font-size", "14",
                                         "--text-color", "ffcc00", "--text-pos", "4,6"], PICTURES, ""),
        ("watermark-text-br", "watermark", ["-f", "png", "--text", "Corner", "--text-anchor", "br", "--bold",
                                            "--italic", "--shadow", "none", "--box", "202020", "--box-opacity", "30"],
         SMALL, ""),
        ("watermark-text-tr", "watermark", ["-f", "png", "--text", "Top right", "--text-anchor", "tr",
                                            "--shadow", "0000ff", "--shadow-offset", "2,3", "--font", "DejaVu Serif"],
         SMALL, ""),
        ("watermark-picture", "watermark", ["-f", "png", "--text", "", "--mark", MARK, "--mark-opacity", "40",
                                            "--mark-anchor", "tr", "--mark-pos", "3,5"], PICTURES, ""),
        ("watermark-both-resized", "watermark", ["-f", "jpg", "--text", "Both", "--mark", MARK, "--mark-anchor",
                                                 "bl", "--width", "200"], PICTURES + BIG, ""),
        ("rotate-30", "rotate", ["-f", "png", "--angle", "30"], PICTURES, ""),
        ("rotate-90-keep", "rotate", ["-f", "jpg", "--angle", "90", "--keep-size"], PICTURES, ""),
        ("rotate-fill", "rotate", ["-f", "png", "--angle", "-45", "--fill", "00ff00"], SMALL, ""),
        ("rotate-180-gif", "rotate", ["-f", "gif", "--angle", "180"], SMALL, ""),
        ("rotate-resized", "rotate", ["-f", "jpg", "--angle", "12.5", "--width", "160"], PICTURES + BIG, ""),
        ("rotate-numbered", "rotate", ["-f", "png", "--angle", "270", "--name", "number", "--prefix", "r"],
         ["photo.jpg", "missing.png", "alpha.png"], ""),
        ("plan", "convert", ["-f", "png", "--dry-run"], ["photo.jpg", "photo.png", "alpha.png"], "clash"),
    ]
    return out


def sha(data):
    return hashlib.sha256(data).hexdigest()


def normalise_report(path, tmp):
    with open(path, encoding="utf-8") as f:
        report = json.load(f)
    report.pop("program_version", None)
    for entry in report.get("files", []):
        entry.pop("milliseconds", None)
    text = json.dumps(report, sort_keys=True)
    return text.replace(tmp, "$T").replace(FIXTURES, "$F")


def run_case(binary, case, tmp):
    name, command, options, sources, mode = case
    work = os.path.join(tmp, name)
    os.makedirs(work)
    out_dir = os.path.join(work, "out")
    paths = []
    if mode in ("copy", "clash"):
        src = os.path.join(work, "src")
        os.makedirs(src)
        for s in sources:
            if os.path.exists(os.path.join(FIXTURES, s)):
                shutil.copyfile(os.path.join(FIXTURES, s), os.path.join(src, s))
            elif mode == "clash":  # the same title in another format: a copy of the first
                shutil.copyfile(os.path.join(FIXTURES, sources[0]), os.path.join(src, s))
            paths.append(os.path.join(src, s))
    else:
        paths = [os.path.join(FIXTURES, s) for s in sources]
    options = [o.replace(MARK, os.path.join(FIXTURES, "mark.png")) for o in options]
    report = os.path.join(work, "report.json")
    args = [binary, command, "-q", "-o", out_dir] + options
    if "--dry-run" not in options:
        args += ["--report", report]
    env = dict(os.environ)
    env["XDG_CONFIG_HOME"] = os.path.join(tmp, "no-settings")
    env["HOME"] = os.path.join(tmp, "no-home")
    done = subprocess.run(args + paths, env=env, stdin=subprocess.DEVNULL, capture_output=True)
    rows = [(name, "exit", str(done.returncode))]
    if "--dry-run" in options:
        plan = done.stdout.decode("utf-8", "replace").replace(tmp, "$T").replace(FIXTURES, "$F")
        rows.append((name, "plan", sha(plan.encode())))
    else:
        rows.append((name, "report", sha(normalise_report(report, tmp).encode())))
    written = out_dir if mode != "copy" else os.path.join(work, "src")
    if os.path.isdir(written):
        for f in sorted(os.listdir(written)):
            with open(os.path.join(written, f), "rb") as data:
                rows.append((name, f, sha(data.read())))
    return rows


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("--check", "--record"):
        print(__doc__, file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[2])
    tmp = tempfile.mkdtemp(prefix="lumen-golden-")
    try:
        rows = []
        for case in cases():
            rows += run_case(binary, case, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    lines = ["\t".join(r) for r in rows]
    if sys.argv[1] == "--record":
        with open(RECORDED, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        print(f"recorded {len(lines)} rows")
        return 0
    with open(RECORDED, encoding="utf-8") as f:
        recorded = [l.rstrip("\n") for l in f if l.strip()]
    if lines == recorded:
        print(f"all {len(lines)} rows as recorded")
        return 0
    now, before = set(lines), set(recorded)
    for l in recorded:
        if l not in now:
            print("recorded, not made now: " + l)
    for l in lines:
        if l not in before:
            print("made now, not recorded: " + l)
    return 1


if __name__ == "__main__":
    sys.exit(main())

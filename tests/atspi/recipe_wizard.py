# SPDX-License-Identifier: GPL-3.0-or-later
"""Batch Recipe end to end, as a user of a screen reader does it: Process > Batch Recipe, a chain
built on the steps page, a step moved, the format chosen and the recipe kept as a preset, the
output folder typed, Finish. The files written are then those `lumenstack-batch process` writes
for the same chain, byte for byte, and those the preset writes from the command line; the
preview showed the chain's result (compared with the output scaled to the preview's size).

Run inside tests/atspi/session.sh."""

import argparse
import math
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atbus  # noqa: E402
from atbus import Failure  # noqa: E402

from PIL import Image, ImageChops, ImageStat  # noqa: E402

# The chain as the user builds it: the step's name in the Add menu, then what is set in its
# editor (a field's label: a number for a spin box, a text for a text box). The command line's
# options for the same chain follow, in the chain's order once the watermark is moved.
CHAIN = [
    # 4:3 tried first, then 3:2 (the step's own default, which would leave the fields untouched)
    ("Crop to an aspect ratio", [("Ratio width", 4), ("Ratio height", 3), ("Ratio width", 3), ("Ratio height", 2)]),
    ("Resize", [("Long edge", 1200)]),
    ("Sharpen (unsharp mask)", []),
    ("Watermark", [("Text", "\u00a9 {date}")]),
]
MOVE = ("Watermark", 2)  # moved up twice: above the unsharp mask and the resize
ORDER = ["Turn photos upright", "Crop to an aspect ratio", "Watermark", "Resize", "Sharpen (unsharp mask)"]
COMMAND_LINE = ["--crop-aspect", "3:2", "--text", "\u00a9 {date}", "--long-edge", "1200", "--unsharp", "1,1"]
PRESET = "Trip recipe"
SIZE = (1200, 800)  # the first photo's output


def make_photos(folder):
    """Two photos a camera might give, with the date they were taken."""
    photos = []
    for name, size, date in (("beach.jpg", "2400x1800", "2026:07:14 10:31:02"),
                             ("hills.jpg", "1800x2400", "2026:08:02 18:05:44")):
        path = os.path.join(folder, name)
        subprocess.run(["/usr/bin/convert", "-size", size, "plasma:fractal", "-seed", "7", "-blur", "0x1",
                        "-quality", "92", path], check=True)
        subprocess.run(["exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=" + date, "-Make=Lumen",
                        "-Model=Test Camera", path], check=True)
        photos.append(path)
    return photos


def psnr(a, b):
    a, b = a.convert("RGB"), b.convert("RGB")
    mean = sum(ImageStat.Stat(ImageChops.difference(a, b).point(lambda v: v * v)).mean) / 3
    return float("inf") if mean == 0 else 10 * math.log10(255 * 255 / mean)


def trimmed(picture, background):
    """The part of a screenshot that is not the pane's background."""
    plain = Image.new(picture.mode, picture.size, background)
    box = ImageChops.difference(picture, plain).convert("L").point(lambda v: 255 if v > 24 else 0).getbbox()
    if not box:
        raise Failure("the preview shows nothing")
    return picture.crop(box)


def build_chain(wizard):
    steps = atbus.find(wizard, "list", "Steps")
    for title, settings in CHAIN:
        atbus.choose_in_menu(atbus.find(wizard, "push button", "Add step"), title)
        atbus.wait("%s in the chain" % title, lambda: title in [item.name for item in steps])
        atbus.wait("the editor of %s" % title, lambda: atbus.find_all(wizard, "label", title))
        for label, value in settings:
            if isinstance(value, int):
                atbus.set_value(atbus.find(wizard, "spin button", label), value)
            else:
                atbus.set_text(atbus.find(wizard, "text", label), value)
    name, times = MOVE
    row = [item.name for item in steps].index(name)
    steps.queryTable().addRowSelection(row)
    atbus.wait("%s chosen" % name, lambda: atbus.find_all(wizard, "label", name))
    for _ in range(times):
        atbus.press(atbus.find(wizard, "push button", "Move up"))
    atbus.wait("the chain in its order", lambda: [item.name for item in steps] == ORDER)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--batch", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    photos = make_photos(args.work)
    home = os.path.join(args.work, "home")
    os.makedirs(home)
    env = atbus.english_env(home)
    out_window = os.path.join(args.work, "window")
    out_line = os.path.join(args.work, "line")
    out_preset = os.path.join(args.work, "preset")
    os.makedirs(out_window)  # an empty folder the user picked

    global failure_shot
    failure_shot = os.path.join(args.work, "failure.png")
    program = subprocess.Popen([args.app] + photos, env=env, stdout=subprocess.DEVNULL, stderr=open(
        os.path.join(args.work, "program.log"), "w"))
    try:
        app = atbus.wait("the program on the accessibility bus", atbus.application)
        atbus.choose_in_menu(atbus.wait_for(app, "push button", "Process"), "Batch Recipe...")
        wizard = atbus.open_window(app, ("push button", "Add step"))

        build_chain(wizard)
        # The preview shows the first photo through the chain: its size, then what it shows.
        caption = atbus.wait("the preview's caption", lambda: [
            label for label in atbus.find_all(wizard, "label") if label.name.startswith("Output: %d x %d pixels" % SIZE)])
        x, y, w, h = atbus.extents(atbus.find_all(wizard, None, "After")[0])
        shot = os.path.join(args.work, "screen.png")

        def painted():
            # Two screenshots alike: the pane has been painted with its picture.
            atbus.screenshot(shot)
            first = Image.open(shot).convert("RGB").crop((x, y + 18, x + w, y + h))
            atbus.screenshot(shot)
            second = Image.open(shot).convert("RGB").crop((x, y + 18, x + w, y + h))
            return second if ImageChops.difference(first, second).getbbox() is None else None

        shown = trimmed(atbus.wait("the preview painted", painted), (255, 255, 255))
        shown.save(os.path.join(args.work, "preview.png"))
        print("preview caption:", caption[0].name)

        atbus.press(atbus.find(wizard, "push button", "Next >"))
        formats = atbus.wait("the format list", lambda: [
            c for c in atbus.find_all(wizard, "combo box")
            if any(item.name.startswith("JPEG Image") for item in c[0])])[0]
        jpeg = [item.name for item in formats[0] if item.name.startswith("JPEG Image")][0]
        atbus.choose_in_combo(formats, jpeg)

        # The whole recipe kept as a preset, from the format page's preset row.
        atbus.press(atbus.find(wizard, "push button", "Save..."))
        asking = atbus.open_window(app, ("push button", "OK"))
        atbus.set_text(atbus.find_all(asking, "text")[0], PRESET)
        atbus.press(atbus.find(asking, "push button", "OK"))
        atbus.wait("the preset chosen", lambda: [
            c for c in atbus.find_all(wizard, "combo box") if c.name == PRESET])

        atbus.press(atbus.find(wizard, "push button", "Next >"))
        atbus.set_text(atbus.wait_for(wizard, "text", "Output folder:"), out_window)
        atbus.press(atbus.find(wizard, "push button", "Finish"))
        def summary():
            for window in app:
                if any(label.name.startswith("2 written, 0 skipped, 0 failed") for label in atbus.find_all(window, "label")):
                    return window
            return None

        atbus.press(atbus.find_all(atbus.wait("the summary", summary, atbus.PATIENCE * 3), "push button")[-1])
    except Failure:
        atbus.screenshot(failure_shot)  # what the screen showed when it went wrong
        raise
    finally:
        atbus.end(program)

    def batch(*options):
        run = subprocess.run([args.batch, "process"] + list(options) + photos, env=env, capture_output=True,
                             text=True)
        if run.returncode != 0:
            raise Failure("lumenstack-batch %r: %s" % (options, run.stderr))

    batch(*(COMMAND_LINE + ["-f", "jpg", "-o", out_line]))
    batch("--preset", PRESET, "-o", out_preset)

    problems = []
    for photo in photos:
        name = os.path.basename(photo)
        written = open(os.path.join(out_window, name), "rb").read()
        for other, how in ((out_line, "the command line"), (out_preset, "the preset")):
            if open(os.path.join(other, name), "rb").read() != written:
                problems.append("%s: the window's file differs from %s's" % (name, how))
    first = Image.open(os.path.join(out_window, os.path.basename(photos[0])))
    if first.size != SIZE:
        problems.append("the first output is %r, not %r" % (first.size, SIZE))
    scaled = first.convert("RGB").resize(shown.size, Image.LANCZOS)
    db = psnr(shown, scaled)
    print("preview against the output scaled to %d x %d: %.1f dB" % (shown.size + (db,)))
    if db < 30:
        problems.append("the preview differs from the output: %.1f dB" % db)
    if problems:
        raise Failure("; ".join(problems))
    print("the window's files are the command line's and the preset's, byte for byte")


failure_shot = None

if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print("FAILED:", failure, file=sys.stderr)
        sys.exit(1)

# SPDX-License-Identifier: GPL-3.0-or-later
"""Screenshots of the recipe wizard's steps page for the user guide: two photos listed, a chain of
a crop to 3:2, a long edge of 1200 and a watermark with the date taken, the watermark shown with
its preview. Run inside tests/atspi/session.sh (its --size and --scale give the screen).

Usage: steps_page_shots.py --app PROGRAM --language en|zh --out FILE.png --work DIR"""

import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atbus  # noqa: E402
from atbus import Failure  # noqa: E402

# The Process menu's Batch Recipe, and the steps in the Add menu, by their places (the same in
# every language).
RECIPE_ITEM = 4
STEPS = {"crop-aspect": 6, "resize": 1, "watermark": 2}
# The texts the page's controls announce, per language.
NAMES = {
    "en": {"process": "Process", "add": "Add step", "edge": "Long edge", "text": "Text", "steps": "Steps"},
    "zh": {"process": "处理", "add": "添加步骤", "edge": "长边", "text": "文本", "steps": "步骤"},
}
LOCALES = {"en": "C.UTF-8", "zh": "zh_CN.UTF-8"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--language", choices=sorted(NAMES), required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    names = NAMES[args.language]
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    photos = []
    for name, size, date in (("harbour.jpg", "2400x1600", "2026:07:14 10:31:02"),
                             ("hills.jpg", "2400x1800", "2026:08:02 18:05:44")):
        path = os.path.join(args.work, name)
        subprocess.run(["/usr/bin/convert", "-size", size, "gradient:#3a6ea5-#f4d35e", "(", "-size", size,
                        "plasma:fractal", "-blur", "0x8", ")", "-compose", "overlay", "-composite", "-quality", "90",
                        path], check=True)
        subprocess.run(["exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=" + date, path], check=True)
        photos.append(path)
    home = os.path.join(args.work, "home")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), LANG=LOCALES[args.language],
               LANGUAGE="")
    env.pop("LC_ALL", None)
    env.pop("LC_MESSAGES", None)
    program = subprocess.Popen([args.app] + photos, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        app = atbus.wait("the program", atbus.application)
        atbus.choose_in_menu_at(atbus.wait_for(app, "push button", names["process"]), RECIPE_ITEM)
        wizard = atbus.open_window(app, ("push button", names["add"]))
        steps = atbus.find(wizard, "list", names["steps"])
        for step, place in STEPS.items():
            count = steps.childCount
            atbus.choose_in_menu_at(atbus.find(wizard, "push button", names["add"]), place)
            atbus.wait("the step added", lambda: steps.childCount == count + 1)
            if step == "resize":
                atbus.set_value(atbus.find(wizard, "spin button", names["edge"]), 1200)
            if step == "watermark":
                atbus.set_text(atbus.find(wizard, "text", names["text"]), "\u00a9 {date}")
        atbus.wait("the preview", lambda: [label for label in atbus.find_all(wizard, "label")
                                           if "1200" in label.name and "800" in label.name])
        shot = os.path.join(args.work, "screen.png")
        x, y, w, h = atbus.extents(wizard)

        def steady():
            atbus.screenshot(shot)
            first = open(shot, "rb").read()
            atbus.screenshot(shot)
            return open(shot, "rb").read() == first

        atbus.wait("the screen steady", steady)
        # The window with its frame, in 256 colours: small enough for the guide.
        # The bus tells the place in the program's own pixels; the screen has the scale's.
        scale = float(os.environ.get("QT_SCALE_FACTOR", "1"))
        x, y, w, h = (int(v * scale) for v in (x, y, w, h))
        frame = 21  # the window manager's title bar (openbox draws it unscaled)
        subprocess.run(["/usr/bin/convert", shot, "-crop", "%dx%d+%d+%d" % (w, h + frame, x, max(0, y - frame)),
                        "+repage", "-colors", "256", "PNG8:" + args.out], check=True)
        print("wrote", args.out)
    except Failure as failure:
        atbus.screenshot(os.path.join(args.work, "failure.png"))
        print("FAILED:", failure, file=sys.stderr)
        sys.exit(1)
    finally:
        atbus.end(program)


if __name__ == "__main__":
    main()

# SPDX-License-Identifier: GPL-3.0-or-later
"""A screenshot of the Convert Format wizard's output page with its planned list, for review:
eight files listed (five photos, one of whose targets exists, two of one title, one file that is
no picture), JPEG chosen, the output folder typed. Run inside tests/atspi/session.sh (its --size
gives the screen); the whole screen is kept, the main window behind the wizard.

Usage: output_page_shots.py --app PROGRAM --language en|zh --out FILE.png --work DIR"""

import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atbus  # noqa: E402
from atbus import Failure  # noqa: E402

CONVERT_ITEM = 1  # the Process menu's Convert Format, by its place (the same in every language)
NAMES = {
    "en": {"process": "Process", "next": "Next"},
    "zh": {"process": "处理", "next": "下一步"},
}
LOCALES = {"en": "C.UTF-8", "zh": "zh_CN.UTF-8"}


def make_files(folder):
    files = []

    def picture(name, size, seed):
        path = os.path.join(folder, name)
        subprocess.run(["/usr/bin/convert", "-size", size, "-seed", str(seed), "plasma:fractal", "-blur", "0x2",
                        "-quality", "90", path], check=True)
        files.append(path)

    for i in range(1, 6):
        picture("IMG_%04d.jpg" % i, "1600x1200", i)
    picture("sunset.jpg", "800x600", 7)
    scan = os.path.join(folder, "scan.png")
    with open(scan, "wb") as f:
        f.write(b"not a picture at all\n")
    files.append(scan)
    picture("sunset.png", "800x600", 8)
    return files


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--language", choices=sorted(NAMES), required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    names = NAMES[args.language]
    shutil.rmtree(args.work, ignore_errors=True)
    sources = os.path.join(args.work, "photos")
    os.makedirs(sources)
    files = make_files(sources)
    target = os.path.join(args.work, "Web")
    os.makedirs(target)
    with open(os.path.join(target, "IMG_0002.jpg"), "wb") as f:
        f.write(b"an earlier output\n")
    home = os.path.join(args.work, "home")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), LANG=LOCALES[args.language],
               LANGUAGE="")
    env.pop("LC_ALL", None)
    env.pop("LC_MESSAGES", None)
    program = subprocess.Popen([args.app] + files, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        app = atbus.wait("the program", atbus.application)
        atbus.choose_in_menu_at(atbus.wait_for(app, "push button", names["process"]), CONVERT_ITEM)
        def next_button(window):
            return [b for b in atbus.find_all(window, "push button") if b.name.startswith(names["next"])]

        wizard = atbus.wait("the wizard", lambda: [w for w in app if next_button(w)])[0]
        formats = atbus.wait("the format list", lambda: [
            c for c in atbus.find_all(wizard, "combo box") if any(item.name.startswith("JPEG") for item in c[0])])[0]
        atbus.choose_in_combo(formats, [item.name for item in formats[0] if item.name.startswith("JPEG")][0])
        atbus.press(next_button(wizard)[0])

        def folder_field():
            for node in atbus.find_all(wizard, "text"):
                if node.getState().contains(atbus.pyatspi.STATE_EDITABLE) and "/" in node.queryText().getText(0, -1):
                    return node
            return None

        atbus.set_text(atbus.wait("the output folder field", folder_field), target)

        def planned():
            lists = [node for node in atbus.find_all(wizard, "list") if node.childCount == len(files)]
            rows = [item.name for item in lists[0]] if lists else []
            return rows if rows and sum(target in row for row in rows) == len(files) - 1 else None

        print("\n".join(atbus.wait("the planned list", planned)))
        shot = os.path.join(args.work, "screen.png")

        def steady():
            atbus.screenshot(shot)
            first = open(shot, "rb").read()
            atbus.screenshot(shot)
            return open(shot, "rb").read() == first

        atbus.wait("the screen steady", steady)
        subprocess.run(["/usr/bin/convert", shot, "+dither", "-colors", "256", "PNG8:" + args.out], check=True)
        print("wrote", args.out)
    except Failure as failure:
        atbus.screenshot(os.path.join(args.work, "failure.png"))
        print("FAILED:", failure, file=sys.stderr)
        sys.exit(1)
    finally:
        atbus.end(program)


if __name__ == "__main__":
    main()

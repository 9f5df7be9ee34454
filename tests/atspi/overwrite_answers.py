# SPDX-License-Identifier: GPL-3.0-or-later
"""The overwrite question's answers end to end, as a user of a screen reader meets them: three
files whose last two targets exist, Process > Convert Format, the planned list heard to say so,
Finish; "Skip for All" keeps both existing targets and the batch goes on (1 written, 2 skipped),
"Stop the batch" ends it at the first (1 written, 1 skipped, 1 not processed). The files are
judged by Pillow."""

import argparse
import os
import shutil
import subprocess
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atbus  # noqa: E402
from atbus import Failure  # noqa: E402

EXISTING = b"\x01\x02\x03"
CASES = [
    # (the button pressed at the first question, the summary's first words, c.png written)
    ("Skip for All", "1 written, 2 skipped, 0 failed, 0 with warnings"),
    ("Stop the batch", "1 written, 1 skipped, 0 failed, 1 not processed"),
]


def run_case(app, out, answer, summary_words):
    atbus.choose_in_menu(atbus.wait_for(app, "push button", "Process"), "Convert Format...")
    wizard = atbus.open_window(app, ("push button", "Next >"))
    atbus.press(atbus.find(wizard, "push button", "Next >"))
    atbus.set_text(atbus.wait_for(wizard, "text", "Output folder:"), out)

    # The plan, as a screen reader reads the list: both existing targets will be asked about.
    def planned():
        lists = [node for node in atbus.find_all(wizard, "list") if node.childCount == 3]
        rows = [item.name for item in lists[0]] if lists else []
        return rows if rows and all(out in row for row in rows) else None

    rows = atbus.wait("the planned list of the three files", planned)
    print("planned:", rows)
    if [row.endswith("(exists: you will be asked)") for row in rows] != [False, True, True]:
        raise Failure("the plan does not say which targets exist: %r" % rows)

    atbus.press(atbus.find(wizard, "push button", "Finish"))
    question = atbus.open_window(app, ("push button", answer))
    atbus.press(atbus.find(question, "push button", answer))

    def summary():
        for window in app:
            for label in atbus.find_all(window, "label"):
                if label.name.startswith(summary_words):
                    return window, label.name
        return None

    window, said = atbus.wait("the summary saying %r" % summary_words, summary, atbus.PATIENCE * 3)
    print("%s: %s" % (answer, said))
    atbus.press(atbus.find(window, "push button", "Close"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    sources = os.path.join(args.work, "photos")
    os.makedirs(sources)
    photos = []
    for name, colour in (("a.png", "red"), ("b.png", "lime"), ("c.png", "blue")):
        path = os.path.join(sources, name)
        Image.new("RGB", (48, 32), colour).save(path)
        photos.append(path)
    home = os.path.join(args.work, "home")
    os.makedirs(home)
    env = atbus.english_env(home)

    outs = []
    for i, _ in enumerate(CASES):
        out = os.path.join(args.work, "out%d" % i)
        os.makedirs(out)
        for name in ("b.png", "c.png"):
            with open(os.path.join(out, name), "wb") as f:
                f.write(EXISTING)
        outs.append(out)

    failure_shot = os.path.join(args.work, "failure.png")
    program = subprocess.Popen([args.app] + photos, env=env, stdout=subprocess.DEVNULL,
                               stderr=open(os.path.join(args.work, "program.log"), "w"))
    try:
        app = atbus.wait("the program on the accessibility bus", atbus.application)
        for (answer, words), out in zip(CASES, outs):
            run_case(app, out, answer, words)
    except Failure:
        atbus.screenshot(failure_shot)
        raise
    finally:
        atbus.end(program)

    problems = []
    for (answer, _), out in zip(CASES, outs):
        written = Image.open(os.path.join(out, "a.png"))
        if written.size != (48, 32) or written.convert("RGB").getpixel((0, 0)) != (255, 0, 0):
            problems.append("%s: a.png is not the red picture" % answer)
        for name in ("b.png", "c.png"):
            if open(os.path.join(out, name), "rb").read() != EXISTING:
                problems.append("%s: the existing %s was replaced" % (answer, name))
    if problems:
        raise Failure("; ".join(problems))
    print("Skip for All kept both existing targets and went on; Stop ended the batch at the first")


if __name__ == "__main__":
    main()

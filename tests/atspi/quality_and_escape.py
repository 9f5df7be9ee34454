# SPDX-License-Identifier: GPL-3.0-or-later
"""A new user's first batch through the accessibility bus: Escape pressed in the main window by
mistake leaves the program running with its list; Process > Convert Format, JPEG, its options,
85 typed into the quality field key by key, OK, Finish; the written file has quality 85 as
ImageMagick reads it. Escape pressed again after the batch still leaves the program running.

Run inside tests/atspi/session.sh."""

import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atbus  # noqa: E402
from atbus import Failure  # noqa: E402

import pyatspi  # noqa: E402

KEYSYMS = {"End": 0xFF57, "BackSpace": 0xFF08, "8": 0x38, "5": 0x35}
FOCUSABLE = ("push button", "list", "tree", "tree table", "table", "text", "combo box", "check box", "list item",
             "table cell", "menu item", "radio button", "slider", "spin button")


def keys(*names):
    for name in names:
        pyatspi.Registry.generateKeyboardEvent(KEYSYMS[name], None, pyatspi.KEY_SYM)


def main_window(app):
    return atbus.open_window(app, ("push button", "Process"))


def escape_leaves_it_running(app, program, when):
    """Escape in the main window, then Tab: the focus moving proves the Escape was handled
    before it (the keys arrive in order), and the program is still there."""
    window = main_window(app)
    lists = [n for n in atbus.find_all(window) if atbus.role(n) in ("tree table", "table", "tree", "list")]
    if not lists:
        raise Failure("no list in the main window")
    lists[0].queryComponent().grabFocus()
    atbus.key("Escape")
    moved = atbus.heard_focus(lambda: atbus.key("Tab"), roles=FOCUSABLE, timeout=30)
    if moved is None or program.poll() is not None:
        raise Failure("Escape %s ended the program (exit %r)" % (when, program.poll()))
    if not atbus.find_all(main_window(app), "push button", "Process"):
        raise Failure("the main window is gone after Escape %s" % when)
    print("Escape %s: the program runs on (the focus went to %r)" % (when, moved.name))


def first_batch(app, out):
    atbus.choose_in_menu(atbus.wait_for(app, "push button", "Process"), "Convert Format...")
    wizard = atbus.open_window(app, ("push button", "Next >"))
    formats = atbus.wait("the format list", lambda: [
        c for c in atbus.find_all(wizard, "combo box") if any(item.name.startswith("JPEG Image") for item in c[0])])[0]
    atbus.choose_in_combo(formats, [item.name for item in formats[0] if item.name.startswith("JPEG Image")][0])
    options = [b for b in atbus.find_all(wizard, "push button") if b.name.startswith("Options")]
    if not options:
        raise Failure("no Options button on the format page")
    atbus.press(options[0])
    dialog = atbus.open_window(app, ("text", "JPEG quality"))
    field = atbus.find(dialog, "text", "JPEG quality")
    if not field.getState().contains(pyatspi.STATE_EDITABLE):
        raise Failure("the JPEG quality field is not editable on the bus")
    before = field.queryText().getText(0, -1)
    field.queryComponent().grabFocus()
    atbus.wait("the quality field focused", lambda: field.getState().contains(pyatspi.STATE_FOCUSED))
    # As a user types: to the end, the old number out, the new one in.
    keys("End", "BackSpace", "BackSpace", "BackSpace", "8", "5")
    atbus.wait("the field saying 85", lambda: field.queryText().getText(0, -1) == "85")
    slider = atbus.find(dialog, "slider", "JPEG quality")
    atbus.wait("the slider following the typing", lambda: slider.queryValue().currentValue == 85)
    print("JPEG quality typed: %s -> 85, the slider at %d" % (before, slider.queryValue().currentValue))
    atbus.press(atbus.find(dialog, "push button", "OK"))
    atbus.wait("the options closed", lambda: not atbus.find_all(dialog, "text", "JPEG quality"))

    atbus.press(atbus.find(wizard, "push button", "Next >"))
    atbus.set_text(atbus.wait_for(wizard, "text", "Output folder:"), out)
    atbus.press(atbus.find(wizard, "push button", "Finish"))

    def summary():
        for window in app:
            for label in atbus.find_all(window, "label"):
                if label.name.startswith("1 written, 0 skipped, 0 failed"):
                    return window
        return None

    window = atbus.wait("the summary", summary, atbus.PATIENCE * 3)
    atbus.press(atbus.find(window, "push button", "Close"))
    atbus.wait("the summary closed", lambda: summary() is None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    photo = os.path.join(args.work, "rose.png")
    subprocess.run(["/usr/bin/convert", "rose:", "-resize", "200%", "PNG24:" + photo], check=True)
    out = os.path.join(args.work, "out")
    os.makedirs(out)
    home = os.path.join(args.work, "home")
    os.makedirs(home)
    env = atbus.english_env(home)

    failure_shot = os.path.join(args.work, "failure.png")
    program = subprocess.Popen([args.app, photo], env=env, stdout=subprocess.DEVNULL,
                               stderr=open(os.path.join(args.work, "program.log"), "w"))
    try:
        app = atbus.wait("the program on the accessibility bus", atbus.application)
        escape_leaves_it_running(app, program, "before the batch")
        first_batch(app, out)
        escape_leaves_it_running(app, program, "after the batch")
    except Failure:
        atbus.screenshot(failure_shot)
        raise
    finally:
        running = program.poll() is None
        atbus.end(program)
    if not running:
        raise Failure("the program had ended before it was told to")

    written = os.path.join(out, "rose.jpg")
    if not os.path.exists(written):
        raise Failure("no %s written" % written)
    quality = subprocess.run(["/usr/bin/identify", "-format", "%Q", written], capture_output=True, text=True,
                             check=True).stdout.strip()
    print("ImageMagick reads the quality of %s as %s" % (written, quality))
    if quality != "85":
        raise Failure("the file was written at quality %s, not the 85 typed" % quality)


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print("FAILED:", failure, file=sys.stderr)
        sys.exit(1)

# SPDX-License-Identifier: GPL-3.0-or-later
"""How long the desktop program takes to answer while the recipe wizard's preview works out a
24-megapixel photo: the accessibility bus asks a control its name over and over while the
preview is computed, as a screen reader does, and the longest wait for an answer is printed.
A measurement for people, not a test: run it inside tests/atspi/session.sh, e.g.

    tests/atspi/session.sh /usr/bin/python3 bench/preview-latency.py --app build/bin/lumenstack

Options: --rounds N (previews computed, default 5), --work DIR (kept)."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "atspi"))
import atbus  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--work")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="lumen-latency-")
    os.makedirs(work, exist_ok=True)
    photo = os.path.join(work, "big.jpg")
    subprocess.run(["/usr/bin/convert", "-size", "6000x4000", "plasma:fractal", "-quality", "90", photo], check=True)
    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), LANG="C.UTF-8")
    program = subprocess.Popen([args.app, photo], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    waits, computes = [], []
    try:
        app = atbus.wait("the program", atbus.application)
        atbus.choose_in_menu(atbus.wait_for(app, "push button", "Process"), "Batch Recipe...")
        wizard = atbus.open_window(app, ("push button", "Add step"))
        atbus.choose_in_menu(atbus.find(wizard, "push button", "Add step"), "Resize")
        edge = atbus.find(wizard, "spin button", "Long edge")
        button = atbus.find(wizard, "push button", "Move up")

        def caption():
            return [label.name for label in atbus.find_all(wizard, "label") if label.name.startswith("Output:")]

        for round_ in range(args.rounds):
            size = 3000 + 100 * round_
            atbus.set_value(edge, size)
            started = time.monotonic()
            # Asked again and again until the preview shows the new size: where a control is on
            # the screen (never kept by the bus's cache, always a question to the window's own
            # thread), then every fifth time whether the caption has changed.
            checks = 0
            while True:
                asked = time.monotonic()
                button.queryComponent().getExtents(atbus.pyatspi.DESKTOP_COORDS)
                waits.append(time.monotonic() - asked)
                checks += 1
                if checks % 5 == 0:
                    shown = caption()
                    if shown and "%d x" % size in shown[0]:
                        break
                if time.monotonic() - started > 300:
                    raise atbus.Failure("the preview never showed %d" % size)
                time.sleep(0.01)
            computes.append(time.monotonic() - started)
    finally:
        program.terminate()
        program.wait(30)
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    ms = sorted(w * 1000 for w in waits)
    print("previews of a 24-megapixel photo: %d, each %.2f s (median)" % (len(computes), statistics.median(computes)))
    print("answers while they were computed: %d; median %.1f ms, 99th percentile %.1f ms, longest %.1f ms"
          % (len(ms), statistics.median(ms), ms[int(len(ms) * 0.99) - 1], ms[-1]))


if __name__ == "__main__":
    main()

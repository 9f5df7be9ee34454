# SPDX-License-Identifier: GPL-3.0-or-later
"""Drives the desktop program through the accessibility bus, as a screen reader's user does:
controls are found by the names they announce, pressed through their actions, menus and lists
are gone through with the arrow keys while the focused item is heard, values and texts are set
through the value and text interfaces."""

import os
import signal
import subprocess
import time

import pyatspi
from gi.repository import GLib

# Generous: a busy two-core machine may take long, and every wait ends as soon as it can.
PATIENCE = float(os.environ.get("LUMEN_ATSPI_PATIENCE", "120"))

KEYS = {"Down": 0xFF54, "Up": 0xFF52, "Return": 0xFF0D, "Tab": 0xFF09, "Escape": 0xFF1B, "space": 0x20}


class Failure(Exception):
    pass


def wait(what, condition, timeout=PATIENCE):
    """Polls `condition` until it gives something true; fails with `what` after `timeout`."""
    end = time.time() + timeout
    while True:
        try:
            got = condition()
        except (GLib.Error, RuntimeError, IndexError, NotImplementedError):
            got = None
        if got:
            return got
        if time.time() > end:
            raise Failure("waited %d s for %s" % (timeout, what))
        time.sleep(0.2)


def application(name="Lumenstack"):
    for a in pyatspi.Registry.getDesktop(0):
        if a is not None and a.name == name:
            return a
    return None


def role(node):
    try:
        return node.getRoleName()
    except GLib.Error:
        return None


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except GLib.Error:
        return False


def find_all(root, kind=None, name=None, visible=True, depth=40):
    found = []

    def walk(node, d):
        if node is None or d > depth:
            return
        try:
            r, n = node.getRoleName(), node.name
        except GLib.Error:
            return
        if (kind is None or r == kind) and (name is None or n == name) and (not visible or showing(node)):
            found.append(node)
        try:
            for child in node:
                walk(child, d + 1)
        except GLib.Error:
            pass

    walk(root, 0)
    return found


def find(root, kind, name, visible=True):
    """The control of this role and announced name; fails when there is none."""
    nodes = find_all(root, kind, name, visible)
    if not nodes:
        raise Failure("no %s %r among %r" % (kind, name, sorted({n.name for n in find_all(root, kind)})))
    return nodes[0]


def wait_for(root, kind, name, timeout=PATIENCE):
    return wait("the %s %r" % (kind, name), lambda: find_all(root, kind, name), timeout)[0]


def act(node, *names):
    """Runs the first of the node's actions named `names`."""
    actions = node.queryAction()
    for i in range(actions.nActions):
        if actions.getName(i) in names:
            actions.doAction(i)
            return
    raise Failure("%r has none of the actions %r" % (node.name, names))


def press(node):
    act(node, "Press", "press", "click", "Toggle")


def key(name):
    pyatspi.Registry.generateKeyboardEvent(KEYS[name], None, pyatspi.KEY_SYM)


def heard_focus(action, roles=("menu item", "list item"), timeout=20, again=None):
    """Runs `action` and returns the item of `roles` that takes the focus next; `again` runs each
    second while none has."""
    got = {}

    def on(event):
        try:
            if event.detail1 == 1 and event.source.getRoleName() in roles:
                got["item"] = event.source
        except GLib.Error:
            pass

    pyatspi.Registry.registerEventListener(on, "object:state-changed:focused")
    start = time.time()
    state = {"first": True, "last": start}

    def tick():
        if state["first"]:
            state["first"] = False
            action()
        elif again and time.time() - state["last"] > 1:
            state["last"] = time.time()
            again()
        if "item" in got or time.time() > start + timeout:
            pyatspi.Registry.stop()
            return False
        return True

    GLib.timeout_add(100, tick)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(on, "object:state-changed:focused")
    return got.get("item")


def go_to_item(opened, name, limit=80):
    """From the item `opened` (a menu's or a list's first), goes down with the arrow key until
    `name` has the focus, and takes it with Return."""
    item, seen = opened, []
    for _ in range(limit):
        if item is None:
            raise Failure("nothing took the focus on the way to %r (heard %r)" % (name, seen))
        seen.append(item.name)
        if item.name == name:
            key("Return")
            return
        item = heard_focus(lambda: key("Down"), timeout=10)
        if item is not None and len(seen) > 1 and item.name == seen[-1]:
            break  # the end of the list
    raise Failure("no item %r (heard %r)" % (name, seen))


def choose_in_menu(button, name):
    """Opens a button's menu and chooses `name` with the keyboard."""
    go_to_item(heard_focus(lambda: press(button), again=lambda: key("Down")), name)


def choose_in_menu_at(button, place):
    """Opens a button's menu and chooses its item at `place` (0 for the first) with the keyboard,
    whatever the language of its texts."""
    item = heard_focus(lambda: press(button), again=lambda: key("Down"))
    for _ in range(place):
        if item is None:
            raise Failure("the menu lost the focus")
        item = heard_focus(lambda: key("Down"), timeout=10)
    key("Return")


def choose_in_combo(combo, name):
    if combo.name == name:
        return
    go_to_item(heard_focus(lambda: act(combo, "ShowMenu"), again=lambda: key("Down")), name)
    wait("the combo box showing %r" % name, lambda: combo.name == name)


def set_text(node, text):
    node.queryEditableText().setTextContents(text)


def set_value(node, value):
    node.queryValue().currentValue = value


def open_window(application_node, has, timeout=PATIENCE):
    """The application's window that holds a control of `has` = (role, name)."""
    def look():
        for window in application_node:
            if find_all(window, *has, depth=6):
                return window
        return None

    return wait("a window with the %s %r" % has, look, timeout)


def english_env(home):
    """The environment of a program run as a user whose home is `home`, in English: any locale
    that is not Chinese (C.UTF-8 is there on every Debian system)."""
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), LANG="C.UTF-8", LANGUAGE="")
    env.pop("LC_ALL", None)
    env.pop("LC_MESSAGES", None)
    return env


def end(program):
    """Ends the program as a session does (SIGTERM), killing it only when it does not go."""
    program.send_signal(signal.SIGTERM)
    try:
        program.wait(30)
    except subprocess.TimeoutExpired:
        program.kill()


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], check=True)


def extents(node):
    """The node's place on the screen: x, y, width, height."""
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height

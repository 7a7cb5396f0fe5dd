#!/usr/bin/python3
"""Solvane as a screen reader sees and drives it, over AT-SPI (pyatspi), as Orca reads it.

  accessibility-walk.py census PID            counts on the screen shown now, and stops
  accessibility-walk.py walk PID HOME         the walk below (HOME: the program's SOLVANE_HOME, its log)

The census: of the showing, focusable objects of the program's windows, how many carry a name and
a role other than filler; those that do not are listed.

The walk: OPEN SAMPLE IMAGE pressed (the photo screen comes); the strength opened by its button and
set through the Value interface (the program logs the new strength); EXPORT pressed and SAVE TO DISK
chosen from its menu (the save dialog comes, with the quality slider and ADVANCED SETTINGS), its
File type (a combo box labelled so) set to PNG by its item's Press, the dialog cancelled by its button; the window's Close pressed (the quit question, an alert that reads
its message) and answered Quit Anyway (the program ends). Every action is one AT-SPI call, made
once; each wait is on a condition with a limit. A census is printed for each screen passed.
"""
import os
import sys
import time

import pyatspi

PATIENCE = float(os.environ.get("USER_E2E_PATIENCE", "4"))
START = time.monotonic()
failures = 0


def fail(what):
    print(f"FAIL: {what}", flush=True)
    sys.exit(1)


def ok(what):
    print(f"ok   {what}  ({time.monotonic() - START:.0f} s)", flush=True)


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:  # an application that left while asked
            continue
    return None


def walk_tree(node, showing_only=True):
    """Every object under node, depth first; a hidden subtree is left out."""
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is None:
            continue
        if showing_only and not child.getState().contains(pyatspi.STATE_SHOWING):
            continue
        yield child
        yield from walk_tree(child, showing_only)


def find(app, role, name, showing=True):
    for node in walk_tree(app):
        try:
            if node.getRole() == role and node.name == name:
                if not showing or node.getState().contains(pyatspi.STATE_SHOWING):
                    return node
        except Exception:
            continue
    return None


def ready(app, role, name):
    """The control, once showing and taking input (a control the pointer cannot reach reads as not
    sensitive: while a screen or its springs change)."""
    node = find(app, role, name)
    return node if node and node.getState().contains(pyatspi.STATE_SENSITIVE) else None


def wait_for(seconds, what, test):
    end = time.monotonic() + seconds * PATIENCE
    while True:
        value = test()
        if value:
            return value
        if time.monotonic() > end:
            fail(f"{what} (waited {seconds * PATIENCE:.0f} s)")
        time.sleep(0.1)


def census(app, label):
    focusable = []
    for node in walk_tree(app):
        try:
            state = node.getState()
            if state.contains(pyatspi.STATE_FOCUSABLE):
                focusable.append((node.getRoleName(), node.name or "", node.getRole()))
        except Exception:
            continue
    good = [f for f in focusable if f[1] and f[2] != pyatspi.ROLE_FILLER]
    share = 100 * len(good) / len(focusable) if focusable else 100
    print(f"census {label}: {len(good)} of {len(focusable)} showing focusable objects named with a role "
          f"({share:.0f} %)", flush=True)
    for role, name, _ in focusable:
        if (role, name, _) not in good:
            print(f"    unnamed or filler: {role} '{name}'", flush=True)
    return share


def children(node):
    return [node.getChildAtIndex(i) for i in range(node.childCount)]


def labelled(app, role, label):
    """The showing object of the role whose label (a labelled-by relation) reads `label`."""
    for node in walk_tree(app):
        try:
            if node.getRole() != role:
                continue
            for relation in node.getRelationSet():
                if relation.getRelationType() != pyatspi.RELATION_LABELLED_BY:
                    continue
                if any(relation.getTarget(i).name == label for i in range(relation.getNTargets())):
                    return node
        except Exception:
            continue
    return None


def action(node, name):
    act = node.queryAction()
    for i in range(act.nActions):
        if act.getName(i) == name:
            return act, i
    return None, -1


def press(node, what, name="Press"):
    act, i = action(node, name)
    if act is None:
        fail(f"{what} has no {name} action")
    if not act.doAction(i):
        fail(f"{what} refused {name}")


def log_has(home, text):
    """Whether the program's log (every Log.log under its home) has the text."""
    for folder, _, files in os.walk(home):
        if "Log.log" in files:
            with open(os.path.join(folder, "Log.log"), encoding="utf-8", errors="replace") as f:
                if text in f.read():
                    return True
    return False


def main():
    mode, pid = sys.argv[1], int(sys.argv[2])
    app = wait_for(30, "the program on the accessibility bus", lambda: application(pid))
    if mode == "census":
        census(app, sys.argv[3] if len(sys.argv) > 3 else "now")
        return
    log = sys.argv[3]
    button = pyatspi.ROLE_PUSH_BUTTON

    # ---- The open screen: OPEN SAMPLE IMAGE, a push button with Press.
    sample = wait_for(30, "OPEN SAMPLE IMAGE, a push button", lambda: ready(app, button, "OPEN SAMPLE IMAGE"))
    find(app, button, "IMPORT") or fail("IMPORT is no push button named so")
    census(app, "open screen")
    press(sample, "OPEN SAMPLE IMAGE")
    export = wait_for(60, "EXPORT on the photo screen", lambda: ready(app, button, "EXPORT"))
    ok("OPEN SAMPLE IMAGE pressed through AT-SPI: the photo screen shows EXPORT")
    census(app, "photo screen")

    # ---- The strength: its button opens the slider, whose value is set as a key would.
    strength = wait_for(10, "the strength control, a push button", lambda: ready(app, button, "Strength"))
    press(strength, "the strength control")
    slider_ready = lambda: ready(app, pyatspi.ROLE_SLIDER, "Strength")
    slider = wait_for(10, "the strength slider, open and taking input", slider_ready)
    value = slider.queryValue()
    if (value.minimumValue, value.maximumValue) != (0, 100):
        fail(f"the strength's range is {value.minimumValue}..{value.maximumValue}, not 0..100")
    value.currentValue = 40
    wait_for(10, "the program to take the strength 40", lambda: log_has(log, "strength slider: 40"))
    if round(value.currentValue) != 40:
        fail(f"the strength slider reads {value.currentValue} after 40 was set")
    ok("the strength set to 40 through the Value interface")
    press(strength, "the strength control")
    # It reads closed at once, and busy until its spring has run (a press on EXPORT meanwhile would be
    # refused, as a click is).
    wait_for(10, "the strength slider to close",
             lambda: not strength.getState().contains(pyatspi.STATE_EXPANDED)
             and not strength.getState().contains(pyatspi.STATE_BUSY) and not slider_ready())

    # ---- EXPORT, then SAVE TO DISK from its menu: the save dialog.
    export = wait_for(10, "EXPORT taking input again", lambda: ready(app, button, "EXPORT"))
    press(export, "EXPORT")
    disk = wait_for(10, "SAVE TO DISK in the export menu", lambda: ready(app, pyatspi.ROLE_MENU_ITEM, "SAVE TO DISK"))
    ok("EXPORT pressed through AT-SPI: its menu shows SAVE TO DISK")
    census(app, "export menu")
    press(disk, "SAVE TO DISK")

    def save_dialog():
        for node in walk_tree(app):
            if node.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FILE_CHOOSER):
                return node
        return None

    dialog = wait_for(20, "the save dialog", save_dialog)
    quality = wait_for(10, "the quality slider in the save dialog", lambda: find(dialog, pyatspi.ROLE_SLIDER, "Quality"))
    quality.queryValue()
    find(dialog, button, "ADVANCED SETTINGS...") or fail("ADVANCED SETTINGS is no push button named so")
    ok("SAVE TO DISK chosen through AT-SPI: the save dialog with Quality and ADVANCED SETTINGS")
    census(app, "save dialog")

    # ---- FILE TYPE, a combo box labelled by its caption, set to PNG through its item's Press.
    file_type = labelled(dialog, pyatspi.ROLE_COMBO_BOX, "File type") or fail("no combo box labelled File type")
    png = next((c for c in children(file_type) if c.name == "PNG"), None) or fail("File type offers no PNG item")
    press(png, "the PNG item of File type")
    wait_for(10, "File type to read PNG", lambda: file_type.name == "PNG")
    ok(f"File type (a combo box labelled so) set to PNG through AT-SPI alone")
    press(find(dialog, button, "Cancel") or fail("the save dialog has no Cancel button"), "Cancel")
    wait_for(10, "the save dialog to close", lambda: not save_dialog())

    # ---- The window's Close: the quit question, an alert that reads its message.
    close = find(app, button, "Close") or fail("the window's Close is no push button named so")
    press(close, "Close")

    def alert():
        for node in walk_tree(app):
            if node.getRole() == pyatspi.ROLE_ALERT:
                return node
        return None

    question = wait_for(10, "the quit question", alert)
    if not question.name:
        fail("the quit question reads no message")
    ok(f"Close pressed through AT-SPI: the quit question reads \"{question.name}\"")
    census(app, "quit question")
    quit_anyway = find(question, button, "Quit Anyway") or fail("the quit question has no Quit Anyway button")
    press(quit_anyway, "Quit Anyway")


if __name__ == "__main__":
    main()

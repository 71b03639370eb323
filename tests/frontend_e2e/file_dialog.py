#!/usr/bin/env python3
"""Reads and drives a GTK dialog of the client (a file dialog, a message dialog) through the
accessibility bus (AT-SPI), for the window tests: the dialog is found by its title (a message
dialog's accessible name), its fields and buttons by role and name.

    file_dialog.py entry <title>            prints the text of the dialog's shown text field
                                            (exits 1 while the dialog or the field is not shown)
    file_dialog.py press <title> <button>   the named button's own action (exits 1 when not found)
    file_dialog.py folder <title>           prints the name of the folder the dialog shows: the
                                            pressed button of its path bar (exits 1 without one)

Needs python3-gi with Atspi 2.0; exits 77 without it. The client must run with its accessibility
bridge on (NO_AT_BRIDGE unset).
"""

from __future__ import annotations

import sys

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
except (ImportError, ValueError):
    print("file_dialog.py: python3-gi with Atspi 2.0 is not installed", file=sys.stderr)
    sys.exit(77)

WINDOW_ROLES = {Atspi.Role.ALERT, Atspi.Role.DIALOG, Atspi.Role.FILE_CHOOSER, Atspi.Role.FRAME, Atspi.Role.WINDOW}


def children(node):
    try:
        count = node.get_child_count()
    except Exception:  # an object that went away while being read
        return []
    found = []
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            child = None
        if child is not None:
            found.append(child)
    return found


def showing(node) -> bool:
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except Exception:
        return False


def dialog(title: str):
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        for window in children(app):
            try:
                if window.get_role() in WINDOW_ROLES and window.get_name() == title and showing(window):
                    return window
            except Exception:
                continue
    return None


def descendants(node, depth=0):
    if depth > 40:
        return
    for child in children(node):
        if not showing(child):
            continue
        yield child
        yield from descendants(child, depth + 1)


def text_field(window):
    for node in descendants(window):
        try:
            role = node.get_role()
            editable = node.get_state_set().contains(Atspi.StateType.EDITABLE)
        except Exception:
            continue
        if role in (Atspi.Role.TEXT, Atspi.Role.ENTRY) and editable:
            return node
    return None


def shown_folder(window):
    for node in descendants(window):
        try:
            if node.get_role() == Atspi.Role.TOGGLE_BUTTON and node.get_state_set().contains(Atspi.StateType.CHECKED):
                return node.get_name()
        except Exception:
            continue
    return None


def main(argv) -> int:
    if len(argv) < 3 or argv[1] not in ("entry", "press", "folder") or (argv[1] == "press" and len(argv) < 4):
        print(__doc__, file=sys.stderr)
        return 2
    window = dialog(argv[2])
    if window is None:
        return 1
    if argv[1] == "folder":
        name = shown_folder(window)
        if name is None:
            return 1
        print(name)
        return 0
    if argv[1] == "entry":
        field = text_field(window)
        if field is None:
            return 1
        print(field.get_text(0, field.get_character_count()))
        return 0
    for node in descendants(window):
        try:
            if node.get_role() != Atspi.Role.PUSH_BUTTON or node.get_name() != argv[3]:
                continue
            if node.get_n_actions() > 0:
                return 0 if node.do_action(0) else 1
        except Exception:
            continue
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

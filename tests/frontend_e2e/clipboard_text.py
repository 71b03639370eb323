#!/usr/bin/env python3
# Prints the text the X display's clipboard ($DISPLAY) holds, read through GTK as another program
# would paste it. With a prefix, waits up to `seconds` (30) for a text that begins with it, and
# exits 1 with what the clipboard holds then if none came.
#
# Usage: clipboard_text.py [<prefix> [<seconds>]]
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main() -> int:
    Gtk.init([])
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    prefix = sys.argv[1] if len(sys.argv) > 1 else None
    deadline = time.monotonic() + (float(sys.argv[2]) if len(sys.argv) > 2 else 30.0)
    while True:
        text = clipboard.wait_for_text() or ""
        if prefix is None or text.startswith(prefix):
            sys.stdout.write(text)
            return 0
        if time.monotonic() > deadline:
            sys.stdout.write(text)
            return 1
        time.sleep(0.1)


if __name__ == "__main__":
    sys.exit(main())

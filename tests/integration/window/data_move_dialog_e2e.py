#!/usr/bin/python3
"""A refused data move of the real program with a display: the error dialog, and nothing else.

The user folders hold an earlier edition's database and, in the new edition's folder, data that is not a database,
so the move must refuse. With a display the refusal is a dialog titled "QVX RF - Data migration" shown before any
window of the program exists; the program waits for it, ends with status 1 once it is closed, and has changed
nothing.

Usage: with_xvfb.py data_move_dialog_e2e.py <kestrane>, on a private X server (tests/support/with_xvfb.py, as CTest
runs it). Exits 77 (skipped) when python3-xlib is missing or no display is given.
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_e2e import (DEADLINE, clean_up, fail, press_key, private_display, program_state,  # noqa: E402
                        top_level_windows, wait_for)
from Xlib import display as xdisplay  # noqa: E402


def tree(root):
    entries = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs:
            entries[os.path.relpath(os.path.join(folder, name), root)] = None
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                entries[os.path.relpath(path, root)] = f.read()
    return entries


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


def main():
    program = sys.argv[1]
    display_name = private_display()
    home = tempfile.mkdtemp(prefix="kestrane-move-dialog-")
    child = None
    try:
        data = os.path.join(home, "data")
        write(os.path.join(data, "com.qvx.kestrane", "kestrane.sqlite3"), b"older edition's database")
        write(os.path.join(data, "com.qvx.halvane", "notes.txt"), b"someone's notes")
        write(os.path.join(data, ".com.qvx.halvane.migration-state"), b"")
        os.makedirs(os.path.join(home, "state"))
        before = tree(home)
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": home,
            "XDG_DATA_HOME": data,
            "XDG_STATE_HOME": os.path.join(home, "state"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_RUNTIME_DIR": home,
            "DISPLAY": display_name,
            "KESTRANE_INITIAL_ADMIN_PASSWORD": "Window-Test-Admin-1",
        }
        # Standard error goes to a file outside the home folder, whose tree must stay as it was.
        errors_file = tempfile.TemporaryFile()
        child = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=errors_file)
        d = xdisplay.Display(display_name)
        dialog = wait_for(lambda: next((w for w, n in top_level_windows(d) if n == "QVX RF - Data migration"), None),
                          'dialog titled "QVX RF - Data migration"', lambda: program_state(child, errors_file))
        others = [n for w, n in top_level_windows(d) if w.id != dialog.id]
        if others:
            fail(f"other windows show beside the dialog: {others}")
        time.sleep(0.5)  # shows only that the program waits for its dialog: a slow program passes all the same
        if child.poll() is not None:
            fail("the program ended while its dialog was showing")
        press_key(d, dialog, "Return")
        try:
            status = child.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            fail("the program did not end when the dialog was closed" + program_state(child, errors_file))
        if status != 1:
            fail(f"exit status {status}, expected 1")
        errors_file.seek(0)
        errors = errors_file.read().decode("utf-8", "replace")
        if "Data migration" in errors:
            fail("the message went to standard error although a display was there: " + errors)
        if tree(home) != before:
            fail("the refused move changed the folders")
        print("PASS: refused move shown in its dialog, status 1, nothing changed")
        return 0
    finally:
        clean_up(child, home)


if __name__ == "__main__":
    sys.exit(main())

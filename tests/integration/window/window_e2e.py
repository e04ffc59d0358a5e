#!/usr/bin/python3
"""The real program's desktop window under Xvfb, driven like a user would.

Starts `kestrane` on the X server named by DISPLAY (a private one: run it under tests/support/with_xvfb.py, as CTest
does; no window manager may run there), finds its window, checks title, size, maximize request and icon, waits for
the page to paint and takes a screenshot, then asks to close the window (WM_DELETE_WINDOW, as a window manager sends
it): the close confirmation must appear and hold the window; Escape cancels it; a second request while a dialog shows
opens no second one; confirming ends the program with status 0 and no shutdown error.

Usage: with_xvfb.py window_e2e.py <kestrane> <output-dir>. Exits 77 (skipped) when python3-xlib is missing or no
display is given.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
# The one bound of every wait: generous, so that a loaded machine never runs out of it, and below CTest's time-out.
DEADLINE = 60

try:
    from Xlib import X, XK, display as xdisplay, protocol
    from Xlib.ext import xtest
except ImportError:
    print("SKIP: python3-xlib is not installed")
    sys.exit(SKIP)


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def private_display():
    """The display to test on, given by the launcher; skips without one."""
    name = os.environ.get("DISPLAY")
    if not name:
        print("SKIP: no display: run under tests/support/with_xvfb.py")
        sys.exit(SKIP)
    return name


def clean_up(child, home):
    """Kills the program if it still runs and removes the test's home folder."""
    if child is not None and child.poll() is None:
        child.send_signal(signal.SIGKILL)
        child.wait()
    shutil.rmtree(home, ignore_errors=True)


def window_name(d, window):
    for atom in ("_NET_WM_NAME", "WM_NAME"):
        prop = window.get_full_property(d.intern_atom(atom), X.AnyPropertyType)
        if prop is not None and prop.value:
            value = prop.value
            return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
    return None


def top_level_windows(d):
    """Mapped top-level windows of the program with their titles (no window manager: the root's children)."""
    found = []
    for window in d.screen().root.query_tree().children:
        try:
            if window.get_attributes().map_state != X.IsViewable:
                continue
            name = window_name(d, window)
        except Exception:
            continue
        if name is not None:
            found.append((window, name))
    return found


def wait_for(condition, what, explain=None):
    """Polls `condition` until it gives a true value and returns that; fails after one generous deadline, with the
    text of `explain()` when given."""
    deadline = time.monotonic() + DEADLINE
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            fail(f"no {what} within {DEADLINE} s" + (explain() if explain else ""))
        time.sleep(0.1)


def program_state(child, errors_file):
    """What the program did so far, for a failure message: whether it still runs, and its standard error."""
    running = "still runs" if child.poll() is None else f"ended with status {child.returncode}"
    errors_file.seek(0)
    return f"; the program {running}; its standard error:\n" + errors_file.read().decode("utf-8", "replace")


def painted(window):
    """True once the window shows more than one colour: the page has drawn into it (an empty web view and a bare GTK
    window are one colour each). The server's depth is 24, so a pixel is 4 bytes."""
    geometry = window.get_geometry()
    pixels = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF).data
    return pixels != pixels[:4] * (len(pixels) // 4)


def request_close(d, window):
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                         data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    d.flush()


def press_key(d, window, key_name):
    window.set_input_focus(X.RevertToParent, X.CurrentTime)
    d.sync()
    code = d.keysym_to_keycode(XK.string_to_keysym(key_name))
    xtest.fake_input(d, X.KeyPress, code)
    xtest.fake_input(d, X.KeyRelease, code)
    d.sync()


def screenshot(display_name, path):
    if shutil.which("import") is None:
        return
    subprocess.run(["import", "-display", display_name, "-window", "root", path], check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print("screenshot: " + path)


def main():
    program, output_dir = sys.argv[1], sys.argv[2]
    os.makedirs(output_dir, exist_ok=True)
    display_name = private_display()
    home = tempfile.mkdtemp(prefix="kestrane-window-")
    child = None
    try:
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_RUNTIME_DIR": home,
            "DISPLAY": display_name,
            "KESTRANE_INITIAL_ADMIN_PASSWORD": "Window-Test-Admin-1",
            # No GPU under Xvfb: WebKit draws in software.
            "LIBGL_ALWAYS_SOFTWARE": "1",
        }
        # The read API stays off: its default port 8080 is one for the whole machine, and tests run side by side.
        os.makedirs(os.path.join(home, "data", "com.qvx.halvane"))
        with open(os.path.join(home, "data", "com.qvx.halvane", "read-api.json"), "w") as settings:
            settings.write('{"enabled": false, "bindIp": "127.0.0.1", "port": 8080, "unit": "Nm"}')
        stderr_path = os.path.join(output_dir, "kestrane-stderr.txt")
        with open(stderr_path, "wb") as stderr_file:
            child = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=stderr_file)
            d = xdisplay.Display(display_name)

            def explain():
                with open(stderr_path, "rb") as errors_file:
                    return program_state(child, errors_file)

            main_window = wait_for(lambda: next((w for w, n in top_level_windows(d) if n == "QVX RF"), None),
                                   'window titled "QVX RF"', explain)
            geometry = main_window.get_geometry()
            if (geometry.width, geometry.height) != (1100, 720):
                fail(f"restored size is {geometry.width}x{geometry.height}, expected 1100x720")
            state = main_window.get_full_property(d.intern_atom("_NET_WM_STATE"), X.AnyPropertyType)
            wanted = {d.intern_atom("_NET_WM_STATE_MAXIMIZED_VERT"), d.intern_atom("_NET_WM_STATE_MAXIMIZED_HORZ")}
            if state is None or not wanted.issubset(set(state.value)):
                fail("the window does not ask to be maximized")
            icon = main_window.get_full_property(d.intern_atom("_NET_WM_ICON"), X.AnyPropertyType)
            if icon is None or list(icon.value[:2]) != [32, 32] or len(icon.value) != 2 + 32 * 32:
                fail("the window does not carry the 32 x 32 default icon")
            wait_for(lambda: painted(main_window), "page painted in the window", explain)
            screenshot(display_name, os.path.join(output_dir, "window.png"))

            def dialogs():
                return [w for w, n in top_level_windows(d) if w.id != main_window.id]

            # Cancel keeps the window.
            request_close(d, main_window)
            dialog = wait_for(lambda: (dialogs() or [None])[0], "close confirmation", explain)
            if window_name(d, dialog) != "QVX RF":
                fail("the close confirmation is not titled with the product name")
            screenshot(display_name, os.path.join(output_dir, "close-confirmation.png"))
            request_close(d, main_window)  # a second request while the dialog shows is dropped
            time.sleep(0.5)  # shows only that no second dialog comes: a slow program passes all the same
            if len(dialogs()) != 1:
                fail(f"{len(dialogs())} close confirmations show at once")
            press_key(d, dialog, "Escape")
            wait_for(lambda: not dialogs(), "end of the cancelled dialog", explain)
            time.sleep(0.3)  # shows only that the program does not end: a slow program passes all the same
            if child.poll() is not None:
                fail("the program ended although the close was cancelled")
            if not any(w.id == main_window.id for w, _ in top_level_windows(d)):
                fail("the window went away although the close was cancelled")

            # The dialog shows again, and its close button (first, focused) ends the program.
            request_close(d, main_window)
            dialog = wait_for(lambda: (dialogs() or [None])[0], "second close confirmation", explain)
            press_key(d, dialog, "Return")
            try:
                status = child.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                fail("the program did not end after the close was confirmed" + explain())
        if status != 0:
            fail(f"exit status {status}")
        with open(stderr_path, "rb") as f:
            errors = f.read().decode("utf-8", "replace")
        if "Background service shutdown failed" in errors or "Window-Test-Admin-1" in errors:
            fail("unexpected standard error: " + errors)
        print("PASS: window opened, close held, cancelled, confirmed, clean exit")
        return 0
    finally:
        clean_up(child, home)


if __name__ == "__main__":
    sys.exit(main())

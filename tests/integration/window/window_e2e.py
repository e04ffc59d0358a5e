#!/usr/bin/python3
"""The real program's desktop window under Xvfb, driven like a user would.

Starts `kestrane` on a private X server, finds its window, checks title, size, maximize request and icon, takes a
screenshot, then asks to close the window (WM_DELETE_WINDOW, as a window manager sends it): the close confirmation
must appear and hold the window; Escape cancels it; a second request while a dialog shows opens no second one;
confirming ends the program with status 0 and no shutdown error.

Usage: window_e2e.py <kestrane> <output-dir>. Exits 77 (skipped) when Xvfb or python3-xlib is missing.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77

try:
    from Xlib import X, XK, display as xdisplay, protocol
    from Xlib.ext import xtest
except ImportError:
    print("SKIP: python3-xlib is not installed")
    sys.exit(SKIP)


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def start_xvfb():
    if shutil.which("Xvfb") is None:
        print("SKIP: Xvfb is not installed")
        sys.exit(SKIP)
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                              pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    deadline = time.time() + 20
    while not number.endswith(b"\n") and time.time() < deadline:
        chunk = os.read(read_fd, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_fd)
    if not number.strip():
        server.kill()
        print("SKIP: Xvfb did not start")
        sys.exit(SKIP)
    return server, ":" + number.decode().strip()


def clean_up(child, server, home):
    """Kills the program if it still runs, stops the X server and removes the test's home folder."""
    if child is not None and child.poll() is None:
        child.send_signal(signal.SIGKILL)
        child.wait()
    server.terminate()
    server.wait()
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


def wait_for(condition, timeout, what):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    fail("timed out waiting for " + what)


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
    server, display_name = start_xvfb()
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
        stderr_path = os.path.join(output_dir, "kestrane-stderr.txt")
        with open(stderr_path, "wb") as stderr_file:
            child = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=stderr_file)
            d = xdisplay.Display(display_name)

            main_window = wait_for(lambda: next((w for w, n in top_level_windows(d) if n == "QVX RF"), None), 60,
                                   'the window titled "QVX RF"')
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
            time.sleep(2)  # let the page paint for the screenshot
            screenshot(display_name, os.path.join(output_dir, "window.png"))

            def dialogs():
                return [w for w, n in top_level_windows(d) if w.id != main_window.id]

            # Cancel keeps the window.
            request_close(d, main_window)
            dialog = wait_for(lambda: (dialogs() or [None])[0], 20, "the close confirmation")
            if window_name(d, dialog) != "QVX RF":
                fail("the close confirmation is not titled with the product name")
            screenshot(display_name, os.path.join(output_dir, "close-confirmation.png"))
            request_close(d, main_window)  # a second request while the dialog shows is dropped
            time.sleep(0.5)
            if len(dialogs()) != 1:
                fail(f"{len(dialogs())} close confirmations show at once")
            press_key(d, dialog, "Escape")
            wait_for(lambda: not dialogs(), 20, "the cancelled dialog to go")
            time.sleep(0.3)
            if child.poll() is not None:
                fail("the program ended although the close was cancelled")
            if not any(w.id == main_window.id for w, _ in top_level_windows(d)):
                fail("the window went away although the close was cancelled")

            # The dialog shows again, and its close button (first, focused) ends the program.
            request_close(d, main_window)
            dialog = wait_for(lambda: (dialogs() or [None])[0], 20, "the close confirmation again")
            time.sleep(0.3)
            press_key(d, dialog, "Return")
            try:
                status = child.wait(timeout=30)
            except subprocess.TimeoutExpired:
                fail("the program did not end after the close was confirmed")
        if status != 0:
            fail(f"exit status {status}")
        with open(stderr_path, "rb") as f:
            errors = f.read().decode("utf-8", "replace")
        if "Background service shutdown failed" in errors or "Window-Test-Admin-1" in errors:
            fail("unexpected standard error: " + errors)
        print("PASS: window opened, close held, cancelled, confirmed, clean exit")
        return 0
    finally:
        clean_up(child, server, home)


if __name__ == "__main__":
    sys.exit(main())

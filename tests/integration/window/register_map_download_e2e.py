#!/usr/bin/python3
"""The register map's Excel export in the real program's window under Xvfb, driven as a user would.

Starts `kestrane` on the X server named by DISPLAY and finds the page's controls through the accessibility bus
(AT-SPI, as a screen reader does): signs in with keys typed by xdotool, opens the communication settings and their
register map dialog, presses "匯出 Excel" and answers the save dialog that opens with a path typed into it. The
workbook must land there and openpyxl must read it. "匯出 CSV" answered with Escape must leave no file behind.

Usage: dbus-run-session -- with_xvfb.py register_map_download_e2e.py <kestrane> <output-dir>. Exits 77 (skipped)
without a display, python3-xlib, the AT-SPI bindings, xdotool or openpyxl.
"""
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
# The one bound of every wait: generous, so that a loaded machine never runs out of it, and below CTest's time-out.
DEADLINE = 90
ADMIN_PASSWORD = "Window-Test-Admin-1"
HEADINGS = ["位址", "資料名稱", "資料型態", "暫存器數量", "倍率", "存取權限", "數值說明"]

try:
    from Xlib import X, display as xdisplay
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
except (ImportError, ValueError) as missing:
    print(f"SKIP: {missing}")
    sys.exit(SKIP)


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def wait_for(condition, what, explain=None):
    deadline = time.monotonic() + DEADLINE
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            fail(f"no {what} within {DEADLINE} s" + (explain() if explain else ""))
        time.sleep(0.2)


def accessible_nodes():
    """Every accessible object of the program, depth first."""
    found = []

    def walk(node):
        found.append(node)
        try:
            count = node.get_child_count()
        except Exception:
            return
        for index in range(count):
            try:
                child = node.get_child_at_index(index)
            except Exception:
                continue
            if child is not None:
                walk(child)

    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        if application is not None and application.get_name() == "kestrane":
            walk(application)
    return found


def find(role, name=None):
    for node in accessible_nodes():
        try:
            if node.get_role_name() == role and (name is None or node.get_name() == name):
                return node
        except Exception:
            continue
    return None


def press(node):
    if not node.do_action(0):
        fail(f"the {node.get_role_name()} {node.get_name()!r} did not take its action")


def xdotool(*args):
    return subprocess.run(["timeout", str(DEADLINE), "xdotool", *args], check=True, capture_output=True, text=True)


def top_level_windows(d):
    found = []
    for window in d.screen().root.query_tree().children:
        try:
            if window.get_attributes().map_state == X.IsViewable and window.get_wm_name() is not None:
                found.append(window)
        except Exception:
            continue
    return found


def character_count(node):
    try:
        return Atspi.Text.get_character_count(node)
    except Exception:
        return None


def type_into(node, text):
    """Gives `node` the keyboard focus, types `text` with real key events and waits until the field holds as many
    characters as were typed (a password field shows only their number), so that a sign-in never goes out with
    keys still on their way."""
    if not Atspi.Component.grab_focus(node):
        fail(f"the {node.get_role_name()} {node.get_name()!r} took no focus")
    # Under heavy load the X server can drop synthetic key events before the web view sees them; the field is then
    # cleared and typed again (at most three times), so that the sign-in never goes out with a key missing.
    for _ in range(3):
        xdotool("key", "--clearmodifiers", "ctrl+a", "BackSpace")
        xdotool("type", "--delay", "40", text)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and character_count(node) != len(text):
            time.sleep(0.2)
        if character_count(node) == len(text):
            return
    fail(f"{len(text)} characters in the {node.get_role_name()} after three tries (it holds {character_count(node)})")


def text_of(node):
    try:
        return Atspi.Text.get_text(node, 0, -1)
    except Exception:
        return None


def screenshot(display_name, path):
    if shutil.which("import") is None:
        return
    subprocess.run(["import", "-display", display_name, "-window", "root", path], check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print("screenshot: " + path)


def main():
    program, output_dir = sys.argv[1], sys.argv[2]
    display_name = os.environ.get("DISPLAY")
    if not display_name:
        print("SKIP: no display: run under tests/support/with_xvfb.py")
        return SKIP
    for tool in ("xdotool",):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is missing")
            return SKIP
    if subprocess.run(["/usr/bin/python3", "-c", "import openpyxl"], capture_output=True).returncode != 0:
        print("SKIP: openpyxl is missing")
        return SKIP
    os.makedirs(output_dir, exist_ok=True)
    home = tempfile.mkdtemp(prefix="kestrane-window-map-")
    chosen = os.path.join(home, "chosen", "map-from-window.xlsx")
    os.makedirs(os.path.dirname(chosen))
    child = None
    try:
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_RUNTIME_DIR": home,
            "DISPLAY": display_name,
            "DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", ""),
            "KESTRANE_INITIAL_ADMIN_PASSWORD": ADMIN_PASSWORD,
            "LIBGL_ALWAYS_SOFTWARE": "1",
            # The page and the save dialog in Traditional Chinese.
            "LANGUAGE": "zh_TW",
            "LANG": "C.UTF-8",
        }
        # The read API stays off: its default port 8080 is one for the whole machine, and tests run side by side.
        os.makedirs(os.path.join(home, "data", "com.qvx.halvane"))
        with open(os.path.join(home, "data", "com.qvx.halvane", "read-api.json"), "w") as settings:
            settings.write('{"enabled": false, "bindIp": "127.0.0.1", "port": 8080, "unit": "Nm"}')
        stderr_path = os.path.join(output_dir, "register-map-stderr.txt")
        with open(stderr_path, "wb") as stderr_file:
            child = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=stderr_file)

            def explain():
                running = "still runs" if child.poll() is None else f"ended with status {child.returncode}"
                with open(stderr_path, "rb") as errors:
                    text = errors.read().decode("utf-8", "replace")
                shown = []
                for node in accessible_nodes():
                    try:
                        if node.get_role_name() in ("push button", "page tab", "heading", "alert") and node.get_name():
                            shown.append(f"{node.get_role_name()} {node.get_name()!r}")
                    except Exception:
                        continue
                return f"; the program {running}; it shows: {', '.join(shown[:40])}; its standard error:\n{text}"

            d = xdisplay.Display(display_name)
            main_window = wait_for(
                lambda: next((w for w in top_level_windows(d) if w.get_wm_name() == "QVX RF"), None),
                'window titled "QVX RF"', explain)
            xdotool("windowfocus", "--sync", str(main_window.id))

            type_into(wait_for(lambda: find("entry"), "user name field", explain), "admin")
            type_into(wait_for(lambda: find("password text"), "password field", explain), ADMIN_PASSWORD)
            press(wait_for(lambda: find("push button", "登入"), "sign-in button", explain))

            def settings_tab():
                tab = find("page tab", "系統設定")
                if tab is None:
                    group = find("push button", "旋轉式感測器")
                    if group is not None and group.get_state_set().contains(Atspi.StateType.EXPANDABLE) and \
                            not group.get_state_set().contains(Atspi.StateType.EXPANDED):
                        press(group)
                return tab

            press(wait_for(settings_tab, "system settings tab", explain))
            press(wait_for(lambda: find("push button", "通訊設定"), "communication settings entry", explain))
            press(wait_for(lambda: find("push button", "資料位址對應表"), "register map button", explain))
            csv_button = wait_for(lambda: find("push button", "匯出 CSV"), "CSV export button", explain)
            def decoded_cells():
                cells = [text_of(node) for node in accessible_nodes() if node.get_role_name() == "table cell"]
                return cells if "協定識別碼 (Protocol.Magic)" in cells else None

            cells = wait_for(decoded_cells, "decoded register map", explain)
            if len(cells) != 59 * 7:
                fail(f"the decoded table shows {len(cells)} cells, not 59 rows of 7")
            screenshot(display_name, os.path.join(output_dir, "register-map-window.png"))

            def dialogs():
                return [w for w in top_level_windows(d) if w.id != main_window.id]

            # Escape closes the dialog and nothing is saved.
            press(csv_button)
            dialog = wait_for(lambda: (dialogs() or [None])[0], "save dialog for the CSV", explain)
            xdotool("windowfocus", "--sync", str(dialog.id), "key", "Escape")
            wait_for(lambda: not dialogs(), "end of the cancelled save dialog", explain)

            press(find("push button", "匯出 Excel"))
            dialog = wait_for(lambda: (dialogs() or [None])[0], "save dialog for the workbook", explain)
            screenshot(display_name, os.path.join(output_dir, "register-map-save-dialog.png"))
            name_field = wait_for(lambda: next(
                (node for node in accessible_nodes() if node.get_role_name() == "text" and
                 text_of(node) == "modbus-register-map.xlsx"), None),
                "save dialog proposing modbus-register-map.xlsx", explain)
            if name_field is None:
                fail("the save dialog does not propose the file's name")
            xdotool("windowfocus", "--sync", str(dialog.id), "key", "--clearmodifiers", "ctrl+a", "type", "--delay", "20",
                    chosen)
            xdotool("key", "Return")
            wait_for(lambda: not dialogs(), "end of the answered save dialog", explain)

            def workbook():
                if not os.path.exists(chosen):
                    return None
                read = subprocess.run(["/usr/bin/python3", "-c", READER, chosen], capture_output=True, text=True)
                return json.loads(read.stdout) if read.returncode == 0 else None

            book = wait_for(workbook, "workbook readable by openpyxl at the chosen path", explain)
            if book["sheets"] != ["Modbus資料位址"]:
                fail(f"sheets {book['sheets']}")
            if book["first"] != HEADINGS or book["second"][:2] != ["30001", "協定識別碼 (Protocol.Magic)"]:
                fail(f"rows {book['first']} {book['second']}")
            if book["rows"] != 67:
                fail(f"{book['rows']} rows")
            left = [path for path in glob.glob(os.path.join(home, "**", "modbus-register-map*"), recursive=True)]
            if left:
                fail(f"files saved without being asked for: {left}")
        print("PASS: the workbook landed where the save dialog was told, the cancelled CSV nowhere")
        return 0
    finally:
        if child is not None and child.poll() is None:
            child.send_signal(signal.SIGTERM)
            try:
                child.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        shutil.rmtree(home, ignore_errors=True)


READER = r"""
import json, sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1])
sheet = book.worksheets[0]
rows = [list(r) for r in sheet.iter_rows(values_only=True)]
print(json.dumps({"sheets": book.sheetnames, "first": rows[0], "second": rows[1], "rows": len(rows)}))
"""

if __name__ == "__main__":
    sys.exit(main())

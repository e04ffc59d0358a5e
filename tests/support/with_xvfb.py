#!/usr/bin/python3
"""Runs a command on a private Xvfb server and in a private home.

Usage: with_xvfb.py <command...>

The server is started with `-displayfd`: Xvfb tries display numbers itself and keeps the first whose socket and lock
file it can create, which no other server can take at the same time, and then writes the number to the pipe once it
accepts connections. So any number of tests may start a server at the same moment without two sharing a display,
and none needs to look at lock files first (as `xvfb-run -a` does, which races).

The command runs with DISPLAY set to that server and with HOME, TMPDIR and the XDG folders (data, config, cache,
state, runtime) in a fresh temporary folder of its own, so that nothing it or the toolkit writes meets another test.
It runs as a process group of its own; once it has ended and every process it started has ended too (WebKit's
helper processes follow their program a moment later), the server is stopped, the folder removed, and the command's
exit status is passed through (77, a skip, included; 128 + N when a signal N ended it). Exits 77 when Xvfb is not
installed, 1 when it does not start.
"""
import ctypes
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
# One generous bound for the server to come up and for the command's helpers to end after it; a loaded machine may
# take seconds, a working one never a minute.
DEADLINE = 60
PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36


def prctl(option, value):
    ctypes.CDLL(None, use_errno=True).prctl(option, value)


def die_with_parent():
    """In a child before exec: take SIGKILL when this launcher ends, however it ends (a test's time-out included)."""
    prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def start_server(log_path):
    """Starts Xvfb and gives (process, display name), or exits when it does not come up."""
    read_fd, write_fd = os.pipe()
    with open(log_path, "wb") as log:
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log,
            preexec_fn=die_with_parent)
    os.close(write_fd)
    number = b""
    deadline = time.monotonic() + DEADLINE
    while not number.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([read_fd], [], [], left)[0]:
            break
        chunk = os.read(read_fd, 16)
        if not chunk:  # the server ended without naming a display
            break
        number += chunk
    os.close(read_fd)
    if not number.endswith(b"\n"):
        server.kill()
        server.wait()
        with open(log_path, "rb") as log:
            messages = log.read().decode("utf-8", "replace").strip()
        print(f"FAIL: Xvfb named no display within {DEADLINE} s; its messages:\n{messages}", flush=True)
        sys.exit(1)
    return server, ":" + number.decode().strip()


def private_environment(root, display):
    """The command's environment: this one with the display and every per-user folder below `root`."""
    env = dict(os.environ)
    folders = {
        "HOME": "home",
        "XDG_DATA_HOME": "home/.local/share",
        "XDG_CONFIG_HOME": "home/.config",
        "XDG_CACHE_HOME": "home/.cache",
        "XDG_STATE_HOME": "home/.local/state",
        "XDG_RUNTIME_DIR": "runtime",
        "TMPDIR": "tmp",
    }
    for name, relative in folders.items():
        path = os.path.join(root, relative)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    env["DISPLAY"] = display
    env.pop("WAYLAND_DISPLAY", None)
    return env


def group_alive(group):
    """Whether a process of `group` is left; reaps those that ended (the launcher adopts them as subreaper)."""
    try:
        while os.waitpid(-group, os.WNOHANG)[0] > 0:
            pass
    except ChildProcessError:
        pass
    try:
        os.killpg(group, 0)
        return True
    except ProcessLookupError:
        return False


def end_group(group):
    """Waits until no process of the command's group is left; kills what remains after the deadline."""
    deadline = time.monotonic() + DEADLINE
    killed = False
    while group_alive(group):
        if time.monotonic() > deadline:
            if killed:
                print("with_xvfb.py: processes of the command outlived a kill", flush=True)
                return
            os.killpg(group, signal.SIGKILL)
            killed = True
            deadline = time.monotonic() + DEADLINE
        time.sleep(0.05)


def main():
    command = sys.argv[1:]
    if command[:1] == ["--"]:
        command = command[1:]
    if not command:
        print("usage: with_xvfb.py <command...>")
        return 2
    if shutil.which("Xvfb") is None:
        print("SKIP: Xvfb is not installed")
        return SKIP
    # Processes the command leaves behind become the launcher's children, so that it can wait for them and reap them.
    prctl(PR_SET_CHILD_SUBREAPER, 1)
    root = tempfile.mkdtemp(prefix="with-xvfb-")
    server = None
    child = None
    try:
        server, display = start_server(os.path.join(root, "xvfb.log"))
        child = subprocess.Popen(command, env=private_environment(root, display), preexec_fn=die_with_parent,
                                 start_new_session=True)

        def forward(number, _frame):
            try:
                os.killpg(child.pid, number)
            except ProcessLookupError:
                pass

        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(number, forward)
        status = child.wait()
        return 128 - status if status < 0 else status
    finally:
        if child is not None:
            if child.poll() is None:
                child.kill()
                child.wait()
            end_group(child.pid)
        if server is not None:
            server.terminate()
            try:
                server.wait(timeout=30)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

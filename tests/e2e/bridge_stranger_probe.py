#!/usr/bin/env python3
"""The headless door against a local process that holds the session cookie but never the page key.

Usage: bridge_stranger_probe.py <kestrane>. Starts `kestrane --headless` in a private home with the open-file limit
at 1,024 (soft and hard, so the program cannot raise it), signs the page in through the launch URL, then, over raw
sockets:

1. eight connections at once each announce a 200 MiB `/invoke` body with the cookie alone and send it in pieces
   until the program answers or closes: every one must be answered 403, and the program's peak memory (VmHWM, reset
   through clear_refs before) may exceed its resident size before by less than 50 MiB;
2. 1,100 keep-alive connections each ask for an embedded file with the cookie alone and stay open (more than the
   program may open files; the first 900 are each read to their answer, the last 200 arrive at once): the page's
   call, on a new connection right after them, must be answered within 4 s.

The memory and the answer are the behaviour asked of the program (a refused body is never held; strangers never lock
out the page), not speed goals. The page's call waits behind the strangers still queued for the program to take in
(about half a second on 8 busy cores, 1.2 s at a load of 35); a page shut out until strangers end by their 5 s idle
timeout waits for that. So the bound is 4 s: it holds on a machine several times slower and still fails a lock-out.
Every wait is bounded by DEADLINE only so that a failure ends the probe.
"""
import json
import os
import resource
import selectors
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from headless_program import HeadlessProgram  # noqa: E402

PASSWORD = "bridge-stranger-probe-1"
DEADLINE = 60.0  # seconds; bounds a probe that already failed
OPEN_FILES = 1024
BODY_SIZE = 200 * 1024 * 1024
BODIES = 8
PIECE = 1024 * 1024
MEMORY_BOUND = 50 * 1024 * 1024
STRANGERS = 1100
ANSWERED_FIRST = 900
PAGE_CALL_BOUND = 4.0  # seconds, below the 5 s idle timeout of a stranger


def kib_of(pid, key):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"no {key} in /proc/{pid}/status")


def header_text(method, target, headers, extra=()):
    lines = [f"{method} {target} HTTP/1.1"] + [f"{k}: {v}" for k, v in list(headers) + list(extra)]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def read_answer(sock):
    """Reads one answer (header and Content-Length body) from a blocking socket: (status, headers, body)."""
    sock.settimeout(DEADLINE)
    data = b""
    while b"\r\n\r\n" not in data:
        got = sock.recv(65536)
        if not got:
            raise AssertionError(f"connection ended before an answer: {data[:200]!r}")
        data += got
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.setdefault(name.strip().lower(), []).append(value.strip())
    length = int(headers.get("content-length", ["0"])[0])
    while len(body) < length:
        got = sock.recv(65536)
        if not got:
            raise AssertionError("connection ended inside an answer's body")
        body += got
    return status, headers, body


def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)


def page_call(program, cookie, key):
    """The page's call on a new connection: (status, or a text when none came; seconds from connecting to the whole
    answer)."""
    body = json.dumps({"name": "get_app_status", "args": {}}).encode()
    started = time.monotonic()
    try:
        with connect(program.port) as sock:
            sock.sendall(header_text("POST", "/invoke", [
                ("Host", program.host), ("Origin", f"http://{program.host}"), ("Cookie", cookie),
                ("X-Kestrane-Page-Key", key), ("Content-Type", "application/json"),
                ("Content-Length", str(len(body))), ("Connection", "close")]) + body)
            status, _, answer = read_answer(sock)
    except (AssertionError, OSError) as e:
        return f"no answer ({e})", time.monotonic() - started
    elapsed = time.monotonic() - started
    if status == 200:
        assert "ok" in json.loads(answer), answer[:200]
    return status, elapsed


def large_bodies_without_key(program, cookie):
    """Sends BODIES cookie-only calls of BODY_SIZE at once, each until answered or closed; their statuses and the
    bytes each got to send."""
    piece = (b"[1," * (PIECE // 3 + 1))[:PIECE]  # one piece, sent again and again: nothing is built whole
    head = header_text("POST", "/invoke", [
        ("Host", program.host), ("Origin", f"http://{program.host}"), ("Cookie", cookie),
        ("Content-Type", "application/json"), ("Content-Length", str(BODY_SIZE))])
    selector = selectors.DefaultSelector()
    calls = []
    for _ in range(BODIES):
        sock = connect(program.port)
        sock.setblocking(False)
        call = {"sock": sock, "out": head, "sent": 0, "received": b"", "status": None, "sending": True}
        calls.append(call)
        selector.register(sock, selectors.EVENT_READ | selectors.EVENT_WRITE, call)
    open_calls = len(calls)
    until = time.monotonic() + DEADLINE
    while open_calls and time.monotonic() < until:
        for selected, events in selector.select(timeout=1.0):
            call = selected.data
            sock = call["sock"]
            done = False
            if events & selectors.EVENT_READ:
                try:
                    got = sock.recv(65536)
                except ConnectionResetError:
                    got = b""
                call["received"] += got
                if b"\r\n" in call["received"] and call["status"] is None:
                    call["status"] = int(call["received"].split(b"\r\n", 1)[0].split()[1])
                done = not got or call["status"] is not None
            if not done and events & selectors.EVENT_WRITE and call["sending"]:
                if not call["out"]:
                    remaining = BODY_SIZE - (call["sent"] - len(head))
                    call["out"] = piece[:remaining] if remaining < PIECE else piece
                try:
                    written = sock.send(call["out"])
                    call["out"] = call["out"][written:]
                    call["sent"] += written
                    if call["sent"] == len(head) + BODY_SIZE:
                        call["sending"] = False
                        selector.modify(sock, selectors.EVENT_READ, call)
                except (BrokenPipeError, ConnectionResetError):
                    # The program closed: what it answered is read next.
                    call["sending"] = False
                    selector.modify(sock, selectors.EVENT_READ, call)
            if done:
                selector.unregister(sock)
                sock.close()
                open_calls -= 1
    for call in calls:
        if call["sock"].fileno() != -1:
            selector.unregister(call["sock"])
            call["sock"].close()
    return [(call["status"], call["sent"]) for call in calls]


def hold_strangers(program, cookie):
    """Opens STRANGERS keep-alive connections, each asking for an embedded file with the cookie alone, and keeps
    them open: the first ANSWERED_FIRST one after the other, each read to its answer (fewer than the program may
    open files, so even a program that kept them all could answer them), the rest at once without waiting. Returns
    the connections and a text on the first of the awaited ones that was not answered 200 (none are opened after
    it)."""
    held = []
    request = header_text("GET", "/index.html", [
        ("Host", program.host), ("Cookie", cookie), ("Connection", "keep-alive")])
    for i in range(STRANGERS):
        sock = connect(program.port)
        held.append(sock)
        try:
            sock.sendall(request)
            if i >= ANSWERED_FIRST:
                continue
            status, _, _ = read_answer(sock)
        except (AssertionError, OSError) as e:
            return held, f"stranger {i}: {e}"
        if status != 200:
            return held, f"stranger {i}: the embedded file answered {status}"
    return held, None


def main():
    program_path = sys.argv[1]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    need = STRANGERS + 256
    if soft < need:
        if hard != resource.RLIM_INFINITY and hard < need:
            raise SystemExit(f"the probe holds {STRANGERS} connections and needs {need} open files; the hard limit "
                             f"is {hard}")
        resource.setrlimit(resource.RLIMIT_NOFILE, (need, hard))

    def limit_open_files():
        resource.setrlimit(resource.RLIMIT_NOFILE, (OPEN_FILES, OPEN_FILES))

    program = HeadlessProgram(program_path, PASSWORD, "kestrane-stranger-probe-", preexec_fn=limit_open_files)
    failures = []
    try:
        cookie, key = program.sign_in()
        status, _ = page_call(program, cookie, key)
        assert status == 200, f"the page's first call answered {status}"

        before = kib_of(program.pid, "VmRSS")
        with open(f"/proc/{program.pid}/clear_refs", "w") as refs:
            refs.write("5")  # the peak resident size starts again from the current one
        answers = large_bodies_without_key(program, cookie)
        peak = kib_of(program.pid, "VmHWM")
        growth = peak - before
        print(f"large bodies without the page key: statuses {[s for s, _ in answers]}, bytes sent "
              f"{[n for _, n in answers]}; resident {before >> 20} MiB before, peak {peak >> 20} MiB "
              f"(+{growth / (1 << 20):.1f} MiB)")
        if any(s != 403 for s, _ in answers):
            failures.append(f"every cookie-only call must be answered 403: {[s for s, _ in answers]}")
        if growth >= MEMORY_BOUND:
            failures.append(f"memory grew by {growth / (1 << 20):.1f} MiB for refused bodies (bound 50 MiB)")
        status, _ = page_call(program, cookie, key)
        if status != 200:
            failures.append(f"the page's call after the large bodies answered {status}")

        held, refused = hold_strangers(program, cookie)
        if refused:
            failures.append(refused)
        files = len(os.listdir(f"/proc/{program.pid}/fd"))
        status, elapsed = page_call(program, cookie, key)
        print(f"{len(held)} cookie-only keep-alive connections held; the program has {files} open files; the "
              f"page's call answered {status} in {elapsed * 1000:.0f} ms")
        if status != 200 or elapsed >= PAGE_CALL_BOUND:
            failures.append(f"the page's call among the strangers: {status} after {elapsed:.3f} s "
                            f"(bound {PAGE_CALL_BOUND:g} s)")
        for sock in held:
            sock.close()
        if program.child.poll() is not None:
            failures.append(f"the program ended with status {program.child.returncode}")
    finally:
        program.stop()
    if failures:
        for failure in failures:
            print("FAILED: " + failure, file=sys.stderr)
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()

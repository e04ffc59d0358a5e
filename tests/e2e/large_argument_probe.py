#!/usr/bin/env python3
"""Long arrays and texts where a command expects four bytes, sent to the real program's headless door from outside.

Usage: large_argument_probe.py <kestrane> [<body MiB>]. Starts `kestrane --headless` in a private home, signs the
page in through the launch URL (cookie and page key, no login: `build_pairing_preview` needs none) and posts calls
of 128 MiB whose `hostId` is a byte array or a number array starting with 256, and of 32 MiB with a list of empty
texts or one long text. For each call the program's peak resident memory is restarted from its current size before
the post (/proc/<pid>/clear_refs) and read after the answer (VmHWM): the growth must stay within 1.5 times the body,
and the answer must be the argument error, under 1 KiB, with the same text as for a short array.
"""
import http.client
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from headless_program import HeadlessProgram  # noqa: E402

MiB = 1024 * 1024
COMMAND = "build_pairing_preview"
PREFIX = f"invalid args `hostId` for command `{COMMAND}`: "


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {key} in /proc/{pid}/status")


def call_body(host_id):
    """The call with `host_id` (bytes of JSON text) as its argument."""
    return b'{"name":"' + COMMAND.encode() + b'","args":{"hostId":' + host_id + b',"channel":1}}'


def cases(body_bytes):
    # The two arrays are sent at the full size; the other long values, which the parse reads the same way, at a
    # quarter of it to keep the probe short. Each item of the arrays takes two bytes of text ("0,").
    items = body_bytes // 2
    yield ("a byte array", call_body(b"[" + b"0," * (items - 1) + b"0]"),
           PREFIX + f"invalid length {items}, expected fewer elements in array")
    yield ("a number array", call_body(b"[256," + b"0," * (items - 2) + b"0]"),
           PREFIX + "invalid value: integer `256`, expected u8")
    # Three bytes of text per item ('"",').
    texts = body_bytes // 4 // 3
    yield ("a list of texts", call_body(b"[" + b'"",' * (texts - 1) + b'""]'),
           PREFIX + 'invalid type: string "", expected u8')
    yield ("a long text", call_body(b'"' + b"A" * (body_bytes // 4) + b'"'),
           PREFIX + 'invalid type: string "' + "A" * 64 + '"…, expected an array of length 4')
    # The short arrays answer the same texts, so the long ones were read as the arrays they are.
    yield ("a short byte array", call_body(b"[0,0,0,0,0]"),
           PREFIX + "invalid length 5, expected fewer elements in array")
    yield ("a short number array", call_body(b"[256,0,0,0]"), PREFIX + "invalid value: integer `256`, expected u8")


def main():
    body_bytes = int(sys.argv[2]) * MiB if len(sys.argv) > 2 else 128 * MiB
    program = HeadlessProgram(sys.argv[1], "large-argument-probe-1", "kestrane-large-argument-")
    child, host, port = program.child, program.host, program.port
    failures = []
    try:
        cookie, key = program.sign_in()

        for label, body, expected in cases(body_bytes):
            with open(f"/proc/{child.pid}/clear_refs", "w") as refs:
                refs.write("5")  # VmHWM starts again from the current resident size
            before = status_kib(child.pid, "VmRSS")
            started = time.monotonic()
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
            connection.request("POST", "/invoke", body=body,
                               headers={"Host": host, "Origin": f"http://{host}", "Cookie": cookie,
                                        "X-Kestrane-Page-Key": key, "Content-Type": "application/json"})
            response = connection.getresponse()
            text = response.read()
            connection.close()
            growth = (status_kib(child.pid, "VmHWM") - before) * 1024
            size = len(body)
            del body
            ratio = growth / size
            share = f" = {ratio:.2f} x the body" if size >= MiB else ""
            print(f"{label}: status {response.status}, answer {len(text)} bytes, peak growth "
                  f"{growth / MiB:.1f} MiB{share}, {time.monotonic() - started:.1f} s")
            if response.status != 200 or len(text) >= 1024:
                failures.append(f"{label}: status {response.status}, {len(text)} bytes: {text[:300]!r}")
                continue
            error = json.loads(text).get("error")
            if error != expected:
                failures.append(f"{label}: answered {error!r}, expected {expected!r}")
            if size >= MiB and ratio > 1.5:
                failures.append(f"{label}: peak growth {ratio:.2f} x the body, over 1.5")
    finally:
        program.stop()
    for failure in failures:
        print("FAILED:", failure)
    if failures:
        sys.exit(1)
    print("large arguments: ok")


if __name__ == "__main__":
    main()

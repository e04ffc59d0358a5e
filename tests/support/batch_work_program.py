"""A batch work run through the real headless program with tools/rf-sim as its receiver on a pseudo-terminal: the
simulator, the page socket's sample events, the sensor paired and the batch work started as the operator does it,
and one tightening completed as the batch work page completes a step."""

import json
import os
import select
import sqlite3
import struct
import subprocess
import time

from headless_program import DEADLINE, end_child, wait_for

HOST_ID = "01:02:03:04"
SAMPLE_EVENT = "kestrane://sample-batch"
SAMPLE_CHANNEL = 7
# The scripted cycle's samples carry pulses from here on, which the paced samples of a run never reach.
MARKER_PULSE = 61000
# The cycle in raw counts (hundredths of N·m on the simulator's 1000 N·m sensor), released to 0 at its end.
CYCLE = [5000, 14000, 20550, 19000, 0]
# The recipe: one static torque step of 200 N·m ±10 %, counted twice, so the batch runs on after one OK.
TARGET_NM = 200.0
EXPECTED_COUNT = 2


class Simulator:
    """tools/rf-sim behind a symbolic link, its paced samples holding 0; its host frames logged to a file."""

    def __init__(self, program, folder):
        self.link = os.path.join(folder, "ttyRF0")
        self.log = os.path.join(folder, "rf-sim.log")
        self.child = subprocess.Popen([program, "--link", self.link, "--torque", "constant:0", "--log", self.log],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.child.stdout.readline().decode().strip()
        assert line.startswith("/dev/pts/"), f"rf-sim's first line: {line!r}"

    def command(self, command):
        self.child.stdin.write((json.dumps(command) + "\n").encode())
        self.child.stdin.flush()
        answer = self.child.stdout.readline().decode().strip()
        assert answer == "ok", (command, answer)

    def heard(self, kind):
        """How many host frames of `kind` the simulator has heard."""
        try:
            with open(self.log) as log:
                return sum(1 for line in log if line.split() and line.split()[-1] == kind)
        except FileNotFoundError:
            return 0

    def stop(self):
        end_child(self.child)


class PageEvents:
    """The page's WebSocket as a reader of the events sent to one of its channels (server frames are unmasked; a
    ping is answered with a masked pong, as a client must)."""

    def __init__(self, page, channel):
        self.socket = page.socket
        self.channel = channel
        self.buffer = b""

    def _take(self, count, until):
        while len(self.buffer) < count:
            left = until - time.monotonic()
            if left <= 0 or not select.select([self.socket], [], [], left)[0]:
                return None
            piece = self.socket.recv(65536)
            assert piece, "the page's socket closed"
            self.buffer += piece
        taken, self.buffer = self.buffer[:count], self.buffer[count:]
        return taken

    def _send(self, opcode, payload):
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        assert len(payload) < 126
        self.socket.sendall(bytes([0x80 | opcode, 0x80 | len(payload)]) + mask + masked)

    def next_message(self, until):
        """The next whole text message, or None when none came before the monotonic instant `until`."""
        parts = b""
        while True:
            head = self._take(2, until)
            if head is None:
                return None
            opcode, size = head[0] & 0x0F, head[1] & 0x7F
            if size == 126:
                size = struct.unpack(">H", self._take(2, until + DEADLINE))[0]
            elif size == 127:
                size = struct.unpack(">Q", self._take(8, until + DEADLINE))[0]
            payload = self._take(size, until + DEADLINE) if size else b""
            if opcode == 0x9:
                self._send(0xA, payload)
                continue
            if opcode == 0x8:
                raise AssertionError("the page's socket was closed by the program")
            if opcode in (0x1, 0x0):
                parts += payload
                if head[0] & 0x80:
                    return json.loads(parts)

    def samples_until(self, finished, what):
        """The samples of this channel's events, gathered until `finished(samples)` holds."""
        samples = []
        until = time.monotonic() + DEADLINE
        while not finished(samples):
            message = self.next_message(until)
            assert message is not None, f"never: {what}; samples {samples}"
            if message.get("kind") != "channel" or message.get("channel") != self.channel:
                continue
            payload = message["payload"]
            assert payload["event"] == SAMPLE_EVENT, payload
            samples.extend(payload["payload"])
        return samples


def query(database, sql, *args):
    connection = sqlite3.connect(f"file:{database}?mode=ro", uri=True)
    try:
        return connection.execute(sql, args).fetchall()
    finally:
        connection.close()


def recipe(sensor_id):
    step = {
        "category": "static_torque", "expected_count": EXPECTED_COUNT, "start_torque": None,
        "target_torque": TARGET_NM, "target_angle": None, "torque_unit": "Nm", "sensor_id": sensor_id,
        "torque_condition": "plus_minus", "torque_precision": 10, "angle_condition": None, "angle_precision": None,
        "time_condition": None, "time_precision": None, "control_mode": None, "tool_type": None,
        "pulse_threshold": None, "double_force_enabled": False, "double_force_ratio": 1, "double_force_stage": None,
    }
    return {"combination_id": None, "create_new_combination": True, "group_id": "default-batch-group",
            "group_name": "", "work_serial": "OP-BATCH", "name": "Open Protocol door", "completion_action": "stop",
            "steps": [step]}


def pair_sensor(call, database, link):
    """The receiver found on `link` and a sensor paired on channel 16, as the operator does it, with `call` the
    signed-in page's command call; gives the stored sensor's id and serial."""
    detected = call("auto_detect_rf_dongle", {"hostId": HOST_ID, "lastSuccessfulPort": None})
    assert detected["port_name"] == link, detected
    call("send_pairing_command", {"hostId": HOST_ID, "rfChannel": 16})
    wait_for(lambda: query(database, "SELECT COUNT(*) FROM sensors WHERE channel = 16") == [(1,)],
             "the paired sensor stored")
    [(sensor_id, sensor_serial)] = query(database, "SELECT id, serial FROM sensors WHERE channel = 16")
    return sensor_id, sensor_serial


def start_batch_work(sim, page, call, combination_id):
    """The combination's work started on the tool; gives the page's reader of the sample events it listens to."""
    started_before = sim.heard("START_WORK")
    call("send_batch_operation_start_work", {"combinationId": combination_id})
    wait_for(lambda: sim.heard("START_WORK") > started_before, "START_WORK on the tool")
    events = PageEvents(page, SAMPLE_CHANNEL)
    listened = page.invoke("plugin:event|listen", {"event": SAMPLE_EVENT, "target": {"kind": "Any"},
                                                   "handler": f"__CHANNEL__:{SAMPLE_CHANNEL}"})
    assert "ok" in listened, listened
    return events


def tighten(sim, events, call, step_id, number=1):
    """Tightening `number` (1, 2, ...) of the started work: one cycle from the tool, the paced samples off so that only
    the cycle reaches the program, heard on the page and completed as the batch work page completes the step with
    what the tool measured (an OK on time). Gives the peak in N·m."""
    marker = MARKER_PULSE + 10 * (number - 1)  # apart from every earlier cycle's pulses
    sim.command({"cmd": "sampling", "on": False})
    sim.command({"cmd": "samples", "list": [{"torque": raw, "pulse": marker + i} for i, raw in enumerate(CYCLE)]})
    cycle = [s for s in events.samples_until(
        lambda got: sum(1 for s in got if s["pulse"] >= marker) == len(CYCLE), "the cycle's samples")
        if s["pulse"] >= marker]
    assert [s["pulse"] - marker for s in cycle] == list(range(len(CYCLE))), cycle
    heard = [s["static_torque_raw"] for s in cycle]
    assert heard == CYCLE, heard
    peak_nm = max(heard) / 100

    progress = call("complete_batch_operation_step", {"input": {
        "step_id": step_id, "source_record_kind": "batch_operation_live_sample",
        "source_record_id": f"batch-{step_id}-{int(time.time() * 1000)}-{number}", "actual_torque": peak_nm,
        "actual_angle": None, "angle_torque": None, "let_go_angle": None, "let_go_torque": None, "pulse": None,
        "maximum_torque_time": None, "qc_status": "OK",
        "chart_samples": [{"sample_index": i, "time_seconds": i / 100, "torque": raw / 100, "angle": 0}
                          for i, raw in enumerate(heard)]}})
    assert progress["qc_status"] == "OK" and progress["late_capture"] is False, progress
    return peak_nm

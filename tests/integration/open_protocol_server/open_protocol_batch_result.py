"""A batch step's tightening reaching an Open Protocol client as MID 0061, end to end, through the real headless
program: tools/rf-sim is its receiver on a pseudo-terminal, the Open Protocol server is enabled on 127.0.0.1 port 0
by sqlite3, and a plain TCP client written here from the frame layout (a 20-character header: the frame's length
without its NUL in 4 digits, the MID in 4, the revision in 3, nine blanks; then the payload and a NUL) selects the
recipe's parameter set with 0018 and subscribes to results with 0060 revision 2.

The tightening is the simulator's: a scripted cycle of samples, heard back from the program as its sample events on
the page's socket, completed as the batch work page completes it (`complete_batch_operation_step` with the peak and
the curve). The 0061 that follows is checked field by field against the stored record read with sqlite3; the client
acknowledges it with 0062, after which nothing is sent again.

Usage: open_protocol_batch_result.py <kestrane> <rf-sim>.
"""
import datetime
import json
import os
import select
import shutil
import socket
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from headless_program import DEADLINE, HeadlessProgram  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from open_protocol_program import START_ACK, Client, accepted, frame  # noqa: E402

PASSWORD = "op-batch-result-secret-1"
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


NO_TIME = "1970-01-01:00:00:00"



def pset_selected(pset, change_time):
    return f"00420015001         {pset:03d}{change_time}".encode() + b"\0"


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
        if self.child.poll() is None:
            self.child.terminate()
            try:
                self.child.wait(DEADLINE)
            except subprocess.TimeoutExpired:
                self.child.kill()
                self.child.wait()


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


def wait_for(predicate, what):
    deadline = time.monotonic() + DEADLINE
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError(f"never: {what}")


def seed_home():
    """A home whose database has the Open Protocol server enabled on 127.0.0.1, port 0."""
    seeding = HeadlessProgram(sys.argv[1], PASSWORD, "kestrane-op-batch-")
    assert seeding.stop(keep_home=True) == 0, open(seeding.stderr_path, "rb").read()
    with sqlite3.connect(seeding.database) as connection:
        changed = connection.execute(
            "UPDATE communication_settings SET open_protocol_enabled = 1, open_protocol_bind_ip = '127.0.0.1', "
            "open_protocol_port = 0, open_protocol_max_clients = 4, open_protocol_idle_timeout_secs = 60 "
            "WHERE id = 'default-communication-settings'").rowcount
    connection.close()
    assert changed == 1, changed
    return seeding.home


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


def protocol_time(measured_at_utc):
    """The stored RFC 3339 time as the protocol writes it: YYYY-MM-DD:HH:MM:SS, UTC, seconds truncated."""
    instant = datetime.datetime.fromisoformat(measured_at_utc.replace("Z", "+00:00")).astimezone(datetime.timezone.utc)
    return instant.strftime("%Y-%m-%d:%H:%M:%S")


def fields_of(result):
    """The 0061 payload cut at its parameter numbers (01 to 46, each followed by its value of fixed width)."""
    widths = [4, 2, 25, 25, 4, 3, 2, 5, 4, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 10, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 5, 3, 3,
              3, 6, 6, 6, 6, 6, 6, 10, 5, 5, 14, 19, 19]
    payload = result[20:-1].decode()
    assert len(payload) == 365, (len(payload), payload)
    values, at = {}, 0
    for number, width in enumerate(widths, start=1):
        assert payload[at:at + 2] == f"{number:02d}", (number, payload[at:])
        values[number] = payload[at + 2:at + 2 + width]
        at += 2 + width
    assert at == len(payload)
    return values


def torque_field(newton_metres):
    return f"{round(newton_metres * 100):06d}"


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


def main():
    folder = tempfile.mkdtemp(prefix="kestrane-op-batch-rf-")
    sim = Simulator(sys.argv[2], folder)
    program = None
    try:
        home = seed_home()
        os.environ["KESTRANE_TEST_SERIAL_PORTS"] = f"{sim.link}=usb:0403:6015"
        program = HeadlessProgram(sys.argv[1], PASSWORD, "", home=home)
        page = program.open_page()
        token = page.invoke("login_user", {"input": {"username": "admin", "password": PASSWORD}})["ok"]["session_token"]

        def call(name, args=None):
            answer = page.invoke(name, {"sessionToken": token, **(args or {})})
            assert "ok" in answer, (name, answer)
            return answer["ok"]

        status = call("open_protocol_server_status")
        assert status["running"] is True, status
        port = int(status["bind_address"].rsplit(":", 1)[1])

        sensor_id, sensor_serial = pair_sensor(call, program.database, sim.link)

        saved = call("save_batch_operation_recipe", {"input": recipe(sensor_id)})
        combination_id, step_id = saved["combination"]["id"], saved["steps"][0]["id"]
        [(pset,)] = query(program.database, "SELECT pset_id FROM batch_combinations WHERE id = ?", combination_id)
        assert 1 <= pset <= 999, pset

        # The client selects the recipe's parameter set, subscribes to its selection and to the results.
        client = Client(port)
        assert client.ask(frame("0001")) == START_ACK
        assert client.ask(frame("0018", "001", f"{pset:03d}")) == accepted("0018")
        assert client.ask(frame("0014")) == accepted("0014")
        assert client.receive_frame() == pset_selected(pset, NO_TIME)
        client.send(frame("0016"))
        assert client.ask(frame("0060", "002")) == accepted("0060")
        assert client.quiet_for(0.3), "nothing to push before the tightening"

        events = start_batch_work(sim, page, call, combination_id)
        peak_nm = tighten(sim, events, call, step_id)

        result = client.receive_frame()
        assert result is not None, "closed instead of the result"
        assert result[:20] == b"03850061002         ", result
        assert len(result) == 386 and result[-1:] == b"\0", result

        [(sequence, actual, measured_at, serial, qc, record_pset, target)] = query(
            program.database,
            "SELECT r.local_sequence, r.actual_torque, r.measured_at_utc, r.sensor_serial, r.qc_status, c.pset_id, "
            "r.target_torque FROM batch_operation_records r "
            "JOIN batch_combinations c ON c.id = r.batch_combination_id")
        [(expected, detected_count)] = query(
            program.database, "SELECT expected_count, detected_count FROM batch_step_schedules WHERE step_id = ?",
            step_id)
        assert (qc, actual, serial, record_pset) == ("OK", peak_nm, sensor_serial, pset)
        assert (expected, detected_count) == (EXPECTED_COUNT, 1)

        fields = fields_of(result)
        want = {
            1: "0000", 2: "00", 3: "QVX RF".ljust(25), 4: " " * 25, 5: "0000",
            6: f"{record_pset:03d}", 7: "01", 8: "00000",
            9: f"{expected:04d}", 10: f"{detected_count:04d}",
            11: "1",  # OK
            12: "3",  # the batch runs on: one of two counted
            13: "1",  # the torque within its limits
            14: "0",  # no angle
            20: "0" * 10,
            21: torque_field(target * 0.9), 22: torque_field(target * 1.1), 23: torque_field(target),
            24: torque_field(actual),
            41: f"{sequence:010d}", 42: "00000", 43: "00000",
            44: serial.ljust(14),
            45: protocol_time(measured_at), 46: protocol_time(measured_at),
        }
        for number in list(range(15, 20)):
            want[number] = "0"
        for number in range(25, 32):
            want[number] = "00000"
        for number in range(32, 35):
            want[number] = "000"
        for number in range(35, 41):
            want[number] = "000000"
        mismatched = {n: (fields[n], want[n]) for n in want if fields[n] != want[n]}
        assert not mismatched, mismatched

        # Acknowledged: not sent again (an unacknowledged result comes again a second later), and served on.
        client.send(frame("0062", "002"))
        assert client.quiet_for(1.6), "the acknowledged result came again"
        assert client.ask(frame("9999")) == frame("9999")
        client.close()
        wait_for(lambda: call("open_protocol_server_status")["current_clients"] == 0, "the client counted off")
        assert call("open_protocol_server_status")["last_error"] is None
        page.close()
        assert program.stop(keep_home=True) == 0
        errors = open(program.stderr_path, "rb").read()
        assert b"Open Protocol" not in errors, errors
    finally:
        if program is not None:
            program.stop()
        sim.stop()
        shutil.rmtree(folder, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()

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
import os
import shutil
import sqlite3
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from headless_program import HeadlessProgram  # noqa: E402
from batch_work_program import (EXPECTED_COUNT, Simulator, pair_sensor, query, recipe, start_batch_work,  # noqa: E402
                                tighten, wait_for)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from open_protocol_program import START_ACK, Client, accepted, frame  # noqa: E402

PASSWORD = "op-batch-result-secret-1"
NO_TIME = "1970-01-01:00:00:00"


def pset_selected(pset, change_time):
    return f"00420015001         {pset:03d}{change_time}".encode() + b"\0"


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

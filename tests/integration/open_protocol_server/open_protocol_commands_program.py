"""The controller commands of the Open Protocol server, asked from outside: the real headless program with its server
enabled by sqlite3, two simulated receivers (tools/rf-sim on pseudo-terminals, listed to the program as USB receiver
dongles), the recipes, the sensor and the work set up through the program's own commands over its page socket, and
the plain TCP client of open_protocol_program.py (the frame layout written out there: a 20-character header with the
frame's length without its NUL in 4 digits, the MID in 4, the revision in 3 and nine blanks, then the payload and a
NUL).

Every reply to 0010, 0018, 0020, 0040, 0042 and 0043 is compared byte for byte with a frame written out in full, and
the effects are read from the database file with sqlite3 (the active combination and the counters of its schedules,
the stored tool lock), from the simulators' logs of the frames they read (which receiver the enable probed, in which
order), from the page socket (the RF connection statuses the page hears) and from a second client subscribed to the
selection (0015).

Usage: open_protocol_commands_program.py <kestrane> <rf-sim>.
"""
import json
import os
import sqlite3
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from open_protocol_program import (PASSWORD, Client, accepted, error_reply, frame, port_of,  # noqa: E402
                                   seed, signed_in, status, wait_for)
from headless_program import DEADLINE, HeadlessProgram, end_child  # noqa: E402

HOST_ID = "01:02:03:04"
# The sensor both simulators carry: RQL id 0A1B2C3D, tool type 1, 50 N·m, channel 16.
SENSOR = "0A1B2C3D:1:50:16"
SENSOR_SERIAL = str(0x0A1B2C3D)  # the serial number the program keeps: the RQL id in decimal

PSET_LIST_EMPTY = b"00230011001         000\0"
PSET_LIST_2_3 = b"00290011001         002002003\0"

def tool_data(max_torque, specification):
    """MID 0041 revision 6 for the paired sensor: 216 payload characters, each parameter number then its value;
    `max_torque` is parameter 12 (hundredths of a newton metre, 6 digits), `specification` parameter 18 (30 wide)."""
    assert len(max_torque) == 6 and len(specification) == 30, (max_torque, specification)
    return (b"02360041006         "
            b"01169552957     "            # tool serial, 14 wide
            b"020000000000"                # tightening count
            b"031970-01-01:00:00:00"       # last calibration
            b"04QVXRF     "                # controller serial, 10 wide
            b"05000000"                    # calibration value
            b"061970-01-01:00:00:00"       # last service
            b"070000000000"                # service count
            b"0801"                        # tool type
            b"0900"                        # motor size
            b"10000"                       # open end data
            b"11QVXRF 1.0          "       # controller version, 19 wide
            b"12" + max_torque +           # maximum torque
            b"13000100"                    # gear ratio 1.00
            b"14000000"                    # full speed
            b"1501"                        # primary tool
            b"16RQLA        "              # tool model, 12 wide
            b"170001"                      # tool number
            b"18" + specification +        # specification
            b"\0")


TOOL_DATA = tool_data(b"005000", b"50 Nm                         ")
# The same sensor with its capacity changed to 12.5 N·m.
TOOL_DATA_12_5 = tool_data(b"001250", b"12.5 Nm                       ")


def selected(pset):
    """MID 0015: the pset in 3 digits and the change time."""
    return f"00420015001         {pset}1970-01-01:00:00:00".encode() + b"\0"


class Simulator:
    """One tools/rf-sim program: its pty's path, its host-frame log, and its script commands on standard input."""

    def __init__(self, path, log_path):
        self.log_path = log_path
        self.child = subprocess.Popen(
            [path, "--log", log_path, "--sensor", SENSOR, "--torque", "constant:0"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.slave = self.child.stdout.readline().decode().strip()
        assert self.slave.startswith("/dev/pts/"), self.slave

    def command(self, **command):
        self.child.stdin.write((json.dumps(command) + "\n").encode())
        self.child.stdin.flush()
        answer = self.child.stdout.readline().decode().strip()
        assert answer == "ok", (command, answer)

    def link_times(self):
        """When the simulator read each LINK frame with the host id 01 02 03 04 (monotonic seconds, the clock every
        process of the machine shares)."""
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path) as log:
            return [float(line.split()[0]) for line in log
                    if line.rstrip().endswith(" LINK") and " 01 02 03 04 " in line]

    def links(self):
        return len(self.link_times())

    def stop(self):
        end_child(self.child)


def read(database, sql):
    connection = sqlite3.connect(f"file:{database}?mode=ro", uri=True, timeout=DEADLINE)
    try:
        return connection.execute(sql).fetchall()
    finally:
        connection.close()


def write(database, sql):
    connection = sqlite3.connect(database, timeout=DEADLINE)
    try:
        with connection:
            connection.execute(sql)
    finally:
        connection.close()


# The active parameter set and the detected/NOK/rehit counters of parameter sets 2 and 3, summed over their
# schedules: "<active pset or 0> | 2=<d>/<n>/<r> 3=<d>/<n>/<r>".
BATCH_STATE = (
    "SELECT COALESCE((SELECT c.pset_id FROM controller_runtime_state s JOIN batch_combinations c ON c.id = "
    "s.active_batch_combination_id WHERE s.id = 1), 0) || ' |' || COALESCE((SELECT group_concat(' ' || pset_id || "
    "'=' || counts, '') FROM (SELECT c.pset_id, SUM(sc.detected_count) || '/' || SUM(sc.nok_count) || '/' || "
    "SUM(sc.rehit_count) AS counts FROM batch_combinations c JOIN batch_step_schedules sc ON sc.combination_id = "
    "c.id WHERE c.pset_id IN (2, 3) GROUP BY c.pset_id ORDER BY c.pset_id)), '')")
# Stands in for counted results: every schedule of parameter sets 2 and 3 holds one detected, NOK and rehit count
# per step.
COUNTED = ("UPDATE batch_step_schedules SET detected_count = 1, nok_count = 1, rehit_count = 1 WHERE "
           "combination_id IN (SELECT id FROM batch_combinations WHERE pset_id IN (2, 3))")


def batch_state(database):
    return read(database, BATCH_STATE)[0][0]


def tool_locked(database):
    return read(database, "SELECT tool_locked FROM controller_runtime_state WHERE id = 1")[0][0]


RF_STATUS_EVENT = "kestrane://rf-connection-status"
STATUS_CHANNEL = 1


class Bridge:
    """The signed-in page's commands, and the RF connection statuses it hears on its socket."""

    def __init__(self, program):
        self.page, self.token = signed_in(program)
        self.received = b""
        answer = self.page.invoke("plugin:event|listen", {
            "event": RF_STATUS_EVENT, "target": {"kind": "Any"}, "handler": f"__CHANNEL__:{STATUS_CHANNEL}"})
        assert "ok" in answer, answer

    def __call__(self, name, args=None):
        answer = self.page.invoke(name, {"sessionToken": self.token, **(args or {})})
        assert "ok" in answer, (name, answer)
        return answer["ok"]

    def next_status(self):
        """The next RF connection status the page hears as (status, port, reason) (a server frame of the page's socket: unmasked, its length
        in 7 bits, or 126 and 2 bytes, or 127 and 8 bytes), or None when none comes in time."""
        self.page.socket.settimeout(DEADLINE)
        while True:
            while True:
                head = self.received
                if len(head) >= 2:
                    size, start = head[1] & 0x7F, 2
                    if size == 126:
                        size, start = int.from_bytes(head[2:4], "big"), 4
                    elif size == 127:
                        size, start = int.from_bytes(head[2:10], "big"), 10
                    if len(head) >= start + size:
                        break
                piece = self.page.socket.recv(65536)
                if not piece:
                    return None
                self.received += piece
            opcode, body = head[0] & 0x0F, head[start:start + size]
            self.received = head[start + size:]
            if opcode != 1:
                continue
            message = json.loads(body)
            if message.get("kind") == "channel" and message.get("channel") == STATUS_CHANNEL:
                status = message["payload"]["payload"]
                return status["status"], status["port_name"], status["reason"]

    def connected_port(self):
        current = self("get_current_serial_connection")
        return current["port_name"] if current else None


def ask(client, request, want, what):
    client.send(request)
    got = client.receive_frame()
    assert got == want, (what, got, want)


def main():
    kestrane, rf_sim = sys.argv[1], sys.argv[2]
    assert len(TOOL_DATA) == 236 + 1, len(TOOL_DATA)
    home = seed("kestrane-op-commands-", "open_protocol_idle_timeout_secs = 60")
    database = os.path.join(home, "DATA", "com.qvx.halvane", "kestrane.sqlite3")
    simulators = []
    program = None
    try:
        simulators += [Simulator(rf_sim, os.path.join(home, f"rf-sim-{n}.log")) for n in (1, 2)]
        smaller, larger = sorted(simulators, key=lambda sim: sim.slave)
        os.environ["KESTRANE_TEST_SERIAL_PORTS"] = "".join(f"{sim.slave}=usb:0403:6015;" for sim in simulators)
        program = HeadlessProgram(kestrane, PASSWORD, "", home=home)
        bridge = Bridge(program)
        port = port_of(bridge.page, bridge.token)
        client = Client(port).started()

        # Nothing set up yet: only the seeded combination (pset 1, never set up), no receiver open. Requests that
        # fail their decoding are answered by the session and never reach the workstation.
        for what, request, want in [
            ("the list with no combination set up", frame("0010"), PSET_LIST_EMPTY),
            ("tool data with no receiver", frame("0040"), error_reply("0040", 27)),
            ("selection of a pset no combination has", frame("0018", "001", "999"), error_reply("0018", 2)),
            ("selection of the seeded pset, never set up", frame("0018", "001", "001"), error_reply("0018", 3)),
            ("reset with no active combination", frame("0020", "001", "001"), error_reply("0020", 2)),
            ("selection of pset 000", frame("0018", "001", "000"), error_reply("0018", 1)),
            ("reset with a one-digit pset", frame("0020", "001", "1"), error_reply("0020", 1)),
            ("disable with a payload", frame("0042", "001", "1"), error_reply("0042", 1)),
            ("enable in revision 2", frame("0043", "002"), error_reply("0043", 97)),
        ]:
            ask(client, request, want, what)
        assert batch_state(database) == "0 |", batch_state(database)
        assert tool_locked(database) == 0
        assert smaller.links() == larger.links() == 0

        # Disable with no receiver connected only locks (the page hears of no disconnection); the enable then, with
        # no port remembered, scans the listed receivers from the smaller name on and links that one.
        ask(client, frame("0042"), accepted("0042"), "disable with no receiver")
        assert tool_locked(database) == 1
        ask(client, frame("0043"), accepted("0043"), "enable with nothing remembered")
        assert tool_locked(database) == 0
        assert bridge.connected_port() == smaller.slave
        assert (smaller.links(), larger.links()) == (1, 0), (smaller.links(), larger.links())
        assert bridge.next_status() == ("connected", smaller.slave, None)

        # The larger one opened too, and made the active one; no sensor bound yet.
        bridge("open_serial_port", {"portName": larger.slave, "baudRate": 115200})
        assert bridge.connected_port() == larger.slave
        assert bridge.next_status() == ("connected", larger.slave, None)
        ask(client, frame("0040"), error_reply("0040", 27), "tool data with no sensor bound")

        # The operator pairs the sensor on channel 16 and saves two recipes with it: pset 2 of one step expecting
        # 2 results, pset 3 of two steps expecting 2 and 3.
        bridge("send_pairing_command", {"hostId": HOST_ID, "rfChannel": 16})
        sensor_id = []

        def paired():
            sensor_id[:] = [s["id"] for s in bridge("list_sensors") if s.get("channel") == 16]
            return bool(sensor_id)

        wait_for(paired, "the paired sensor listed")
        assert read(database, "SELECT serial, model, ability FROM sensors WHERE id = '%s'" % sensor_id[0]) == [
            (SENSOR_SERIAL, "RQLA", 50.0)]

        def step(expected):
            return {"category": "static_torque", "expected_count": expected, "target_torque": 20.0,
                    "sensor_id": sensor_id[0]}

        for name, steps in (("single", [step(2)]), ("pair", [step(2), step(3)])):
            bridge("save_batch_operation_recipe", {"input": {
                "create_new_combination": True, "group_name": "", "work_serial": "W-" + name, "name": name,
                "completion_action": "stop", "steps": steps}})
        assert read(database, "SELECT group_concat(pset_id || ':' || setup_completed, ' ') FROM "
                              "(SELECT * FROM batch_combinations ORDER BY pset_id)") == [("1:0 2:1 3:1",)]

        # A second connection subscribed to the selection: each selection the controller publishes reaches it as
        # 0015 (no result yet, so the change time is the epoch); a refusal or a reset of the active pset sends none.
        watcher = Client(port).started()
        ask(watcher, frame("0014"), accepted("0014"), "the selection subscription")

        # Each case after the counters of psets 2 and 3 were set: the reply, the file's active pset and counters,
        # and the selection pushed to the watcher.
        for what, request, want, state, pushed in [
            ("the list", frame("0010"), PSET_LIST_2_3, "0 | 2=1/1/1 3=2/2/2", None),
            ("tool data of the paired sensor", frame("0040"), TOOL_DATA, "0 | 2=1/1/1 3=2/2/2", None),
            ("reset with no active combination", frame("0020", "001", "002"), error_reply("0020", 2),
             "0 | 2=1/1/1 3=2/2/2", None),
            ("selection of pset 3", frame("0018", "001", "003"), accepted("0018"), "3 | 2=1/1/1 3=0/0/0", "003"),
            ("reset of a pset not active", frame("0020", "001", "002"), error_reply("0020", 2),
             "3 | 2=1/1/1 3=2/2/2", None),
            ("reset of the active pset", frame("0020", "001", "003"), accepted("0020"), "3 | 2=1/1/1 3=0/0/0",
             None),
            ("selection of pset 2", frame("0018", "001", "002"), accepted("0018"), "2 | 2=0/0/0 3=2/2/2", "002"),
        ]:
            write(database, COUNTED)
            ask(client, request, want, what)
            assert batch_state(database) == state, (what, batch_state(database), state)
            if pushed is not None:
                got = watcher.receive_frame()
                assert got == selected(pushed), (what, got)

        # While the operator's work runs, selection and reset are refused as busy and change nothing; after its
        # stop they are carried out.
        bridge("save_static_torque_profile", {"profile": {
            "name": "busy", "workstation": "WS-1", "workpiece_number": "", "work_mode": "peak", "target_torque": 20,
            "torque_unit": "Nm", "condition": "plus_minus", "precision_percent": 10, "sensor_id": sensor_id[0],
            "batch_enabled": False, "batch_count": 1, "multiplier_enabled": False, "multiplier_ratio": 1}})
        started = bridge("send_static_torque_start_work")
        assert isinstance(started, dict), started
        write(database, COUNTED)
        ask(client, frame("0018", "001", "003"), error_reply("0018", 16), "selection while work runs")
        ask(client, frame("0020", "001", "002"), error_reply("0020", 16), "reset while work runs")
        assert batch_state(database) == "2 | 2=1/1/1 3=2/2/2", batch_state(database)
        bridge("send_static_torque_stop_work")
        ask(client, frame("0018", "001", "003"), accepted("0018"), "selection after the work stopped")
        assert watcher.receive_frame() == selected("003")
        assert batch_state(database) == "3 | 2=1/1/1 3=0/0/0", batch_state(database)

        # Disable, then enable: the receiver 0042 disconnected is the one 0043 links again, and the smaller one,
        # where a scan with nothing remembered begins, is not probed.
        assert tool_locked(database) == 0
        ask(client, frame("0042"), accepted("0042"), "disable")
        assert tool_locked(database) == 1
        assert bridge.connected_port() is None
        assert bridge.next_status() == ("disconnected", larger.slave, "logical disconnect")
        # The logical disconnect keeps the sensor bound; the link made again by the enable (a receiver activated
        # while none was active) drops it until it is paired again.
        ask(client, frame("0040"), TOOL_DATA, "tool data after the disable")
        larger_links, smaller_links = larger.links(), smaller.links()
        ask(client, frame("0043"), accepted("0043"), "enable")
        assert tool_locked(database) == 0
        assert bridge.connected_port() == larger.slave
        assert bridge.next_status() == ("connected", larger.slave, None)
        assert larger.links() > larger_links, (larger.links(), larger_links)
        assert smaller.links() == smaller_links, (smaller.links(), smaller_links)
        ask(client, frame("0040"), error_reply("0040", 27), "tool data after the enable")

        # Both receivers silent: the disable still locks; the enable finds no receiver and the tool stays locked.
        for sim in simulators:
            sim.command(cmd="silence", on=True)
        ask(client, frame("0042"), accepted("0042"), "disable while they are silent")
        assert tool_locked(database) == 1
        assert bridge.next_status() == ("disconnected", larger.slave, "logical disconnect")
        larger_links, smaller_links = larger.links(), smaller.links()
        ask(client, frame("0043"), error_reply("0043", 27), "enable with silent receivers")
        assert tool_locked(database) == 1
        # The scan tried both, the remembered one first.
        probed_larger, probed_smaller = larger.link_times()[larger_links:], smaller.link_times()[smaller_links:]
        assert probed_larger and probed_smaller, (probed_larger, probed_smaller)
        assert probed_larger[0] < probed_smaller[0], (probed_larger, probed_smaller)
        assert bridge.connected_port() is None

        # While one connection's enable scans the silent receivers, another connection's command is refused as
        # busy at once. The scan has begun once a receiver logs its LINK; each silent port holds it for more than a
        # second.
        other = Client(port).started()
        links_before = sum(sim.links() for sim in simulators)
        client.send(frame("0043"))
        wait_for(lambda: sum(sim.links() for sim in simulators) > links_before, "the scan's first LINK")
        ask(other, frame("0010"), error_reply("0010", 16), "a list while another connection's enable runs")
        assert client.receive_frame() == error_reply("0043", 27)
        assert tool_locked(database) == 1
        ask(other, frame("0010"), PSET_LIST_2_3, "the list once the enable ended")
        other.close()

        # They answer again: the enable links the remembered receiver and unlocks.
        for sim in simulators:
            sim.command(cmd="silence", on=False)
        ask(client, frame("0043"), accepted("0043"), "enable once the receivers answer")
        assert tool_locked(database) == 0
        assert bridge.connected_port() == larger.slave
        # The failed scans told the page nothing: the next status is this link.
        assert bridge.next_status() == ("connected", larger.slave, None)
        # Nothing more was pushed to the watcher.
        assert watcher.quiet_for(0.3)
        watcher.close()
        # Refusals are answered, never recorded.
        assert status(bridge.page, bridge.token)["last_error"] is None

        # The sensor paired again, then its stored capacity and serial changed (standing in for a sensor whose
        # record says so): the capacity is written in its shortest form; a serial too long for its field fails the
        # reply's encoding, which ends the connection with no reply and is recorded.
        bridge("send_pairing_command", {"hostId": HOST_ID, "rfChannel": 16})
        wait_for(lambda: bridge("get_active_sensor") is not None, "the sensor bound again")
        write(database, f"UPDATE sensors SET ability = 12.5 WHERE id = '{sensor_id[0]}'")
        ask(client, frame("0040"), TOOL_DATA_12_5, "tool data of a 12.5 N·m sensor")
        write(database, f"UPDATE sensors SET serial = '123456789012345' WHERE id = '{sensor_id[0]}'")
        client.send(frame("0040"))
        assert client.closed_without_reply(), "tool data of a serial of 15 characters"
        assert status(bridge.page, bridge.token)["last_error"] == (
            "Open Protocol response encoding failed: field out of range: tool_serial")
        client.close()
        bridge.page.close()

        assert program.stop(keep_home=True) == 0
        # What stays after the end: pset 3 active with its counters cleared, the tool unlocked.
        assert batch_state(database) == "3 | 2=1/1/1 3=0/0/0", batch_state(database)
        assert tool_locked(database) == 0
        with open(program.stderr_path, "rb") as errors:
            lines = errors.read().decode().splitlines()
        assert lines == ["KESTRANE_TEST_SERIAL_PORTS: 2 test serial port(s) added after the system's ports"], lines
    finally:
        if program is not None:
            program.stop()
        for sim in simulators:
            sim.stop()
    print("ok")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""pymodbus carries a command 1 into the real headless program's profile row.

Usage: modbus_tcp_pymodbus_command.py <kestrane>. Must run under Debian's /usr/bin/python3, which has
python3-pymodbus. A first run creates and seeds the database; sqlite3 then enables the Modbus TCP server on 127.0.0.1,
adds a 20 N·m sensor and marks the static torque profile set up on it. On the second run pymodbus reads
`Reply.Revision`, writes command 1 (static torque, N·m, plus/minus, 10.000 at 5.000 %) naming it as one 20-register
write from 1, and reads the block until the reply is final: status 2, error 0, a new revision. After the exit the
profile row holds the values and the stored revision is the one the reply showed.

The only wait is for the reply, bounded by DEADLINE so that a failure ends the test.
"""
import os
import sqlite3
import sys
import time

from pymodbus.client import ModbusTcpClient

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from modbus_tcp_program import DEADLINE, UNIT, modbus_tcp_program, pair, stop_cleanly  # noqa: E402

PASSWORD = "modbus-tcp-pymodbus-command-1"
SEQUENCE = 7
APPLY_MARKER = 0xA55A


def block_of(peer):
    answer = peer.read_holding_registers(0, 27, slave=UNIT)
    assert not answer.isError(), answer
    assert len(answer.registers) == 27, answer.registers
    return answer.registers


def set_up_static_profile(connection):
    connection.execute(
        "INSERT INTO sensors (id, channel, model, serial, ability, tool_type, created_at_utc) VALUES "
        "('s-20', 3, 'RQLA', '12345678', 20.0, 1, '2020-01-01T00:00:00.000Z')")
    connection.execute("UPDATE measurement_profiles SET setup_completed = 1, sensor_id = 's-20'")


def main():
    with modbus_tcp_program(sys.argv[1], PASSWORD, "kestrane-pymodbus-command-", set_up_static_profile) as (
            program, port):
        peer = ModbusTcpClient("127.0.0.1", port=port, timeout=int(DEADLINE), retries=0)
        assert peer.connect(), f"pymodbus could not connect to {port}"
        revision = pair(block_of(peer), 25)
        assert revision != 0, "Reply.Revision"

        command = [0] * 20
        command[0] = 1
        command[2] = SEQUENCE
        command[3], command[4] = revision >> 16, revision & 0xFFFF
        command[6] = 1  # static torque
        command[7] = 1  # N·m
        command[10] = 10000  # 10.000
        command[16] = 5000  # 5.000 %
        command[19] = APPLY_MARKER
        written = peer.write_registers(1, command, slave=UNIT)
        assert not written.isError(), written

        deadline = time.monotonic() + DEADLINE
        block = block_of(peer)
        while block[23] not in (2, 3) and time.monotonic() < deadline:
            block = block_of(peer)
        assert pair(block, 21) == SEQUENCE, f"Reply.Sequence {block[21:23]}"
        assert block[23:25] == [2, 0], f"Reply.Status and Reply.Error {block[23:25]}"
        shown = pair(block, 25)
        assert shown != revision, "the applied command raised the revision"
        peer.close()

        stop_cleanly(program)
        with sqlite3.connect(program.database) as connection:
            row = connection.execute(
                "SELECT target_torque, torque_unit, condition, precision_percent FROM measurement_profiles "
                "ORDER BY created_at_utc DESC, rowid DESC LIMIT 1").fetchone()
            stored = connection.execute("SELECT revision FROM plc_settings_revision WHERE id = 1").fetchone()[0]
        connection.close()
        assert row == (10.0, "Nm", "plus_minus", 5.0), row
        assert stored == shown, (stored, shown)
    print("pymodbus command: ok")


if __name__ == "__main__":
    main()

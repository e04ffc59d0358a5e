#!/usr/bin/python3
"""pymodbus, a Modbus TCP client written apart from the program and from libmodbus, against the real headless program.

Usage: modbus_tcp_pymodbus_peer.py <kestrane>. Must run under Debian's /usr/bin/python3, which has python3-pymodbus.
A first run creates and seeds the database; sqlite3 then enables the Modbus TCP server on 127.0.0.1 and a port that
was free a moment ago, and a second run starts it by itself. Right after that run's launch line, pymodbus:

- reads input registers 0 … 63: the binary v2 image's signature, versions, capabilities and scales, and a boot id
  that a second connection reads alike;
- writes a batch reset (code 5) with that boot id and the apply marker the register map listing shows, as one
  20-register write from 1, and reads the reply registers: the command's sequence and a status that is not "none";
- is refused report-server-id and a single register write with exception 1, a read of 126 registers with 3;
- asks as unit 2 and gets no answer, while the status command names the mismatch and keeps its counters.

Every wait is bounded by DEADLINE only so that a failure ends the test; the one short wait is for the answer that
must not come.
"""
import os
import re
import sys
import time

from pymodbus.client import ModbusTcpClient
from pymodbus.exceptions import ModbusIOException
from pymodbus.other_message import ReportSlaveIdRequest
from pymodbus.pdu import ExceptionResponse
from pymodbus.register_read_message import ReadHoldingRegistersRequest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from modbus_tcp_program import DEADLINE, UNIT, modbus_tcp_program, stop_cleanly  # noqa: E402

PASSWORD = "modbus-tcp-pymodbus-peer-1"
SEQUENCE = 41
COUNTERS = ("request_count", "success_count", "failure_count", "fc03_request_count", "fc03_failure_count",
            "fc04_request_count", "fc04_failure_count")


def client(port, timeout=int(DEADLINE)):
    peer = ModbusTcpClient("127.0.0.1", port=port, timeout=timeout, retries=0)
    assert peer.connect(), f"pymodbus could not connect to {port}"
    return peer


def registers_of(answer, count):
    assert not answer.isError(), answer
    assert len(answer.registers) == count, answer.registers
    return answer.registers


def exception_of(answer):
    assert isinstance(answer, ExceptionResponse), answer
    return answer.exception_code


def main():
    with modbus_tcp_program(sys.argv[1], PASSWORD, "kestrane-pymodbus-peer-") as (program, port):
        # No wait: the server listened before the launch line was written.
        first = client(port)
        image = registers_of(first.read_input_registers(0, 64, slave=UNIT), 64)
        assert image[:6] == [0x5A51, 2, 0, 0x003F, 1000, 1000], image[:6]
        boot_id = (image[6] << 16) | image[7]
        second = client(port)
        assert registers_of(second.read_input_registers(6, 2, slave=UNIT), 2) == image[6:8], "one boot id per run"
        second.close()

        page = program.open_page()
        login = page.invoke("login_user", {"input": {"username": "admin", "password": PASSWORD}})
        token = login["ok"]["session_token"]
        rows = page.invoke("list_modbus_register_map", {"sessionToken": token})["ok"]
        apply = [row for row in rows if row["kind"] == "holding" and row["tag"] == "Command.Apply"]
        assert len(apply) == 1 and apply[0]["zero_based_address"] == 20, apply
        marker = int(re.search(r"0x([0-9A-F]{4})", apply[0]["notes"]).group(1), 16)

        command = [0] * 20
        command[0] = 5  # reset the batch
        command[2] = SEQUENCE
        command[3], command[4] = boot_id >> 16, boot_id & 0xFFFF
        command[19] = marker
        written = first.write_registers(1, command, slave=UNIT)
        assert not written.isError(), written
        assert (written.address, written.count) == (1, 20), (written.address, written.count)
        block = registers_of(first.read_holding_registers(0, 27, slave=UNIT), 27)
        assert block[0] == 2, f"Command.Version {block[0]}"
        assert block[1:21] == command, block[1:21]
        assert block[21:23] == [0, SEQUENCE], f"Reply.Sequence {block[21:23]}"
        assert block[23] != 0, "Reply.Status is still none"

        assert exception_of(first.execute(ReportSlaveIdRequest(UNIT))) == 1
        assert exception_of(first.write_register(23, 0, slave=UNIT)) == 1
        assert exception_of(first.execute(ReadHoldingRegistersRequest(0, 126, UNIT))) == 3
        # The connection still serves after its refusals.
        assert registers_of(first.read_input_registers(0, 64, slave=UNIT), 64)[:8] == image[:8]

        before = page.invoke("modbus_tcp_server_status", {"sessionToken": token})["ok"]
        assert before["running"] is True, before
        assert (before["request_count"], before["failure_count"]) == (8, 3), before
        other_unit = client(port, timeout=1)
        answer = other_unit.read_input_registers(0, 8, slave=2)
        assert isinstance(answer, ModbusIOException), answer
        other_unit.close()
        mismatch = f"IgnoredUnitId(expected={UNIT}, actual=2)"
        deadline = time.monotonic() + DEADLINE
        after = before
        while after["last_response"] != mismatch and time.monotonic() < deadline:
            after = page.invoke("modbus_tcp_server_status", {"sessionToken": token})["ok"]
        assert after["last_response"] == mismatch, after
        assert [after[name] for name in COUNTERS] == [before[name] for name in COUNTERS], (before, after)
        page.close()
        first.close()

        stop_cleanly(program)
    print("pymodbus peer: ok")


if __name__ == "__main__":
    main()

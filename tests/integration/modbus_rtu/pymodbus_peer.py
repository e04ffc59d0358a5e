"""A second Modbus RTU master for the slave's tests: pymodbus's serial client with its RTU framer.

Given the master's end of the line and the command block's apply marker, it reads the 64 input registers from 0, the 17 from 13, writes a reset command
into the v2 command block (with the boot id it read) and reads the block back, and prints what it got as one line
of JSON; a failed request prints {"error": ...} instead.
"""

import json
import sys

from pymodbus.client import ModbusSerialClient
from pymodbus.framer.rtu_framer import ModbusRtuFramer


def registers(response, what):
    if response is None or response.isError():
        raise RuntimeError(f"{what}: {response}")
    return list(response.registers)


def main():
    port = sys.argv[1]
    marker = int(sys.argv[2])
    client = ModbusSerialClient(port, framer=ModbusRtuFramer, baudrate=115200, bytesize=8, parity="N", stopbits=1,
                                timeout=30)
    if not client.connect():
        print(json.dumps({"error": "cannot open " + port}))
        return 1
    try:
        inputs = registers(client.read_input_registers(0, 64, slave=1), "FC04 0/64")
        inputs_13 = registers(client.read_input_registers(13, 17, slave=1), "FC04 13/17")
        command = [0] * 20
        command[0] = 5
        command[2] = 43
        command[3] = inputs[6]
        command[4] = inputs[7]
        command[19] = marker
        written = client.write_registers(1, command, slave=1)
        if written is None or written.isError():
            raise RuntimeError(f"FC16 1/20: {written}")
        block = registers(client.read_holding_registers(0, 27, slave=1), "FC03 0/27")
        print(json.dumps({"inputs": inputs, "inputs_13": inputs_13, "command": command, "block": block}))
        return 0
    except Exception as error:  # pylint: disable=broad-except
        print(json.dumps({"error": str(error)}))
        return 1
    finally:
        client.close()


if __name__ == "__main__":
    sys.exit(main())

"""The real headless program with its Modbus TCP server enabled, for the pymodbus scripts beside this module.

`modbus_tcp_program(path, password, prefix, prepare)` is a context: a first run creates and seeds the database;
sqlite3 then enables the server on 127.0.0.1 and a port that was free a moment ago (and `prepare(connection)`, when
given, edits the file further in the same transaction); a second run starts the server by itself and is handed out
with the port. On the way out that program is stopped and its home removed; a failure inside the context first shows
what the program wrote on standard error (its one line about a failed start says more than the client's failure).
`stop_cleanly(program)` ends it inside the context, expecting exit status 0 and nothing on standard error.
"""
import contextlib
import os
import random
import shutil
import socket
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from headless_program import DEADLINE, HeadlessProgram  # noqa: E402,F401  (DEADLINE is the scripts' too)

UNIT = 1  # the seeded row's unit id


def free_port():
    """A free port below the kernel's ephemeral range, where no outgoing connection of the machine is given its local
    port (a port the kernel picks for port 0 is soon some other test's client end); from a random place, so that
    tests running side by side seldom try the same one."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
            floor = int(ports.read().split()[0])
    except (OSError, ValueError, IndexError):
        floor = 32768
    first, last = (floor - 16384, floor - 1) if floor > 16384 + 1024 else (49152, 65535)
    for _ in range(256):
        port = random.randint(first, last)
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
            try:
                probe.bind(("0.0.0.0", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free port below the ephemeral range")


def pair(registers, offset):
    """The unsigned 32-bit value of two registers, high word first."""
    return (registers[offset] << 16) | registers[offset + 1]


@contextlib.contextmanager
def modbus_tcp_program(program_path, password, prefix, prepare=None):
    seeding = HeadlessProgram(program_path, password, prefix)
    home, database = seeding.home, seeding.database
    assert seeding.stop(keep_home=True) == 0, open(seeding.stderr_path, "rb").read()
    program = None
    try:
        port = free_port()
        with sqlite3.connect(database) as connection:
            changed = connection.execute(
                "UPDATE communication_settings SET modbus_tcp_enabled = 1, modbus_tcp_bind_ip = '127.0.0.1', "
                "modbus_tcp_port = ? WHERE id = 'default-communication-settings'", (port,)).rowcount
            if prepare is not None:
                prepare(connection)
        connection.close()
        assert changed == 1, changed

        program = HeadlessProgram(program_path, password, "", home=home)
        yield program, port
    except BaseException:
        if program is not None:
            program.stderr.flush()
            sys.stderr.write(open(program.stderr_path, "rb").read().decode(errors="replace"))
        raise
    finally:
        if program is not None:
            program.stop()
        shutil.rmtree(home, ignore_errors=True)


def stop_cleanly(program):
    assert program.stop(keep_home=True) == 0
    errors = open(program.stderr_path, "rb").read()
    assert errors == b"", errors

"""The real headless program with its Open Protocol server enabled by sqlite3, against a plain TCP client written here
from the frame layout: a 20-character header (length of the frame without its NUL in 4 digits, MID in 4, revision in
3, then nine blanks for the no-ack flag, station, spindle and spare), the payload, and a NUL.

Usage: open_protocol_program.py <kestrane>. The runs: the scenario table on one server (port 0, the real port read
from `bind_address`), the idle close with the idle timeout set to 1 s, a client that stops reading, the server's stop
through its command (no thread "open-protocol-server" and no listener left), and an auto-start on a port already
taken (its one line on standard error, the program running on).
"""
import os
import socket
import sqlite3
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from headless_program import DEADLINE, HeadlessProgram, wait_for  # noqa: E402

PASSWORD = "op-server-secret-1"
HEADER_BLANKS = " " * 9


def frame(mid, revision="001", payload=""):
    return f"{len(payload) + 20:04d}{mid}{revision}{HEADER_BLANKS}{payload}".encode() + b"\0"


# What the server sends, written out in full.
START_ACK = b"00570002001         010000020003QVX RF                   \0"


def error_reply(mid, code):
    return f"00260004001         {mid}{code:02d}".encode() + b"\0"


def accepted(mid):
    return f"00240005001         {mid}".encode() + b"\0"


PSET_LIST_EMPTY = b"00230011001         000\0"


class Client:
    def __init__(self, port, receive_buffer=None):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer is not None:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.socket.settimeout(DEADLINE)
        self.socket.connect(("127.0.0.1", port))
        self.pending = b""

    def send(self, data):
        self.socket.sendall(data)

    def receive_frame(self, timeout=DEADLINE):
        """One whole frame with its NUL, or None when the server closed the connection first."""
        self.socket.settimeout(timeout)
        while True:
            if len(self.pending) >= 4:
                size = int(self.pending[:4]) + 1
                if len(self.pending) >= size:
                    whole, self.pending = self.pending[:size], self.pending[size:]
                    return whole
            piece = self.socket.recv(65536)
            if not piece:
                return None
            self.pending += piece

    def closed_without_reply(self, timeout=DEADLINE):
        self.socket.settimeout(timeout)
        try:
            return self.socket.recv(1) == b"" and self.pending == b""
        except ConnectionResetError:
            return True

    def ask(self, data):
        """Sends a frame and answers the next frame received."""
        self.send(data)
        return self.receive_frame()

    def quiet_for(self, seconds):
        """Nothing arrives for `seconds` and the connection stays open."""
        if self.pending:
            return False
        self.socket.settimeout(seconds)
        try:
            piece = self.socket.recv(1)
        except socket.timeout:
            return True
        self.pending += piece
        return False

    def started(self):
        self.send(frame("0001"))
        got = self.receive_frame()
        assert got == START_ACK, got
        return self

    def close(self):
        self.socket.close()


def seed(prefix, assignments):
    seeding = HeadlessProgram(sys.argv[1], PASSWORD, prefix)
    assert seeding.stop(keep_home=True) == 0, open(seeding.stderr_path, "rb").read()
    with sqlite3.connect(seeding.database) as connection:
        changed = connection.execute(
            "UPDATE communication_settings SET open_protocol_enabled = 1, open_protocol_bind_ip = '127.0.0.1', "
            f"open_protocol_port = 0, open_protocol_max_clients = 8, {assignments} "
            "WHERE id = 'default-communication-settings'").rowcount
    connection.close()
    assert changed == 1, changed
    return seeding.home


def signed_in(program):
    page = program.open_page()
    login = page.invoke("login_user", {"input": {"username": "admin", "password": PASSWORD}})
    return page, login["ok"]["session_token"]


def status(page, token):
    return page.invoke("open_protocol_server_status", {"sessionToken": token})["ok"]


def port_of(page, token):
    answer = status(page, token)
    assert answer["running"] is True, answer
    return int(answer["bind_address"].rsplit(":", 1)[1])


def thread_names(pid):
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as comm:
                names.append(comm.read().strip())
        except FileNotFoundError:
            pass
    return names


def scenario_table(port):
    # Each case on a connection of its own: what is sent, then what comes back (frames in order, then "closed"
    # or "open").
    cases = [
        ("0014 before 0001", [frame("0014")], [], "closed"),
        ("9999 before 0001", [frame("9999")], [], "closed"),
        ("0015 before 0001 is no request", [frame("0015")], [error_reply("0015", 99)], "open"),
        ("0001 twice", [frame("0001"), frame("0001")], [START_ACK, error_reply("0001", 16)], "open"),
        ("0060 twice", [frame("0001"), frame("0060", "002"), frame("0060", "002")],
         [START_ACK, accepted("0060"), error_reply("0060", 1)], "open"),
        ("0062 with nothing pending", [frame("0001"), frame("0062", "002")], [START_ACK, error_reply("0062", 1)], None),
        ("0016 with nothing pending", [frame("0001"), frame("0016")], [START_ACK, error_reply("0016", 1)], None),
        ("0018 with 00A", [frame("0001"), frame("0018", "001", "00A")], [START_ACK, error_reply("0018", 1)], "open"),
        ("0018 in revision 2", [frame("0001"), frame("0018", "002", "005")], [START_ACK, error_reply("0018", 97)],
         "open"),
        ("0010 through the controller", [frame("0001"), frame("0010")], [START_ACK, PSET_LIST_EMPTY], "open"),
        ("an unknown MID", [frame("0001"), frame("0123")], [START_ACK, error_reply("0123", 99)], "open"),
    ]
    for what, sent, expected, end in cases:
        client = Client(port)
        for data in sent:
            client.send(data)
        for want in expected:
            got = client.receive_frame()
            assert got == want, (what, got, want)
        if end == "closed":
            assert client.closed_without_reply(), what
        elif end == "open":
            assert client.quiet_for(0.3), what
            # Still served: a keep-alive is answered once communication started; before that, a 0001 is.
            started = sent[0] == frame("0001")
            client.send(frame("9999") if started else frame("0001"))
            got = client.receive_frame()
            assert got == (frame("9999") if started else START_ACK), (what, "served after", got)
        client.close()

    # 0003 once communication started: closed with no reply.
    client = Client(port).started()
    client.send(frame("0003"))
    assert client.closed_without_reply(), "0003"
    client.close()

    # 0070 with no receiver: accepted, then the alarm status with alarm 9001 active.
    client = Client(port).started()
    client.send(frame("0070", "002"))
    assert client.receive_frame() == accepted("0070")
    alarm = client.receive_frame()
    assert alarm[:20] == b"00570076002         ", alarm
    assert alarm[20:30] == b"0110209001", alarm
    client.close()


def main():
    # The scenario table, the stalled reader, and the stop through the command.
    home = seed("kestrane-op-", "open_protocol_idle_timeout_secs = 15")
    program = HeadlessProgram(sys.argv[1], PASSWORD, "", home=home)
    try:
        page, token = signed_in(program)
        port = port_of(page, token)
        assert "open-protocol-s" in thread_names(program.pid), thread_names(program.pid)
        scenario_table(port)

        # A client that stops reading: its answers pile up until 32 frames wait, and it is dropped.
        stalled = Client(port, receive_buffer=1024).started()
        stalled.socket.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
        keep_alive = frame("9999") * 1000
        dropped = False
        deadline = time.monotonic() + DEADLINE
        while not dropped and time.monotonic() < deadline:
            try:
                stalled.socket.settimeout(1.0)
                stalled.send(keep_alive)
            except (BrokenPipeError, ConnectionResetError):
                dropped = True
            except socket.timeout:
                # Our own buffer is full: the server stopped reading. See whether it let the connection go.
                wait_for(lambda: status(page, token)["current_clients"] == 0, "the stalled client dropped")
                dropped = True
        assert dropped
        stalled.close()
        wait_for(lambda: status(page, token)["current_clients"] == 0, "no client left")

        # The stop: no server thread and no listener afterwards.
        assert page.invoke("stop_open_protocol_server", {"sessionToken": token}) == {"ok": None}
        assert status(page, token) == {"running": False, "current_clients": 0, "bind_address": None,
                                       "last_error": None}
        assert "open-protocol-s" not in thread_names(program.pid), thread_names(program.pid)
        probe = socket.socket()
        assert probe.connect_ex(("127.0.0.1", port)) != 0, "still listening"
        probe.close()
        page.close()
        assert program.stop(keep_home=True) == 0
        errors = open(program.stderr_path, "rb").read()
        assert errors == b"", errors
    finally:
        program.stop()

    # The idle close while subscribed, with 1 s stored by SQL.
    home = seed("kestrane-op-idle-", "open_protocol_idle_timeout_secs = 1")
    program = HeadlessProgram(sys.argv[1], PASSWORD, "", home=home)
    try:
        page, token = signed_in(program)
        client = Client(port_of(page, token)).started()
        client.send(frame("0060", "002"))
        assert client.receive_frame() == accepted("0060")
        began = time.monotonic()
        assert client.receive_frame(timeout=DEADLINE) is None, "closed with nothing more"
        assert time.monotonic() - began >= 0.9
        wait_for(lambda: status(page, token)["current_clients"] == 0, "the idle client counted off")
        page.close()
    finally:
        program.stop()

    # An auto-start on a port taken: one line on standard error, and the program runs on.
    taken = socket.socket()
    taken.bind(("127.0.0.1", 0))
    taken.listen()
    held = taken.getsockname()[1]
    home = seed("kestrane-op-taken-", f"open_protocol_idle_timeout_secs = 15, open_protocol_port = {held}")
    program = HeadlessProgram(sys.argv[1], PASSWORD, "", home=home)
    try:
        page, token = signed_in(program)
        assert status(page, token)["running"] is False
        page.close()
        assert program.stop(keep_home=True) == 0
        lines = open(program.stderr_path, "rb").read().decode().splitlines()
        assert lines == [f"Open Protocol server auto-start failed: failed to bind Open Protocol listener on "
                         f"127.0.0.1:{held}: Address already in use"], lines
    finally:
        program.stop()
        taken.close()
    print("ok")


if __name__ == "__main__":
    main()

"""read-api-serve, the read API's server on a record driven from standard input, started as a program of its own
and reached only from outside: raw sockets, curl and jq. Shared by the outside tests and the bench."""
import contextlib
import os
import socket
import subprocess
import time

DEADLINE = 30.0  # bounds a test that has already failed; a passing one never waits it out


class ReadApiServe:
    """One running read-api-serve: its bound address and its command channel."""

    def __init__(self, program, bind="127.0.0.1:0", preexec_fn=None, wrapper=()):
        self.process = subprocess.Popen([*wrapper, program, "--bind", bind], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1, preexec_fn=preexec_fn)
        first = self.process.stdout.readline().rstrip("\n")
        if not first.startswith("http://"):
            self.process.stdin.close()
            self.process.wait(timeout=DEADLINE)
            self.process.stdout.close()
            raise RuntimeError(f"read-api-serve did not start: {first!r}")
        self.url = first
        host, port = first[len("http://"):].rsplit(":", 1)
        self.host, self.port = host, int(port)

    def command(self, **fields):
        """Sends one command line and returns its answer line."""
        import json
        self.process.stdin.write(json.dumps(fields) + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().rstrip("\n")

    def must(self, **fields):
        answer = self.command(**fields)
        assert answer == "ok", f"{fields}: {answer}"

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.wait(timeout=DEADLINE)
        for pipe in (self.process.stdin, self.process.stdout):
            if not pipe.closed:
                pipe.close()
        return self.process.returncode


@contextlib.contextmanager
def read_api_serve(program, bind="127.0.0.1:0", **options):
    serve = ReadApiServe(program, bind, **options)
    try:
        yield serve
    finally:
        assert serve.close() == 0


def connect(host, port):
    return socket.create_connection((host, port), timeout=DEADLINE)


def receive_all(sock, limit=DEADLINE):
    """Everything the server sends until it closes (end of input or reset), whether it closed, and the time it
    took."""
    start = time.monotonic()
    data = b""
    closed = False
    sock.settimeout(limit)
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                closed = True
                break
            data += chunk
    except ConnectionResetError:
        closed = True
    except socket.timeout:
        pass
    return data, closed, time.monotonic() - start


def exchange(host, port, request):
    with connect(host, port) as sock:
        sock.sendall(request)
        data, closed, _ = receive_all(sock)
        assert closed, "the server kept the connection open"
        return data


def split_response(data):
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    fields = [tuple(line.split(": ", 1)) for line in lines[1:]]
    return lines[0], fields, body


def request(target="/api/v1/health", host=None, extra=b"", method=b"GET"):
    head = method + b" " + target.encode() + b" HTTP/1.1\r\n"
    if host is not None:
        head += b"Host: " + host.encode() + b"\r\n"
    return head + extra + b"\r\n"


def threads_of(pid):
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with contextlib.suppress(FileNotFoundError):
            with open(f"/proc/{pid}/task/{task}/comm") as comm:
                names.append(comm.read().strip())
    return names

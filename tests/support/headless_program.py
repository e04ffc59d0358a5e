"""The real program started headless in a private home, for the tests that speak to it over plain sockets.

`HeadlessProgram(path, password, prefix)` starts `path --headless` with its own home and XDG folders (nothing of the
caller's environment leaks in), the seeded administrator's password set, and reads the launch line. `sign_in()`
follows the launch URL once and gives the session cookie ("name=value") and the page key; `open_page()` signs in and
opens the page's socket, whose `invoke(name, args)` gives a command's whole answer; `stop()` ends the program
(SIGTERM, then SIGKILL after a minute) and removes the home. A test that prepares the database between two runs
passes the first run's `home` to the second and stops the first with `keep_home=True`; `database` is the file. The
read API is off unless the test wrote a "read-api.json" of its own into the database's folder first, or passes
`read_api_off=False` (a test in a network namespace of its own, where the default port is free).
"""
import base64
import http.client
import json
import os
import socket
import shutil
import subprocess
import tempfile
import time

DEADLINE = 60.0  # seconds; bounds a start or a stop that already failed

# A "read-api.json" that keeps the read API's server off.
READ_API_OFF = '{\n  "enabled": false,\n  "bindIp": "127.0.0.1",\n  "port": 8080,\n  "unit": "Nm"\n}'


def end_child(child):
    """Ends a child process: asked to stop, and killed when it has not within DEADLINE."""
    if child.poll() is None:
        child.terminate()
        try:
            child.wait(DEADLINE)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()


def wait_for(predicate, what, limit=DEADLINE):
    """Polls `predicate` until it holds; fails naming `what` after `limit` seconds."""
    deadline = time.monotonic() + limit
    while not predicate():
        if time.monotonic() >= deadline:
            raise AssertionError(f"never: {what}")
        time.sleep(0.02)


def write_read_api_off(data_folder):
    """Keeps the read API off in `data_folder` (the database's folder, made when missing) unless a settings file is
    there already: its default port 8080 is one for the whole machine, and tests run side by side."""
    os.makedirs(data_folder, exist_ok=True)
    path = os.path.join(data_folder, "read-api.json")
    if not os.path.exists(path):
        with open(path, "w") as out:
            out.write(READ_API_OFF)


class HeadlessProgram:
    def __init__(self, path, password, prefix, preexec_fn=None, home=None, read_api_off=True):
        self.home = home if home is not None else tempfile.mkdtemp(prefix=prefix)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DISPLAY", "WAYLAND_DISPLAY", "HOME"))}
        env["HOME"] = self.home
        for name in ("CONFIG", "DATA", "CACHE", "STATE"):
            env[f"XDG_{name}_HOME"] = os.path.join(self.home, name)
        env["KESTRANE_INITIAL_ADMIN_PASSWORD"] = password
        self.database = os.path.join(self.home, "DATA", "com.qvx.halvane", "kestrane.sqlite3")
        if read_api_off:
            write_read_api_off(os.path.dirname(self.database))
        self.stderr_path = os.path.join(self.home, "stderr.txt")
        self.stderr = open(self.stderr_path, "wb")
        self.child = subprocess.Popen([path, "--headless"], stdout=subprocess.PIPE, stderr=self.stderr, env=env,
                                      preexec_fn=preexec_fn)
        self.pid = self.child.pid
        line = self.child.stdout.readline().decode().strip()
        if not line.startswith("http://127.0.0.1:"):
            self.stop()
            raise AssertionError(f"launch line: {line!r}")
        self.host = line[len("http://"):line.index("/launch")]
        self.port = int(self.host.split(":")[1])
        self.launch_target = line[line.index("/launch"):]

    def sign_in(self):
        launch = http.client.HTTPConnection("127.0.0.1", self.port, timeout=DEADLINE)
        try:
            launch.request("GET", self.launch_target, headers={"Host": self.host})
            answer = launch.getresponse()
            answer.read()
        finally:
            launch.close()
        assert answer.status == 303, f"launch answered {answer.status}"
        location = answer.getheader("Location")
        assert location.startswith("/#key="), location
        return answer.getheader("Set-Cookie").split(";")[0], location[len("/#key="):]

    def open_page(self):
        cookie, key = self.sign_in()
        return Page(self.host, self.port, cookie, key)

    def stop(self, keep_home=False):
        """Ends the program; gives its exit status."""
        end_child(self.child)
        self.stderr.close()
        if not keep_home:
            shutil.rmtree(self.home, ignore_errors=True)
        return self.child.returncode


class Page:
    """A signed-in page: its socket stays open (a login is bound to the page's document) until `close()`."""

    def __init__(self, host, port, cookie, key):
        self.host, self.port, self.cookie, self.key = host, port, cookie, key
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
        self.socket.sendall((f"GET /ws HTTP/1.1\r\nHost: {host}\r\nOrigin: http://{host}\r\nCookie: {cookie}\r\n"
                             "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                             f"Sec-WebSocket-Key: {base64.b64encode(os.urandom(16)).decode()}\r\n"
                             f"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: kestrane.key.{key}\r\n\r\n").encode())
        received = b""
        while b"\r\n\r\n" not in received:
            piece = self.socket.recv(4096)
            assert piece, "the page socket closed before its upgrade"
            received += piece
        head, frame = received.split(b"\r\n\r\n", 1)
        assert head.startswith(b"HTTP/1.1 101"), head
        while len(frame) < 2 or len(frame) < 2 + (frame[1] & 0x7F):
            piece = self.socket.recv(4096)
            assert piece, "the page socket closed before its hello"
            frame += piece
        assert frame[1] & 0x7F < 126, "a short hello"
        hello = json.loads(frame[2:2 + (frame[1] & 0x7F)])
        assert hello["kind"] == "hello", hello
        self.document = hello["document"]

    def invoke(self, name, args):
        """The whole JSON answer of `name` with `args`: {"ok": ...} or {"error": ...}."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=DEADLINE)
        try:
            connection.request("POST", "/invoke",
                               body=json.dumps({"name": name, "args": args, "document": self.document}).encode(),
                               headers={"Host": self.host, "Origin": f"http://{self.host}", "Cookie": self.cookie,
                                        "X-Kestrane-Page-Key": self.key, "Content-Type": "application/json"})
            response = connection.getresponse()
            body = response.read()
        finally:
            connection.close()
        assert response.status == 200, (response.status, body)
        return json.loads(body)

    def close(self):
        self.socket.close()

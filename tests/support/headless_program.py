"""The real program started headless in a private home, for the tests that speak to it over plain sockets.

`HeadlessProgram(path, password, prefix)` starts `path --headless` with its own home and XDG folders (nothing of the
caller's environment leaks in), the seeded administrator's password set, and reads the launch line. `sign_in()`
follows the launch URL once and gives the session cookie ("name=value") and the page key; `stop()` ends the program
(SIGTERM, then SIGKILL after a minute) and removes the home.
"""
import http.client
import os
import shutil
import subprocess
import tempfile

DEADLINE = 60.0  # seconds; bounds a start or a stop that already failed


class HeadlessProgram:
    def __init__(self, path, password, prefix, preexec_fn=None):
        self.home = tempfile.mkdtemp(prefix=prefix)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DISPLAY", "WAYLAND_DISPLAY", "HOME"))}
        env["HOME"] = self.home
        for name in ("CONFIG", "DATA", "CACHE", "STATE"):
            env[f"XDG_{name}_HOME"] = os.path.join(self.home, name)
        env["KESTRANE_INITIAL_ADMIN_PASSWORD"] = password
        self.stderr = open(os.path.join(self.home, "stderr.txt"), "wb")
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

    def stop(self):
        if self.child.poll() is None:
            self.child.terminate()
            try:
                self.child.wait(DEADLINE)
            except subprocess.TimeoutExpired:
                self.child.kill()
                self.child.wait()
        self.stderr.close()
        shutil.rmtree(self.home, ignore_errors=True)

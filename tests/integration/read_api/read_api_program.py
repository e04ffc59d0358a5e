"""The read API inside the real headless program: its start-up from "read-api.json", the three commands over the
page bridge, and the server as curl and jq see it from outside.

    read_api_program.py <kestrane> default   in a network namespace of its own (unshare -n, lo up): no settings
                                             file, the default 127.0.0.1:8080
    read_api_program.py <kestrane> ports     anywhere: every case writes its settings with free ports first
"""
import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modbus_tcp"))
from headless_program import DEADLINE, HeadlessProgram  # noqa: E402
from modbus_tcp_program import free_port  # noqa: E402

PASSWORD = "Read-Api-Program-Admin-1"
UNAVAILABLE = {"code": "system_settings_unavailable", "message": "系統設定服務暫時無法使用。", "retryable": True}
FORBIDDEN = {"code": "forbidden", "message": "目前使用者權限不足。", "retryable": False}


def settings(enabled=True, bind="127.0.0.1", port=8080, unit="Nm"):
    return {"enabled": enabled, "bindIp": bind, "port": port, "unit": unit}


def curl_json(url, jq_filter="."):
    """The answer at `url` through curl, filtered by jq; None when nothing answers."""
    fetched = subprocess.run(["curl", "-sS", "--max-time", "10", url], capture_output=True)
    if fetched.returncode != 0:
        return None
    filtered = subprocess.run(["jq", "-c", jq_filter], input=fetched.stdout, capture_output=True, check=True)
    return json.loads(filtered.stdout)


def listening(port):
    with socket.socket() as probe:
        probe.settimeout(5)
        return probe.connect_ex(("127.0.0.1", port)) == 0


def server_threads(pid):
    """The ids of the program's threads named "read-only-http-api" (cut to 15 bytes by the kernel)."""
    found = []
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as comm:
                if comm.read().strip() == "read-only-http-":
                    found.append(tid)
        except FileNotFoundError:
            pass
    return found


class Run:
    """The program over a home whose "read-api.json" is `file_text` (none: no file), signed in as the admin."""

    def __init__(self, file_text):
        self.home = tempfile.mkdtemp(prefix="kestrane-read-api-program-")
        self.folder = os.path.join(self.home, "DATA", "com.qvx.halvane")
        self.file = os.path.join(self.folder, "read-api.json")
        os.makedirs(self.folder)
        if file_text is not None:
            with open(self.file, "w") as out:
                out.write(file_text)
        self.program = HeadlessProgram(sys.argv[1], PASSWORD, "", home=self.home, read_api_off=False)
        self.page = self.program.open_page()
        self.token = self.login("admin", PASSWORD)

    def login(self, username, password):
        return self.page.invoke("login_user", {"input": {"username": username, "password": password}})["ok"][
            "session_token"]

    def call(self, name, token=None, **args):
        return self.page.invoke(name, {"sessionToken": token or self.token, **args})

    def status(self, token=None):
        answer = self.call("get_read_api_status", token)
        assert "ok" in answer, answer
        return answer["ok"]

    def save(self, input_value, token=None):
        return self.call("save_read_api_settings", token, input=input_value)

    def invoke_raw(self, name, args_text):
        """The answer of `name` whose arguments are the JSON text `args_text` as written (a repeated key stays)."""
        page = self.page
        body = ('{"name": %s, "args": %s, "document": %s}' % (json.dumps(name), args_text, json.dumps(page.document)))
        connection = http.client.HTTPConnection("127.0.0.1", page.port, timeout=DEADLINE)
        try:
            connection.request("POST", "/invoke", body=body.encode(),
                               headers={"Host": page.host, "Origin": f"http://{page.host}", "Cookie": page.cookie,
                                        "X-Kestrane-Page-Key": page.key, "Content-Type": "application/json"})
            response = connection.getresponse()
            answer = response.read()
        finally:
            connection.close()
        assert response.status == 200, (response.status, answer)
        return json.loads(answer)

    def file_bytes(self):
        with open(self.file, "rb") as settings_file:
            return settings_file.read()

    def stderr(self):
        with open(self.program.stderr_path) as errors:
            return errors.read()

    def stop(self):
        """SIGTERM; the exit status and standard error."""
        self.page.close()
        status = self.program.stop(keep_home=True)
        errors = self.stderr()
        subprocess.run(["rm", "-rf", self.home], check=True)
        return status, errors


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def default_port():
    run = Run(None)
    try:
        check(curl_json("http://127.0.0.1:8080/api/v1/health", ".status") is not None, "health answers on 8080")
        status = run.status()
        check(status["settings"] == settings(), status)
        check(status["running"] is True and status["baseUrl"] == "http://127.0.0.1:8080", status)
        check(status["lastError"] is None and status["interfaceError"] is None, status)
        check({"name": "lo", "ip": "127.0.0.1"} in status["interfaces"], status)
        check(not os.path.exists(run.file), "the defaults are not written")
        check(len(server_threads(run.program.pid)) == 1, "one server thread")
    finally:
        status, errors = run.stop()
    check(status == 0, f"exit status {status}")
    check(errors == "", f"standard error: {errors!r}")
    check(not listening(8080), "no listener remains")


def broken_file():
    run = Run("{ not json")
    try:
        lines = run.stderr().splitlines()
        check(len(lines) == 1 and lines[0].startswith("Read API auto-start failed: Invalid Read API settings: "),
              lines)
        status = run.status()
        check(status["running"] is False and status["settings"] == settings(), status)
        check(status["lastError"].startswith("Invalid Read API settings: "), status)
        check(run.call("set_read_api_display_unit", unit="Nm") == {"error": UNAVAILABLE}, "set before a save")
        port = free_port()
        saved = run.save(settings(port=port))
        check(saved["ok"]["running"] is True and saved["ok"]["lastError"] is None, saved)
        check(run.call("set_read_api_display_unit", unit="Nm") == {"ok": None}, "set after the save")
        check(curl_json(f"http://127.0.0.1:{port}/api/v1/health") is not None, "the saved port answers")
    finally:
        run.stop()


def taken_port():
    taken = free_port()
    holder = socket.socket()
    holder.bind(("127.0.0.1", taken))
    holder.listen(1)
    run = Run(json.dumps(settings(port=taken)))
    try:
        lines = run.stderr().splitlines()
        check(len(lines) == 1 and lines[0].startswith("Read API auto-start failed: Read API listener failed: "), lines)
        status = run.status()
        check(status["running"] is False and status["lastError"].startswith("Read API listener failed: "), status)
        other = free_port()
        saved = run.save(settings(port=other))["ok"]
        check(saved["running"] is True and saved["lastError"] is None, saved)
        check(saved["baseUrl"] == f"http://127.0.0.1:{other}", saved)
        check(curl_json(f"http://127.0.0.1:{other}/api/v1/health") is not None, "the new port answers")
    finally:
        run.stop()
        holder.close()


def saves_and_units():
    port = free_port()
    run = Run(json.dumps(settings(port=port)))
    try:
        check(run.stderr() == "", run.stderr())
        threads = server_threads(run.program.pid)
        check(len(threads) == 1, threads)

        # The same address and port: the same server thread.
        same = run.save(settings(port=port))["ok"]
        check(same["running"] is True and same["lastError"] is None, same)
        check(server_threads(run.program.pid) == threads, "the server kept its thread")

        # Refusals: nothing written, the server untouched. Repeated and unknown keys are refused as arguments.
        before = run.file_bytes()
        for refused in (settings(bind="8.8.8.8", port=port), settings(port=0), settings(port=port, unit="kN")):
            check(run.save(refused) == {"error": UNAVAILABLE}, refused)
        for wrong in ({"enabled": True, "bindIp": "127.0.0.1", "port": port},
                      {**settings(port=port), "extra": 1}):
            answer = run.save(wrong)
            check(isinstance(answer.get("error"), str) and "input" in answer["error"], answer)
        repeated = run.invoke_raw("save_read_api_settings", '{"sessionToken": %s, "input": {"enabled": false, '
                                  '"bindIp": "127.0.0.1", "port": %d, "unit": "Nm", "port": %d}}'
                                  % (json.dumps(run.token), port, port))
        check(isinstance(repeated.get("error"), str) and "input" in repeated["error"], repeated)
        check(run.file_bytes() == before, "the file is as it was")
        check(server_threads(run.program.pid) == threads, "the server is as it was")

        # The display unit: "n.m" is the stored unit and writes nothing; "lbf-ft" rewrites the file.
        stat_before = os.stat(run.file)
        check(run.call("set_read_api_display_unit", unit="n.m") == {"ok": None}, "n.m")
        check(os.stat(run.file).st_ino == stat_before.st_ino and run.file_bytes() == before, "no rewrite")
        check(run.call("set_read_api_display_unit", unit="lbf-ft") == {"ok": None}, "lbf-ft")
        with open(run.file) as settings_file:
            check(json.load(settings_file)["unit"] == "Lbf-ft", "the file holds the new unit")
        check(curl_json(f"http://127.0.0.1:{port}/api/v1/torque", ".unit") == "Lbf-ft", "the torque answer's unit")
        check(run.call("set_read_api_display_unit", unit="kN") == {"error": UNAVAILABLE}, "kN")
        check(run.status()["settings"]["unit"] == "Lbf-ft", "the stored unit")

        # A line operator reads the status and may not save.
        saved_user = run.call("save_user", input={"id": None, "username": "line-operator",
                                                  "display_name": "line-operator", "permission": "[C]",
                                                  "password": "Line-Operator-Pw-1"}, capabilityOverrides={})
        check("ok" in saved_user, saved_user)
        operator = run.login("line-operator", "Line-Operator-Pw-1")
        check(run.status(operator)["running"] is True, "the operator reads the status")
        check(run.save(settings(enabled=False, port=port), operator) == {"error": FORBIDDEN}, "forbidden")
        check(listening(port), "still listening")

        # Disabled: the server stops.
        off = run.save(settings(enabled=False, port=port))["ok"]
        check(off["running"] is False and off["baseUrl"] is None and off["lastError"] is None, off)
        check(server_threads(run.program.pid) == [] and not listening(port), "stopped")
        again = free_port()
        check(run.save(settings(port=again))["ok"]["running"] is True, "started again")
    finally:
        status, errors = run.stop()
    # Refused calls are logged; the shutdown writes nothing.
    check(status == 0 and "shutdown failed" not in errors, (status, errors))
    check(not listening(again), "no listener remains after the exit")


def main():
    if sys.argv[2] == "default":
        default_port()
    else:
        for case in (broken_file, taken_port, saves_and_units):
            print(f"case {case.__name__}", flush=True)
            case()
    print("PASS")


if __name__ == "__main__":
    signal.signal(signal.SIGALRM, lambda *_: sys.exit("FAIL: out of time"))
    signal.alarm(int(DEADLINE * 4))
    main()

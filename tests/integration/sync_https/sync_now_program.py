"""`sync_now` inside the real headless program, over the page bridge, against the scripted HTTPS sink
(https_sink.py): targets saved with `save_sync_target`, outbox rows planted and read back with Python's sqlite3 on the
program's own file, the program started with SSL_CERT_FILE set to the sink's CA and without a session bus (the data
key lives in the key file beside the database, read here to decrypt stored endpoints with python3-cryptography).

    sync_now_program.py <kestrane> <case>     one of the cases below, or "all"
"""
import base64
import json
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import uuid

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from headless_program import DEADLINE, HeadlessProgram  # noqa: E402

PASSWORD = "Sync-Now-Program-Admin-1"
TOKEN_SECRET = "Tok-Qx7-sync-now-never-elsewhere"
MYSQL_NOT_CONFIGURED = "MySQL connection is not configured in this build"
MSSQL_NOT_CONFIGURED = "MS SQL connection is not configured in this build"
PLAIN_ENDPOINT = "同步設定需要改為 HTTPS API。"
RESULT_KEYS = ["target_kind", "pushed_count", "failed_count", "last_error"]


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def wait_for(condition, what, limit=DEADLINE):
    deadline = time.monotonic() + limit
    while not condition():
        check(time.monotonic() < deadline, f"timed out waiting for {what}")
        time.sleep(0.02)


def unseal(key, stored):
    check(stored.startswith("enc:v1:"), f"not encrypted: {stored[:12]!r}")
    nonce, sealed = stored[len("enc:v1:"):].split(":", 1)
    return AESGCM(key).decrypt(base64.b64decode(nonce, validate=True), base64.b64decode(sealed, validate=True),
                               None).decode()


class Sink:
    """https_sink.py in a temporary folder; ends when this process closes its stdin."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="kestrane-sync-now-sink-")
        self.child = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "https_sink.py"), self.dir],
                                      stdin=subprocess.PIPE)
        ready = os.path.join(self.dir, "ready.json")
        wait_for(lambda: os.path.exists(ready) or self.child.poll() is not None, "the sink")
        check(self.child.poll() is None, "the sink ended before it was ready")
        with open(ready) as text:
            self.ports = json.load(text)
        self.ca_file = self.ports["ca_file"]

    def url(self, path="/sync"):
        return f"https://127.0.0.1:{self.ports['main']}{path}"

    def script(self, steps):
        temporary = os.path.join(self.dir, "script.json.tmp")
        with open(temporary, "w") as out:
            json.dump(steps, out)
        os.rename(temporary, os.path.join(self.dir, "script.json"))

    def reset(self):
        try:
            os.remove(os.path.join(self.dir, "records.jsonl"))
        except FileNotFoundError:
            pass
        self.script([])

    def requests(self):
        try:
            with open(os.path.join(self.dir, "records.jsonl"), encoding="utf-8") as lines:
                entries = [json.loads(line) for line in lines if line.strip()]
        except FileNotFoundError:
            return []
        return [entry for entry in entries if "method" in entry]

    def stop(self):
        self.child.stdin.close()
        self.child.wait(DEADLINE)


class Run:
    """The program in a fresh home, signed in as the administrator, with a second connection on its file."""

    def __init__(self, sink):
        self.sink = sink
        self.program = HeadlessProgram(sys.argv[1], PASSWORD, "kestrane-sync-now-program-")
        self.folder = os.path.dirname(self.program.database)
        self.page = self.program.open_page()
        self.token = self.page.invoke("login_user", {"input": {"username": "admin", "password": PASSWORD}})["ok"][
            "session_token"]
        self.db = sqlite3.connect(self.program.database, timeout=DEADLINE, isolation_level=None)

    def call(self, name, **args):
        return self.page.invoke(name, {"sessionToken": self.token, **args})

    def sync_now(self, kind):
        return self.call("sync_now", targetKind=kind)

    def save_target(self, kind, url=None, enabled=True, token=TOKEN_SECRET):
        saved = self.call("save_sync_target", input={"target_kind": kind, "api_url": url or self.sink.url(),
                                                     "enabled": enabled, "bearer_token": token,
                                                     "clear_bearer_token": False})
        check("ok" in saved, saved)

    def data_key(self):
        with open(os.path.join(self.folder, "sync-target-data-key")) as key_file:
            return base64.b64decode(key_file.read(), validate=True)

    def plant_event(self, kind, entity_type="torque_test_record"):
        """One due outbox row for `kind` with an object payload; gives its id."""
        row_id, entity_id = str(uuid.uuid4()), str(uuid.uuid4())
        self.db.execute("INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, "
                        "target_kind, created_at_utc) VALUES (?, ?, ?, 'create', ?, 'pending', ?, "
                        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
                        (row_id, entity_type, entity_id, json.dumps({"id": entity_id, "torque": 12.5}), kind))
        return row_id

    def states(self, kind):
        """{row id: (sync_state, attempt_count, last_error)} of the kind's outbox rows."""
        return {row[0]: row[1:] for row in self.db.execute(
            "SELECT id, sync_state, attempt_count, last_error FROM sync_outbox WHERE target_kind = ?", (kind,))}

    def stderr(self):
        with open(self.program.stderr_path, errors="replace") as errors:
            return errors.read()

    def database_bytes(self):
        """The database file with its journal files, as stored."""
        data = b""
        for suffix in ("", "-wal", "-journal"):
            path = self.program.database + suffix
            if os.path.exists(path):
                with open(path, "rb") as stored:
                    data += stored.read()
        return data

    def stop(self):
        """Ends the program; gives its exit status, its standard error and the stored database bytes."""
        self.db.close()
        self.page.close()
        status = self.program.stop(keep_home=True)
        stderr_text, data = self.stderr(), self.database_bytes()
        self.program.stop()  # removes the home
        return status, stderr_text, data


def ok(answer, what):
    check("ok" in answer, f"{what}: {answer}")
    check(list(answer["ok"]) == RESULT_KEYS, f"{what}: key order {list(answer['ok'])}")
    return answer["ok"]


def refusals_and_targets(sink):
    """Kinds refused before any lock, kinds without a target, and a legacy plain endpoint converted and reported."""
    run = Run(sink)
    try:
        sink.reset()
        for kind in ("MySQL", "MSSQL", "", " mysql", "postgres"):
            check(run.sync_now(kind) == {"error": {"code": "sync_settings_invalid",
                                                   "message": f"不支援的同步目標類型：{kind}。", "retryable": False}},
                  f"kind {kind!r}")
        check(run.call("sync_now") == {"error": "invalid args `targetKind` for command `sync_now`: command sync_now "
                                                "missing required key targetKind"}, "missing kind")

        # No target at all, then only a disabled one: the kind is not configured.
        for label in ("no target", "disabled target"):
            for kind, text in (("mysql", MYSQL_NOT_CONFIGURED), ("mssql", MSSQL_NOT_CONFIGURED)):
                answer = ok(run.sync_now(kind), f"{label} {kind}")
                check(answer == {"target_kind": kind, "pushed_count": 0, "failed_count": 1, "last_error": text},
                      f"{label} {kind}: {answer}")
            run.save_target("mysql", enabled=False, token=None)
            run.save_target("mssql", enabled=False, token=None)

        # Older plain endpoints: the enabled newest mysql one is not a configuration; an old disabled mssql one is.
        plain = {
            "plain-dsn": ("mysql", "Server=db;User=sa;Password=plain-secret", 1, "2999-01-01T00:00:00.000Z"),
            "plain-json": ("mssql", json.dumps({"version": 1, "api_url": sink.url(), "bearer_token": "x"}), 0,
                           "2000-01-01T00:00:00.000Z"),
        }
        for target_id, (kind, endpoint, enabled, created) in plain.items():
            run.db.execute("INSERT INTO sync_targets (id, name, adapter_type, endpoint, enabled, created_at_utc) "
                           "VALUES (?, 'planted', ?, ?, ?, ?)", (target_id, kind, endpoint, enabled, created))
        event = run.plant_event("mysql")
        answer = ok(run.sync_now("mysql"), "plain endpoint")
        check(answer == {"target_kind": "mysql", "pushed_count": 0, "failed_count": 1, "last_error": PLAIN_ENDPOINT},
              f"plain endpoint: {answer}")
        key = run.data_key()
        for target_id, (kind, endpoint, _, _) in plain.items():
            stored = run.db.execute("SELECT endpoint FROM sync_targets WHERE id = ?", (target_id,)).fetchone()[0]
            check(unseal(key, stored) == endpoint, f"{target_id}: stored {stored[:16]!r}")
        check(run.db.execute("SELECT count(*) FROM sync_targets WHERE endpoint NOT LIKE 'enc:v1:%'").fetchone()[0]
              == 0, "a plain endpoint is left")
        check(run.states("mysql") == {event: ("pending", 0, None)}, f"event after a plain endpoint: {run.states('mysql')}")
        check(sink.requests() == [], f"requests sent: {sink.requests()}")
        # Saving the target again gives a usable configuration; the event goes out.
        run.save_target("mysql")
        answer = ok(run.sync_now("mysql"), "after the save")
        check(answer == {"target_kind": "mysql", "pushed_count": 1, "failed_count": 0, "last_error": None}, answer)
        check(run.states("mysql")[event][0] == "synced", f"event after the save: {run.states('mysql')}")
    finally:
        run.stop()


def delivery_and_retry(sink):
    """A run delivers the kind's rows, and only the kind's; a rejected event comes back with retry_attention_sync and
    the next run delivers it; the bearer token is seen only in the authorization field."""
    run = Run(sink)
    try:
        sink.reset()
        run.save_target("mysql")
        run.save_target("mssql")
        events = [run.plant_event("mysql", entity_type) for entity_type in
                  ("torque_test_record", "static_torque_record", "torque_angle_record")]
        other = run.plant_event("mssql")
        rejected = events[1]
        sink.script([{"results": {"events": {rejected: {"status": "rejected", "retryable": False,
                                                        "message": "bad torque row"}}}}])
        answer = ok(run.sync_now("mysql"), "first run")
        check(answer == {"target_kind": "mysql", "pushed_count": 2, "failed_count": 1, "last_error": "bad torque row"},
              f"first run: {answer}")
        states = run.states("mysql")
        check({row: states[row][0] for row in events} ==
              {events[0]: "synced", rejected: "attention", events[2]: "synced"}, f"after the first run: {states}")
        check(states[rejected][2] == "bad torque row", states[rejected])
        check(run.states("mssql")[other][0] == "pending", "the other kind's row was touched")
        requests = sink.requests()
        check(len(requests) == 1 and requests[0]["method"] == "POST" and requests[0]["path"] == "/sync", requests)
        check(sorted(e["event_id"] for e in json.loads(requests[0]["body"])["events"]) == sorted(events),
              requests[0]["body"])

        # Nothing due: a run sends nothing and answers zeros.
        answer = ok(run.sync_now("mysql"), "nothing due")
        check(answer == {"target_kind": "mysql", "pushed_count": 0, "failed_count": 0, "last_error": None}, answer)
        check(len(sink.requests()) == 1, "a request for nothing due")

        check(run.call("retry_attention_sync", targetKind="mssql") == {"ok": 0}, "mssql has none in attention")
        check(run.call("retry_attention_sync", targetKind="mysql") == {"ok": 1}, "mysql retry")
        check(run.states("mysql")[rejected][0] == "pending", run.states("mysql"))
        answer = ok(run.sync_now("mysql"), "after the retry")
        check(answer == {"target_kind": "mysql", "pushed_count": 1, "failed_count": 0, "last_error": None}, answer)
        check(run.states("mysql")[rejected][0] == "synced", run.states("mysql"))
        requests = sink.requests()
        check(len(requests) == 2 and [e["event_id"] for e in json.loads(requests[1]["body"])["events"]] == [rejected],
              requests[-1])

        # A whole batch refused (401): its rows in attention with the run's text, which never holds the token.
        sink.script([{"status": 401, "body": TOKEN_SECRET}])
        answer = ok(run.sync_now("mssql"), "refused batch")
        check(answer["pushed_count"] == 0 and answer["failed_count"] == 1 and answer["last_error"], answer)
        check(run.states("mssql")[other][0] == "attention", run.states("mssql"))

        # The token: in every request's authorization field and nowhere else.
        for request in sink.requests():
            fields = [line for line in request["headers"] if TOKEN_SECRET in line]
            check(fields == [f"authorization: Bearer {TOKEN_SECRET}"], request["headers"])
            check(TOKEN_SECRET not in request["body"] and TOKEN_SECRET not in request["path"], "token in a request")
        check(all(TOKEN_SECRET not in (state[2] or "") for kind in ("mysql", "mssql")
                  for state in run.states(kind).values()), "token in a last_error")
        check(TOKEN_SECRET not in json.dumps(answer), "token in an answer")
    finally:
        status, stderr_text, data = run.stop()
    check(TOKEN_SECRET not in stderr_text, "token on standard error")
    check(len(data) > 0 and TOKEN_SECRET.encode() not in data, "token in the database bytes")
    check(status == 0, f"exit status {status}")


def runs_one_after_the_other(sink):
    """A run of each kind started together: the second reaches the sink only after the first has answered, and
    while the sink holds the first run's request, other commands that take the database are answered."""
    run = Run(sink)
    try:
        sink.reset()
        run.save_target("mysql", url=sink.url("/mysql"))
        run.save_target("mssql", url=sink.url("/mssql"))
        mysql_event, mssql_event = run.plant_event("mysql"), run.plant_event("mssql")
        release = os.path.join(sink.dir, "release-first")
        sink.script([{"results": {}, "hold": release}])
        answers, finished = {}, []

        def sync(kind):
            answers[kind] = run.sync_now(kind)
            finished.append(kind)

        first = threading.Thread(target=sync, args=("mysql",))
        second = threading.Thread(target=sync, args=("mssql",))
        first.start()
        second.start()
        wait_for(lambda: len(sink.requests()) >= 1, "the first request")
        held = sink.requests()[0]["path"]
        time.sleep(1.0)
        check(len(sink.requests()) == 1, f"a second run reached the sink while the first was held: {sink.requests()}")
        check(finished == [], f"answered while the sink held: {finished}")

        # Under the held exchange the database is free: the status, the retry and a target load answer.
        status = run.call("get_sync_status")
        check("ok" in status, status)
        check(run.call("retry_attention_sync", targetKind="mysql") == {"ok": 0}, "retry under a held exchange")
        check(run.call("load_sync_target", targetKind="mssql").get("ok", {}).get("enabled") is True, "load")
        events = {"mysql": mysql_event, "mssql": mssql_event}
        held_kind = held.strip("/")
        waiting_kind = "mssql" if held_kind == "mysql" else "mysql"
        check(run.states(held_kind)[events[held_kind]][0] == "in_progress", run.states(held_kind))
        check(run.states(waiting_kind)[events[waiting_kind]][:2] == ("pending", 0), run.states(waiting_kind))
        check(finished == [] and len(sink.requests()) == 1, "the held run moved on")

        with open(release, "w"):
            pass
        first.join(DEADLINE)
        second.join(DEADLINE)
        check(not first.is_alive() and not second.is_alive(), "a run did not answer")
        order = [request["path"] for request in sink.requests()]
        check(order == [f"/{held_kind}", f"/{waiting_kind}"], f"request order {order}")
        check(sorted(finished) == ["mssql", "mysql"], f"answers {finished}")
        for kind, event in events.items():
            check(answers[kind] == {"ok": {"target_kind": kind, "pushed_count": 1, "failed_count": 0,
                                           "last_error": None}}, f"{kind}: {answers[kind]}")
            check(run.states(kind)[event][0] == "synced", run.states(kind))
    finally:
        run.stop()


CASES = {
    "refusals_and_targets": refusals_and_targets,
    "delivery_and_retry": delivery_and_retry,
    "runs_one_after_the_other": runs_one_after_the_other,
}


def main():
    os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)  # the key file, never the caller's keyring
    for name in ("HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy", "HTTP_PROXY",
                 "http_proxy"):
        os.environ.pop(name, None)
    sink = Sink()
    os.environ["SSL_CERT_FILE"] = sink.ca_file
    try:
        chosen = CASES if sys.argv[2] == "all" else {sys.argv[2]: CASES[sys.argv[2]]}
        for name, case in chosen.items():
            print(f"case {name}", flush=True)
            case(sink)
    finally:
        sink.stop()
    print("PASS")


if __name__ == "__main__":
    signal.signal(signal.SIGALRM, lambda *_: sys.exit("FAIL: out of time"))
    signal.alarm(int(DEADLINE * 4))
    main()

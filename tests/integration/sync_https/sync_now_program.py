"""`sync_now` inside the real headless program, over the page bridge, against the scripted HTTPS sink
(https_sink.py): targets saved with `save_sync_target`, outbox rows planted and read back with Python's sqlite3 on the
program's own file, the program started with SSL_CERT_FILE set to the sink's CA and without a session bus (the data
key lives in the key file beside the database, read here to decrypt stored endpoints with python3-cryptography).

    sync_now_program.py <kestrane> <case> [<rf-sim>]     one of the cases below, or "all"

The case "capture_reaches_the_sink" stores its records through real captures instead: tools/rf-sim (the third
argument) is the receiver on a pseudo-terminal, driven as tests/integration/open_protocol_server drives it.
"""
import base64
import json
import shutil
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
from headless_program import DEADLINE, HeadlessProgram, wait_for  # noqa: E402

from batch_work_program import Simulator, pair_sensor, recipe, start_batch_work, tighten  # noqa: E402

PASSWORD = "Sync-Now-Program-Admin-1"
TOKEN_SECRET = "Tok-Qx7-sync-now-never-elsewhere"
MYSQL_NOT_CONFIGURED = "MySQL connection is not configured in this build"
MSSQL_NOT_CONFIGURED = "MS SQL connection is not configured in this build"
PLAIN_ENDPOINT = "同步設定需要改為 HTTPS API。"
RESULT_KEYS = ["target_kind", "pushed_count", "failed_count", "last_error"]
UNAVAILABLE = {"code": "sync_unavailable", "message": "資料同步服務暫時無法使用。", "retryable": True}


def check(condition, message):
    if not condition:
        raise AssertionError(message)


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


def canonical(payload_json):
    """A stored payload as the wire carries it: keys sorted at every depth, compact, number tokens as stored."""
    return json.dumps(json.loads(payload_json), sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def check_bodies(run, sink):
    """The recorded bodies against the outbox, by the independent checker beside this file; gives its event counts."""
    checked = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "canonical_body.py"), run.program.database,
                              os.path.join(sink.dir, "records.jsonl")], capture_output=True, text=True)
    check(checked.returncode == 0, f"bodies against the outbox: {checked.stderr}")
    return json.loads(checked.stdout)


def capture_reaches_the_sink(sink):
    """A batch step's tightening from the simulated tool, stored by the program, reaches the sink as its outbox
    row's event with the stored payload; while the sink holds that request the next tightening is stored and the
    status is answered, and that later record waits for the next run."""
    check(len(sys.argv) > 3, "capture_reaches_the_sink needs the path of rf-sim as the third argument")
    folder = tempfile.mkdtemp(prefix="kestrane-sync-now-rf-")
    sim = Simulator(sys.argv[3], folder)
    os.environ["KESTRANE_TEST_SERIAL_PORTS"] = f"{sim.link}=usb:0403:6015"
    run = None
    try:
        run = Run(sink)
        sink.reset()

        def call(name, args=None):
            answer = run.call(name, **(args or {}))
            check("ok" in answer, f"{name}: {answer}")
            return answer["ok"]

        # The target first: new events are queued for the enabled kinds.
        run.save_target("mysql")
        sensor_id, _ = pair_sensor(call, run.program.database, sim.link)
        saved = call("save_batch_operation_recipe", {"input": recipe(sensor_id)})
        combination_id, step_id = saved["combination"]["id"], saved["steps"][0]["id"]
        events = start_batch_work(sim, run.page, call, combination_id)
        tighten(sim, events, call, step_id, 1)

        def record_rows():
            return run.db.execute(
                "SELECT o.id, o.payload_json, o.sync_state, o.target_kind FROM sync_outbox o "
                "JOIN batch_operation_records r ON r.id = o.entity_id "
                "WHERE o.entity_type = 'batch_operation_record' ORDER BY r.local_sequence").fetchall()

        [(first_event, first_payload, state, kind)] = record_rows()
        check((state, kind) == ("pending", "mysql"), (state, kind))
        due = [row[0] for row in run.db.execute(
            "SELECT id FROM sync_outbox WHERE target_kind = 'mysql' AND sync_state = 'pending'")]
        check(first_event in due, due)

        release = os.path.join(sink.dir, "release-capture")
        sink.script([{"results": {}, "hold": release}])
        answers = []
        syncing = threading.Thread(target=lambda: answers.append(run.sync_now("mysql")))
        syncing.start()
        try:
            wait_for(lambda: len(sink.requests()) >= 1, "the held request")
            sent = json.loads(sink.requests()[0]["body"])["events"]
            check(sorted(e["event_id"] for e in sent) == sorted(due), f"sent {sent}, due {due}")
            check({run.states("mysql")[row][0] for row in due} == {"in_progress"}, run.states("mysql"))

            # Under the held exchange: the next tightening is stored and the status counts it.
            tighten(sim, events, call, step_id, 2)
            rows = record_rows()
            check(len(rows) == 2 and rows[0][0] == first_event and rows[1][2] == "pending", rows)
            second_event, second_payload = rows[1][0], rows[1][1]
            status = call("get_sync_status")
            waiting = run.db.execute("SELECT count(*) FROM sync_outbox "
                                     "WHERE sync_state IN ('pending', 'in_progress')").fetchone()[0]
            check(status["pending_outbox_count"] == waiting == len(due) + 1, f"status {status}, waiting {waiting}")
            check(answers == [] and len(sink.requests()) == 1, "the run moved on before the release")
        finally:
            with open(release, "w"):
                pass
            syncing.join(DEADLINE)
        check(not syncing.is_alive(), "the run did not answer")
        answer = ok(answers[0], "the held run")
        check(answer == {"target_kind": "mysql", "pushed_count": len(due), "failed_count": 0, "last_error": None},
              answer)

        # The record's event as sent: its payload is the stored text, sorted and compact, byte for byte.
        body = sink.requests()[0]["body"]
        [event] = [e for e in json.loads(body)["events"] if e["event_id"] == first_event]
        check(event["aggregate_type"] == "batch_operation_record", event)
        check(canonical(first_payload) == first_payload, f"stored payload not canonical: {first_payload}")
        check(f'"event_id":"{first_event}","aggregate_type":"batch_operation_record","payload":{first_payload}}}'
              in body, f"the record's payload differs on the wire: {body[:600]}")
        states = run.states("mysql")
        check(all(states[row][0] == "synced" for row in due), states)
        check(states[second_event][:2] == ("pending", 0), f"the later record: {states[second_event]}")

        # The next run takes the later record alone.
        answer = ok(run.sync_now("mysql"), "the next run")
        check(answer == {"target_kind": "mysql", "pushed_count": 1, "failed_count": 0, "last_error": None}, answer)
        check(run.states("mysql")[second_event][0] == "synced", run.states("mysql"))
        check([e["event_id"] for e in json.loads(sink.requests()[1]["body"])["events"]] == [second_event],
              sink.requests()[1]["body"][:300])
        check(f'"payload":{second_payload}}}' in sink.requests()[1]["body"], "the later record's payload")
        check(check_bodies(run, sink) == [len(due), 1], "event counts")
    finally:
        if run is not None:
            run.stop()
        sim.stop()
        os.environ.pop("KESTRANE_TEST_SERIAL_PORTS", None)
        shutil.rmtree(folder, ignore_errors=True)


def key_store_failure(sink):
    """A data key that cannot be read (the store exists but is unusable, or the marker names a store that cannot
    be reached): `sync_now` is unavailable, sends nothing, converts nothing and leaves the outbox and the key store
    as they were; once the key is back the same program delivers."""
    run = Run(sink)
    try:
        sink.reset()
        run.save_target("mysql")
        events = [run.plant_event("mysql") for _ in range(2)]
        run.db.execute("INSERT INTO sync_targets (id, name, adapter_type, endpoint, enabled, created_at_utc) "
                       "VALUES ('plain', 'planted', 'mssql', 'Server=db;Password=plain', 0, "
                       "'2000-01-01T00:00:00.000Z')")
        key_file = os.path.join(run.folder, "sync-target-data-key")
        marker = os.path.join(run.folder, "sync-key-store")
        with open(key_file, "rb") as stored:
            good = stored.read()
        with open(marker, "rb") as stored:
            good_marker = stored.read()

        def write(path, content, mode=0o600):
            if os.path.isdir(path) and not os.path.islink(path):
                os.rmdir(path)
            elif os.path.lexists(path):
                os.unlink(path)
            descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)
            os.write(descriptor, content)
            os.close(descriptor)
            os.chmod(path, mode)

        def folder_in_place():
            os.unlink(key_file)
            os.mkdir(key_file, 0o700)

        def snapshot():
            def one(path):
                info = os.lstat(path)
                content = sorted(os.listdir(path)) if os.path.isdir(path) else open(path, "rb").read()
                return info.st_mode, info.st_ino, content
            outbox = run.db.execute("SELECT * FROM sync_outbox ORDER BY id").fetchall()
            targets = run.db.execute("SELECT * FROM sync_targets ORDER BY id").fetchall()
            return one(key_file), one(marker), outbox, targets

        for name, prepare in (
                ("43 characters", lambda: write(key_file, good[:43])),
                ("not base64", lambda: write(key_file, b"!" * 44)),
                ("24 bytes", lambda: write(key_file, base64.b64encode(os.urandom(24)))),
                ("empty", lambda: write(key_file, b"")),
                ("group-readable", lambda: write(key_file, good, 0o644)),
                ("a folder", folder_in_place),
                ("the Secret Service named, no bus", lambda: write(marker, b"secret-service\n")),
        ):
            prepare()
            before = snapshot()
            answer = run.sync_now("mysql")
            check(answer == {"error": UNAVAILABLE}, f"{name}: {answer}")
            check(snapshot() == before, f"{name}: something changed")
            check(sink.requests() == [], f"{name}: sent {sink.requests()}")
            write(key_file, good)
            write(marker, good_marker)

        check(run.states("mysql") == {event: ("pending", 0, None) for event in events}, run.states("mysql"))
        answer = ok(run.sync_now("mysql"), "the key back")
        check(answer == {"target_kind": "mysql", "pushed_count": 2, "failed_count": 0, "last_error": None}, answer)
        check({state[0] for state in run.states("mysql").values()} == {"synced"}, run.states("mysql"))
        stored = run.db.execute("SELECT endpoint FROM sync_targets WHERE id = 'plain'").fetchone()[0]
        check(unseal(run.data_key(), stored) == "Server=db;Password=plain", "the plain endpoint converted at last")
    finally:
        run.stop()


CASES = {
    "refusals_and_targets": refusals_and_targets,
    "delivery_and_retry": delivery_and_retry,
    "runs_one_after_the_other": runs_one_after_the_other,
    "key_store_failure": key_store_failure,
    "capture_reaches_the_sink": capture_reaches_the_sink,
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

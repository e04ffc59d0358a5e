"""The outbox commands inside the real headless program, over the page bridge: `get_sync_status` and
`retry_attention_sync`, with the outbox rows planted and read back through Python's sqlite3 on the program's own
database file while the program runs.

    sync_status_program.py <kestrane>
"""
import datetime
import os
import signal
import sqlite3
import sys
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from headless_program import DEADLINE, HeadlessProgram  # noqa: E402

PASSWORD = "Sync-Status-Program-Admin-1"
UNAVAILABLE = {"code": "sync_unavailable", "message": "資料同步服務暫時無法使用。", "retryable": True}
FORBIDDEN = {"code": "forbidden", "message": "目前使用者權限不足。", "retryable": False}
STATUS_KEYS = ["pending_outbox_count", "attention_outbox_count", "mysql_sync_planned", "mssql_adapter_planned"]
# Every column of an outbox row, in a fixed order, for comparing rows before and after.
COLUMNS = ("id, entity_type, entity_id, operation, payload_json, status, source_node_id, target_kind, sync_state, "
           "attempt_count, last_error, next_retry_at_utc, updated_at_utc, claim_generation, lease_expires_at_utc, "
           "created_at_utc")


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def unsupported(kind):
    return {"code": "sync_settings_invalid", "message": f"不支援的同步目標類型：{kind}。", "retryable": False}


class Run:
    """The program over a fresh home, signed in as the administrator, with a second connection on its file."""

    def __init__(self):
        self.program = HeadlessProgram(sys.argv[1], PASSWORD, "kestrane-sync-status-program-")
        self.page = self.program.open_page()
        self.token = self.login("admin", PASSWORD)
        self.db = sqlite3.connect(self.program.database, timeout=DEADLINE, isolation_level=None)
        self.serial = 0

    def login(self, username, password):
        answer = self.page.invoke("login_user", {"input": {"username": username, "password": password}})
        check("ok" in answer, answer)
        return answer["ok"]["session_token"]

    def add_user(self, username, permission, overrides):
        password = f"{username}-Pw-1"
        saved = self.call("save_user", input={"id": None, "username": username, "display_name": username,
                                              "permission": permission, "password": password},
                          capabilityOverrides=overrides)
        check("ok" in saved, saved)
        return self.login(username, password)

    def call(self, name, token=None, **args):
        return self.page.invoke(name, {"sessionToken": self.token if token is None else token, **args})

    def status(self, token=None):
        answer = self.call("get_sync_status", token)
        check("ok" in answer, answer)
        return answer["ok"]

    def retry(self, kind, token=None):
        return self.call("retry_attention_sync", token, targetKind=kind)

    def plant(self, target_kind, sync_state, *, entity_id=None, attempts=0, generation=0, last_error=None,
              next_retry=None, lease=None, updated=None, operation="create"):
        """One outbox row as a run would have left it; gives its id."""
        self.serial += 1
        row_id = str(uuid.uuid4())
        self.db.execute(
            "INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, source_node_id, "
            "target_kind, sync_state, attempt_count, last_error, next_retry_at_utc, updated_at_utc, claim_generation, "
            "lease_expires_at_utc, created_at_utc) VALUES (?, 'torque_test_record', ?, ?, ?, ?, 'local-node', ?, ?, "
            "?, ?, ?, ?, ?, ?, ?)",
            (row_id, entity_id or str(uuid.uuid4()), operation, '{"n":%d}' % self.serial, sync_state, target_kind,
             sync_state, attempts, last_error, next_retry, updated, generation, lease,
             "2026-01-01T00:00:%02d.000Z" % (self.serial % 60)))
        return row_id

    def rows(self):
        """Every outbox row by id, each as a dict of its columns."""
        names = [name.strip() for name in COLUMNS.split(",")]
        return {row[0]: dict(zip(names, row)) for row in self.db.execute(f"SELECT {COLUMNS} FROM sync_outbox")}

    def clear(self):
        self.db.execute("DELETE FROM sync_outbox")

    def stop(self):
        self.db.close()
        self.page.close()
        status = self.program.stop(keep_home=True)
        with open(self.program.stderr_path) as errors:
            text = errors.read()
        self.program.stop()  # removes the home
        return status, text


def status_cases(run):
    """The counts over planted rows: each case starts from an empty outbox."""
    lease_gone = "2020-01-01T00:00:00.000Z"
    shared = str(uuid.uuid4())
    cases = [
        # name, rows (kind, state, extra), pending, attention
        ("empty outbox", [], 0, 0),
        ("one record queued for both kinds counts twice",
         [("mysql", "pending", {"entity_id": shared}), ("mssql", "pending", {"entity_id": shared})], 2, 0),
        ("a claim whose lease ran out still counts as pending",
         [("mysql", "in_progress", {"lease": lease_gone, "generation": 3})], 1, 0),
        ("synced rows count nowhere", [("mysql", "synced", {}), ("mssql", "synced", {})], 0, 0),
        ("attention rows of every kind",
         [("mysql", "attention", {"attempts": 2}), ("mssql", "attention", {}), ("mssql", "attention", {})], 0, 3),
        ("every state at once",
         [("mysql", "pending", {}), ("mssql", "in_progress", {"lease": lease_gone}), ("mysql", "synced", {}),
          ("mssql", "attention", {}), ("mysql", "pending", {"operation": "delete"})], 3, 1),
        ("a state of no meaning counts nowhere", [("mysql", "Pending", {}), ("mysql", "ATTENTION", {})], 0, 0),
    ]
    for name, rows, pending, attention in cases:
        run.clear()
        for kind, state, extra in rows:
            run.plant(kind, state, **extra)
        status = run.status()
        check(list(status) == STATUS_KEYS, f"{name}: key order {list(status)}")
        check(status == {"pending_outbox_count": pending, "attention_outbox_count": attention,
                         "mysql_sync_planned": True, "mssql_adapter_planned": True}, f"{name}: {status}")


def retry_cases(run):
    run.clear()
    old = "2026-01-02T03:04:05.678Z"
    kept = {
        "mysql pending": run.plant("mysql", "pending", attempts=1, updated=old),
        "mysql in progress": run.plant("mysql", "in_progress", attempts=2, generation=5, updated=old,
                                       lease="2020-01-01T00:00:00.000Z"),
        "mysql synced": run.plant("mysql", "synced", attempts=1, generation=1, updated=old),
    }
    mysql_attention = [run.plant("mysql", "attention", attempts=n, generation=n, last_error="HTTPS API 拒絕此事件。",
                                 next_retry="2026-01-03T00:00:00.000Z", lease="2026-01-02T03:09:05.678Z",
                                 updated=old) for n in (1, 4, 7)]
    mssql_attention = [run.plant("mssql", "attention", attempts=n, generation=2, last_error="x", updated=old)
                       for n in (3, 9)]

    before = run.rows()
    check(run.status() == {"pending_outbox_count": 2, "attention_outbox_count": 5, "mysql_sync_planned": True,
                           "mssql_adapter_planned": True}, run.status())

    # Refused kinds: exact texts only, shown as given; nothing changes.
    for kind in ("MySQL", " mysql", "mysql ", "mssql\n", "", "postgres", "ｍｙｓｑｌ"):
        check(run.retry(kind) == {"error": unsupported(kind)}, f"kind {kind!r}: {run.retry(kind)}")
    for args in ({}, {"targetKind": None}, {"targetKind": 1}, {"targetKind": ["mysql"]}):
        answer = run.page.invoke("retry_attention_sync", {"sessionToken": run.token, **args})
        check(isinstance(answer.get("error"), str) and "targetKind" in answer["error"], f"{args}: {answer}")
    check(run.rows() == before, "a refused retry changes nothing")

    # "mssql" first: its two rows move, the "mysql" rows stay exactly as they were.
    started = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(seconds=1)
    check(run.retry("mssql") == {"ok": 2}, "mssql moves its two rows")
    ended = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=1)
    after = run.rows()
    stamps = set()
    for row_id in mssql_attention:
        was, now = before[row_id], after[row_id]
        expected = dict(was, sync_state="pending", status="pending", last_error=None, next_retry_at_utc=None,
                        lease_expires_at_utc=None, claim_generation=was["claim_generation"] + 1,
                        updated_at_utc=now["updated_at_utc"])
        check(now == expected, f"mssql row after the retry: {now} (was {was})")
        stamps.add(now["updated_at_utc"])
    check(len(stamps) == 1, f"one clock reading for the whole statement: {stamps}")
    stamp = stamps.pop()
    check(len(stamp) == 24 and stamp.endswith("Z"), f"SQLite's time stamp form: {stamp!r}")
    moment = datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
    check(started <= moment <= ended, f"stamped now: {stamp}")
    for row_id, row in before.items():
        if row_id not in mssql_attention:
            check(after[row_id] == row, f"untouched by the mssql retry: {after[row_id]} (was {row})")
    check(run.status() == {"pending_outbox_count": 4, "attention_outbox_count": 3, "mysql_sync_planned": True,
                           "mssql_adapter_planned": True}, "attention drops and pending rises by two")

    # "mysql": its three attention rows; pending, in progress and synced rows stay.
    check(run.retry("mysql") == {"ok": 3}, "mysql moves its three rows")
    final = run.rows()
    for row_id in mysql_attention:
        was, now = before[row_id], final[row_id]
        check(now["sync_state"] == "pending" and now["status"] == "pending", now)
        check(now["attempt_count"] == was["attempt_count"], f"attempts unchanged: {now}")
        check(now["claim_generation"] == was["claim_generation"] + 1, f"generation one up: {now}")
        check(now["last_error"] is None and now["next_retry_at_utc"] is None and now["lease_expires_at_utc"] is None,
              now)
        check(now["payload_json"] == was["payload_json"] and now["created_at_utc"] == was["created_at_utc"], now)
    for name, row_id in kept.items():
        check(final[row_id] == before[row_id], f"{name} is untouched: {final[row_id]}")
    for row_id in mssql_attention:
        check(final[row_id] == after[row_id], "the mssql rows are not touched again")
    check(run.status() == {"pending_outbox_count": 7, "attention_outbox_count": 0, "mysql_sync_planned": True,
                           "mssql_adapter_planned": True}, run.status())

    # Nothing left in attention: 0 for both kinds, and nothing is stamped again.
    for kind in ("mysql", "mssql"):
        check(run.retry(kind) == {"ok": 0}, f"{kind} with no row in attention")
    check(run.rows() == final, "a retry with nothing in attention writes nothing")


def permission_cases(run):
    run.clear()
    attention = run.plant("mysql", "attention", attempts=1)
    before = run.rows()
    operator = run.add_user("line-operator", "[C]", {})
    engineer = run.add_user("line-engineer", "[B]", {})
    blind_admin = run.add_user("blind-admin", "[A]", {"view_system_settings": False})
    granted = run.add_user("granted-operator", "[C]", {"manage_server_settings": True})

    # Seeing the status needs view_system_settings; moving rows needs manage_server_settings.
    check(run.status(operator)["attention_outbox_count"] == 1, "an operator sees the status")
    check(run.call("get_sync_status", blind_admin) == {"error": FORBIDDEN}, "status without view_system_settings")
    for token in (operator, engineer):
        check(run.retry("mysql", token) == {"error": FORBIDDEN}, "retry without manage_server_settings")
    # The session is checked before the kind.
    check(run.retry("MySQL", operator) == {"error": FORBIDDEN}, "forbidden before the kind is read")
    for name, args in (("get_sync_status", {}), ("retry_attention_sync", {"targetKind": "mysql"})):
        answer = run.call(name, "not-a-session", **args)
        check(answer.get("error", {}).get("code") == "session_required", f"{name} with an unknown token: {answer}")
    check(run.rows() == before, "refused calls change nothing")
    check(run.retry("mysql", blind_admin) == {"ok": 1}, "managing the servers does not need the status view")
    check(run.rows()[attention]["sync_state"] == "pending", "moved by the administrator")
    run.db.execute("UPDATE sync_outbox SET sync_state = 'attention'")
    check(run.retry("mysql", granted) == {"ok": 1}, "an operator granted manage_server_settings")


def database_failure_cases(run):
    """A database failure is the sync family's unavailable answer, its text kept out of the answer and logged."""
    run.db.execute("ALTER TABLE sync_outbox RENAME TO sync_outbox_away")
    try:
        check(run.call("get_sync_status") == {"error": UNAVAILABLE}, "status over a missing table")
        check(run.retry("mysql") == {"error": UNAVAILABLE}, "retry over a missing table")
        check(run.retry("MySQL") == {"error": unsupported("MySQL")}, "the kind is checked before the database")
    finally:
        run.db.execute("ALTER TABLE sync_outbox_away RENAME TO sync_outbox")
    check(run.status()["pending_outbox_count"] >= 0, "answers again once the table is back")


def main():
    run = Run()
    try:
        for case in (status_cases, retry_cases, permission_cases, database_failure_cases):
            print(f"case {case.__name__}", flush=True)
            case(run)
    finally:
        status, errors = run.stop()
    check(status == 0, f"exit status {status}")
    check("sync_unavailable" in errors and "sync_outbox" in errors,
          f"the database failure is logged: {errors[-2000:]!r}")
    print("PASS")


if __name__ == "__main__":
    signal.signal(signal.SIGALRM, lambda *_: sys.exit("FAIL: out of time"))
    signal.alarm(int(DEADLINE * 4))
    main()

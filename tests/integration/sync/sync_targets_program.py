"""The sync targets inside the real headless program: `load_sync_target` and `save_sync_target` over the page
bridge, the rows read back with sqlite3, the stored endpoints decrypted here with python3-cryptography's AESGCM under
the key read from the key file. No session bus, so the data key lives in the key file beside the database; the case
"secret_service" runs beside a private gnome-keyring instead (tests/integration/sync/with_keyring.sh).

    sync_targets_program.py <kestrane> <case>     one of the cases below, or "all" (all but secret_service)
"""
import base64
import json
import os
import signal
import sqlite3
import stat
import subprocess
import sys
import threading

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from headless_program import DEADLINE, HeadlessProgram  # noqa: E402

PASSWORD = "Sync-Targets-Program-Admin-1"
UNAVAILABLE = {"code": "sync_unavailable", "message": "資料同步服務暫時無法使用。", "retryable": True}
FORBIDDEN = {"code": "forbidden", "message": "目前使用者權限不足。", "retryable": False}
M3 = "HTTPS API 存取權杖格式無效。"
M4 = "HTTPS API URL 格式無效。"
M5 = "正式環境的同步 API 必須使用 HTTPS。"
M6 = "HTTPS API URL 不得包含認證資訊、查詢參數或片段。"
M7 = "啟用 HTTPS 同步前必須設定存取權杖。"


def invalid(text):
    return {"error": {"code": "sync_settings_invalid", "message": text, "retryable": False}}


def m8(kind):
    return invalid(f"不支援的同步目標類型：{kind}。")


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def compact(version, url, token):
    return json.dumps({"version": version, "api_url": url, "bearer_token": token}, separators=(",", ":"),
                      ensure_ascii=False)


def b64(data):
    return base64.b64encode(data).decode()


def seal(key, text):
    nonce = os.urandom(12)
    return "enc:v1:" + b64(nonce) + ":" + b64(AESGCM(key).encrypt(nonce, text.encode(), None))


def unseal(key, stored):
    check(stored.startswith("enc:v1:"), f"not encrypted: {stored[:12]!r}")
    nonce, sealed = stored[len("enc:v1:"):].split(":", 1)
    return AESGCM(key).decrypt(base64.b64decode(nonce, validate=True), base64.b64decode(sealed, validate=True),
                               None).decode()


class Run:
    """The program in a fresh home, without a session bus, signed in as the admin."""

    def __init__(self):
        self.program = HeadlessProgram(sys.argv[1], PASSWORD, "kestrane-sync-targets-")
        self.folder = os.path.dirname(self.program.database)
        self.key_file = os.path.join(self.folder, "sync-target-data-key")
        self.marker = os.path.join(self.folder, "sync-key-store")
        self.page = self.program.open_page()
        self.token = self.login("admin", PASSWORD)
        self.db = sqlite3.connect(self.program.database, timeout=DEADLINE, isolation_level=None)

    def login(self, username, password):
        return self.page.invoke("login_user", {"input": {"username": username, "password": password}})["ok"][
            "session_token"]

    def load(self, kind, token=None):
        return self.page.invoke("load_sync_target", {"sessionToken": token or self.token, "targetKind": kind})

    def save(self, token=None, **target):
        return self.page.invoke("save_sync_target", {"sessionToken": token or self.token, "input": target})

    def rows(self, kind=None):
        """(id, name, adapter_type, endpoint, enabled, created_at_utc) of the targets, oldest first."""
        where, args = ("WHERE adapter_type = ?", (kind,)) if kind else ("", ())
        return self.db.execute(f"SELECT id, name, adapter_type, endpoint, enabled, created_at_utc FROM sync_targets "
                               f"{where} ORDER BY created_at_utc, rowid", args).fetchall()

    def data_key(self):
        with open(self.key_file) as key_file:
            return base64.b64decode(key_file.read(), validate=True)

    def plant_target(self, kind, endpoint, enabled=1, created="2000-01-01T00:00:00.000Z", target_id=None):
        target_id = target_id or f"planted-{len(self.rows())}"
        self.db.execute("INSERT INTO sync_targets (id, name, adapter_type, endpoint, enabled, created_at_utc) "
                        "VALUES (?, 'planted', ?, ?, ?, ?)", (target_id, kind, endpoint, enabled, created))
        return target_id

    def plant_event(self, entity_id, kind, operation="create", created="2001-01-01T00:00:00.000Z"):
        self.db.execute("INSERT INTO sync_outbox (id, entity_type, entity_id, operation, payload_json, status, "
                        "target_kind, created_at_utc) VALUES (?, 'torque_test_record', ?, ?, ?, 'pending', ?, ?)",
                        (f"{entity_id}-{operation}-{kind}", entity_id, operation, json.dumps({"id": entity_id}),
                         kind, created))

    def events(self, kind):
        return self.db.execute("SELECT entity_id, operation, payload_json, created_at_utc, sync_state FROM sync_outbox "
                               "WHERE target_kind = ? ORDER BY rowid", (kind,)).fetchall()

    def stderr(self):
        with open(self.program.stderr_path, errors="replace") as errors:
            return errors.read()

    def stop(self):
        self.db.close()
        self.page.close()
        return self.program.stop()


def key_file_cases():
    """The first load makes the marker and the key file; unusable key files are refused and left as they are."""
    run = Run()
    try:
        check(not os.path.exists(run.key_file) and not os.path.exists(run.marker), "nothing before the first call")
        check(run.load("mysql") == {"ok": None}, "no target yet")
        with open(run.marker) as marker:
            check(marker.read() == "key-file\n", "the marker names the key file")
        info = os.lstat(run.key_file)
        check(stat.S_ISREG(info.st_mode) and stat.S_IMODE(info.st_mode) == 0o600, oct(info.st_mode))
        with open(run.key_file, "rb") as key_file:
            good = key_file.read()
        check(len(good) == 44 and good.endswith(b"=") and len(base64.b64decode(good, validate=True)) == 32, good)
        check(run.load("mssql") == {"ok": None}, "the next call reads the same file")
        check(os.stat(run.key_file).st_ino == info.st_ino, "the file is not replaced")

        saved = run.save(target_kind="mysql", api_url="https://key.example/", enabled=True, bearer_token="k",
                         clear_bearer_token=False)
        check("ok" in saved, saved)
        rows_before = run.rows()

        def replace_key(content, mode=0o600):
            os.unlink(run.key_file)
            descriptor = os.open(run.key_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)
            os.write(descriptor, content)
            os.close(descriptor)
            os.chmod(run.key_file, mode)

        aside = os.path.join(run.folder, "key-elsewhere")
        for name, prepare in (
                ("0644", lambda: replace_key(good, 0o644)),
                ("symlink", lambda: (replace_key(good), os.rename(run.key_file, aside), os.symlink(aside, run.key_file))),
                ("43 characters", lambda: replace_key(good[:43])),
                ("empty", lambda: replace_key(b"")),
                ("24 bytes", lambda: replace_key(base64.b64encode(os.urandom(24)))),
        ):
            prepare()
            before = (os.lstat(run.key_file), open(run.key_file, "rb").read())
            check(run.load("mysql") == {"error": UNAVAILABLE}, f"{name}: load")
            answer = run.save(target_kind="mysql", api_url="https://key.example/", enabled=False, bearer_token="k2",
                              clear_bearer_token=False)
            check(answer == {"error": UNAVAILABLE}, f"{name}: save {answer}")
            after = (os.lstat(run.key_file), open(run.key_file, "rb").read())
            check(before[1] == after[1] and before[0].st_mode == after[0].st_mode and
                  before[0].st_ino == after[0].st_ino, f"{name}: the file stays as it was")
            check(run.rows() == rows_before, f"{name}: nothing written")
            if os.path.islink(run.key_file):
                os.unlink(aside)

        replace_key(good)
        loaded = run.load("mysql")["ok"]
        check(loaded["has_bearer_token"] is True and loaded["api_url"] == "https://key.example/", loaded)

        # A marker naming the Secret Service, with no bus to reach it: refused, and no key is made elsewhere.
        os.unlink(run.key_file)
        os.unlink(run.marker)
        descriptor = os.open(run.marker, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(descriptor, b"secret-service\n")
        os.close(descriptor)
        check(run.load("mysql") == {"error": UNAVAILABLE}, "no Secret Service")
        check(not os.path.exists(run.key_file), "no key file made")
        check(open(run.marker).read() == "secret-service\n", "the marker stays")
    finally:
        run.stop()

    # Two first calls at the same time make one key, which both then use.
    run = Run()
    try:
        answers = [None, None]

        def load(index):
            answers[index] = run.load("mssql")

        threads = [threading.Thread(target=load, args=(i,)) for i in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        check(answers == [{"ok": None}, {"ok": None}], answers)
        check(os.path.isfile(run.key_file), "one key file")
        check("ok" in run.save(target_kind="mssql", api_url="https://two.example/", enabled=True, bearer_token="t",
                               clear_bearer_token=False), "saved")
        check(unseal(run.data_key(), run.rows("mssql")[0][3]) == compact(1, "https://two.example/", "t"), "one key")
        check(not [n for n in os.listdir(run.folder) if ".new-" in n], os.listdir(run.folder))
    finally:
        run.stop()


def target_rules():
    """The target settings' edge cases, one step after the other on one program; every failed save writes nothing."""
    run = Run()
    secret_token = "Tok-8fK2-never-stored-plain"
    secret_host = "sync-only-here.example.com"
    try:
        key = None

        def target(kind, url, has_token, enabled, migration=None, row_id=None):
            value = {"id": row_id, "target_kind": kind, "api_url": url, "has_bearer_token": has_token,
                     "enabled": enabled}
            if migration is not None:
                value["requires_https_migration"] = migration
            return value

        def save(kind="mysql", url="https://api.example.com/sync", enabled=True, token=None, clear=False,
                 leave_out_token=False):
            fields = {"target_kind": kind, "api_url": url, "enabled": enabled, "clear_bearer_token": clear}
            if not leave_out_token:
                fields["bearer_token"] = token
            return run.save(**fields)

        # (what, call, expected answer: an "ok" value with "id" None standing for the new row's id, or an error)
        steps = [
            ("no row", lambda: run.load("mysql"), {"ok": None}),
            ("a kind in capitals", lambda: run.load("MySQL"), m8("MySQL")),
            ("a kind with a leading space", lambda: run.load(" mysql"), m8(" mysql")),
            ("a save of an unknown kind", lambda: save(kind="mssql ", token="t"), m8("mssql ")),
            ("enabled without a token", lambda: save(token=""), invalid(M7)),
            ("enabled without a token, null", lambda: save(token=None), invalid(M7)),
            ("enabled without a token, left out", lambda: save(leave_out_token=True), invalid(M7)),
            ("M7 before the URL", lambda: save(url="http://user@bad?#", token="  "), invalid(M7)),
            ("http enabled", lambda: save(url="http://api.example.com/", token="t"), invalid(M5)),
            ("http disabled", lambda: save(url="http://api.example.com/", enabled=False), invalid(M5)),
            ("a user name", lambda: save(url="https://me@api.example.com/", token="t"), invalid(M6)),
            ("a password", lambda: save(url="https://:pw@api.example.com/", enabled=False), invalid(M6)),
            ("an empty query", lambda: save(url="https://api.example.com/sync?", token="t"), invalid(M6)),
            ("a fragment", lambda: save(url="https://api.example.com/sync#x", token="t"), invalid(M6)),
            ("an empty URL with a token", lambda: save(url="", token="t"), invalid(M4)),
            ("an empty URL disabled", lambda: save(url="   ", enabled=False), invalid(M4)),
            ("a token with a trailing space", lambda: save(token="abc "), invalid(M3)),
            ("a token with a control character", lambda: save(token="ab\u0007c"), invalid(M3)),
            ("disabled without a token", lambda: save(enabled=False, token=""),
             {"ok": target("mysql", "https://api.example.com/sync", False, False)}),
            ("loaded", lambda: run.load("mysql"),
             {"ok": target("mysql", "https://api.example.com/sync", False, False, False, "<last>")}),
            ("a URL typed with spaces, a token with one inside",
             lambda: save(url=f"  https://{secret_host}:8443/v1/sync \t", token=secret_token + " x"),
             {"ok": target("mysql", f"https://{secret_host}:8443/v1/sync", True, True)}),
            ("loaded trimmed", lambda: run.load("mysql"),
             {"ok": target("mysql", f"https://{secret_host}:8443/v1/sync", True, True, False, "<last>")}),
            ("same origin, another path, the token kept",
             lambda: save(url=f"HTTPS://{secret_host.upper()}:8443/other", token="   "),
             {"ok": target("mysql", f"HTTPS://{secret_host.upper()}:8443/other", True, True)}),
            ("another port drops the token", lambda: save(url=f"https://{secret_host}/other", token=""),
             invalid(M7)),
            ("another host drops the token", lambda: save(url="https://elsewhere.example.com/other"), invalid(M7)),
            ("the dropped token, disabled", lambda: save(url="https://elsewhere.example.com/other", enabled=False),
             {"ok": target("mysql", "https://elsewhere.example.com/other", False, False)}),
            ("a new token", lambda: save(url="https://elsewhere.example.com/", token="fresh"),
             {"ok": target("mysql", "https://elsewhere.example.com/", True, True)}),
            ("clearing wins over a new token", lambda: save(url="https://elsewhere.example.com/", enabled=False,
                                                             token="ignored", clear=True),
             {"ok": target("mysql", "https://elsewhere.example.com/", False, False)}),
            ("clearing an enabled target", lambda: save(url="https://elsewhere.example.com/", clear=True,
                                                        token="ignored"), invalid(M7)),
        ]
        for what, call, expected in steps:
            rows_before = run.rows()
            answer = call()
            if "ok" in expected and isinstance(expected["ok"], dict):
                check("ok" in answer, f"{what}: {answer}")
                newest = run.rows("mysql")[-1]
                wanted = dict(expected["ok"])
                wanted["id"] = newest[0]
                check(answer["ok"] == wanted and list(answer["ok"]) == list(wanted), f"{what}: {answer} != {wanted}")
                if expected["ok"]["id"] is None:
                    check(len(run.rows()) == len(rows_before) + 1, f"{what}: one new row")
                    check(newest[1] == "MySQL HTTPS API" and newest[4] == int(wanted["enabled"]), f"{what}: {newest}")
                    key = key or run.data_key()
                    stored = json.loads(unseal(key, newest[3]))
                    check(stored["api_url"] == wanted["api_url"], f"{what}: stored {stored['api_url']!r}")
                    check((stored["bearer_token"] != "") == wanted["has_bearer_token"], f"{what}: stored token")
                else:
                    check(run.rows() == rows_before, f"{what}: a load writes nothing")
            else:
                check(answer == expected, f"{what}: {answer} != {expected}")
                check(run.rows() == rows_before, f"{what}: nothing written")

        rows = run.rows("mysql")
        check(sum(row[4] for row in rows) <= 1 and rows[-1][4] == 0, "the older rows are disabled")
        # Every stored endpoint is the compact configuration, encrypted.
        expected_plaintexts = [
            compact(1, "https://api.example.com/sync", ""),
            compact(1, f"https://{secret_host}:8443/v1/sync", secret_token + " x"),
            compact(1, f"HTTPS://{secret_host.upper()}:8443/other", secret_token + " x"),
            compact(1, "https://elsewhere.example.com/other", ""),
            compact(1, "https://elsewhere.example.com/", "fresh"),
            compact(1, "https://elsewhere.example.com/", ""),
        ]
        check([unseal(key, row[3]) for row in rows] == expected_plaintexts, [unseal(key, row[3]) for row in rows])
        check(len({row[3][7:23] for row in rows}) == len(rows), "a nonce of its own for every endpoint")

        # Plain endpoints of the older form load as needing setup; a version 2 configuration loads with its URL.
        plain = run.plant_target("mssql", "Server=db;User=sa;Password=plain-secret", created="2000-01-01T00:00:00.000Z")
        check(run.load("mssql") == {"ok": target("mssql", "", False, True, True, plain)}, "plain endpoint")
        version_2 = run.plant_target("mssql", seal(key, compact(2, "https://v2.example.com/", "v2token")),
                                     enabled=0, created="2000-01-02T00:00:00.000Z")
        check(run.load("mssql") == {"ok": target("mssql", "https://v2.example.com/", True, False, True, version_2)},
              "version 2")
        # Readable, but its URL fails the rules: no URL answered.
        bad_url = run.plant_target("mssql", seal(key, compact(1, "http://v1.example.com/", "t")),
                                   created="2000-01-03T00:00:00.000Z")
        check(run.load("mssql") == {"ok": target("mssql", "", True, True, True, bad_url)}, "a stored http URL")

        # Two saves of "mssql": two new rows, only the newer enabled; "mysql" untouched.
        mysql_rows = run.rows("mysql")
        for token in ("one", "two"):
            check("ok" in save(kind="mssql", url="https://ms.example.com/", token=token), token)
        mssql = run.rows("mssql")
        check(len(mssql) == 5 and [row[4] for row in mssql] == [0, 0, 0, 0, 1], mssql)
        check([row[1] for row in mssql[-2:]] == ["MS SQL HTTPS API"] * 2, mssql)
        check(run.rows("mysql") == mysql_rows, "mysql rows untouched")

        # Neither the token nor the URL is anywhere in the file, its write-ahead log, or standard error.
        for suffix in ("", "-wal"):
            path = run.program.database + suffix
            if os.path.exists(path):
                with open(path, "rb") as data:
                    content = data.read()
                for secret in (secret_token, secret_host, secret_host.upper(), "fresh\""):
                    check(secret.encode() not in content, f"{secret!r} in {os.path.basename(path)}")
        for secret in (secret_token, secret_host):
            check(secret not in run.stderr(), f"{secret!r} in standard error")

        # A line operator may do neither; arguments of the wrong shape are refused before the body.
        saved_user = run.page.invoke("save_user", {
            "sessionToken": run.token, "capabilityOverrides": {},
            "input": {"id": None, "username": "line-operator", "display_name": "line-operator",
                      "permission": "[C]", "password": "Line-Operator-Pw-1"}})
        check("ok" in saved_user, saved_user)
        operator = run.login("line-operator", "Line-Operator-Pw-1")
        check(run.load("mysql", operator) == {"error": FORBIDDEN}, "operator load")
        check(run.save(operator, target_kind="mysql", api_url="https://x.example/", enabled=False,
                       clear_bearer_token=False) == {"error": FORBIDDEN}, "operator save")
        missing = run.save(target_kind="mysql", api_url="https://x.example/", enabled=False)
        check("clear_bearer_token" in json.dumps(missing.get("error")), missing)
        wrong = run.save(target_kind="mysql", api_url="https://x.example/", enabled="yes", clear_bearer_token=False)
        check("error" in wrong and isinstance(wrong["error"], str), wrong)
        ignored = run.save(target_kind="mysql", api_url="https://x.example/", enabled=False, clear_bearer_token=False,
                           unknown_member=1)
        check("ok" in ignored, ignored)
    finally:
        run.stop()


def outbox_copy():
    """Enabling a kind copies the events only the other kind had; disabled copies nothing; a failed insert copies
    nothing and adds no row."""
    run = Run()
    try:
        run.plant_event("A", "mysql", created="2001-01-01T00:00:02.000Z")
        run.plant_event("B", "mysql", created="2001-01-01T00:00:01.000Z")
        run.plant_event("C", "mysql")
        run.plant_event("C", "mssql")
        run.plant_event("A", "mysql", operation="delete", created="2001-01-01T00:00:03.000Z")
        run.db.execute("UPDATE sync_outbox SET sync_state = 'synced' WHERE entity_id = 'B'")

        # An enabled target of the kind whose endpoint no key here opens: a failed save must leave it enabled.
        enabled_before = run.plant_target("mssql", seal(AESGCM.generate_key(bit_length=256), "{}"), enabled=1)

        # A trigger refusing the copies: the save fails, its row and every copy rolled back.
        run.db.execute("CREATE TRIGGER refuse_copies BEFORE INSERT ON sync_outbox WHEN NEW.target_kind = 'mssql' "
                       "BEGIN SELECT RAISE(ABORT, 'copies refused'); END")
        rows_before = run.rows()
        check(run.save(target_kind="mssql", api_url="https://ms.example.com/", enabled=True, bearer_token="t",
                       clear_bearer_token=False) == {"error": UNAVAILABLE}, "refused copy")
        check(run.rows() == rows_before, "no new row, the older rows as they were")
        check(run.rows("mssql")[0][0] == enabled_before and run.rows("mssql")[0][4] == 1, "still enabled")
        check([e[0] for e in run.events("mssql")] == ["C"], "no copy")
        run.db.execute("DROP TRIGGER refuse_copies")
        # A trigger refusing the target's insert: nothing either.
        run.db.execute("CREATE TRIGGER refuse_targets BEFORE INSERT ON sync_targets "
                       "BEGIN SELECT RAISE(ABORT, 'targets refused'); END")
        check(run.save(target_kind="mssql", api_url="https://ms.example.com/", enabled=True, bearer_token="t",
                       clear_bearer_token=False) == {"error": UNAVAILABLE}, "refused insert")
        check(run.rows() == rows_before and [e[0] for e in run.events("mssql")] == ["C"], "nothing written")
        run.db.execute("DROP TRIGGER refuse_targets")

        check("ok" in run.save(target_kind="mssql", api_url="https://ms.example.com/", enabled=False,
                               bearer_token="t", clear_bearer_token=False), "saved disabled")
        check([e[0] for e in run.events("mssql")] == ["C"], "disabled copies nothing")
        check([row[4] for row in run.rows("mssql")] == [0, 0], "the older row disabled")

        check("ok" in run.save(target_kind="mssql", api_url="https://ms.example.com/", enabled=True,
                               bearer_token=None, clear_bearer_token=False), "enabled, the token kept")
        copied = run.events("mssql")
        check([(e[0], e[1]) for e in copied] == [("C", "create"), ("B", "create"), ("A", "create"), ("A", "delete")],
              copied)
        check([e[3] for e in copied[1:]] == ["2001-01-01T00:00:01.000Z", "2001-01-01T00:00:02.000Z",
                                             "2001-01-01T00:00:03.000Z"], "the sources' times")
        check(all(e[4] == "pending" for e in copied), "copies are pending")
        check(json.loads(copied[1][2]) == {"id": "B"}, "the source's payload")
        check(len(run.events("mysql")) == 4, "the sources stay")
        # Enabled again: nothing more to copy.
        check("ok" in run.save(target_kind="mssql", api_url="https://ms.example.com/", enabled=True,
                               bearer_token=None, clear_bearer_token=False), "again")
        check(len(run.events("mssql")) == 4, "nothing copied twice")
    finally:
        run.stop()


def mends():
    """An endpoint sealed under another key reads as needing setup and can be saved over; plain endpoints are
    encrypted by the next load."""
    run = Run()
    try:
        check(run.load("mysql") == {"ok": None}, "the key is made")
        key = run.data_key()
        other_key = AESGCM.generate_key(bit_length=256)
        foreign = seal(other_key, compact(1, "https://lost.example.com/", "lost-token"))
        lost = run.plant_target("mysql", foreign, enabled=1, created="2000-01-01T00:00:00.000Z")
        expected = {"id": lost, "target_kind": "mysql", "api_url": "", "has_bearer_token": False, "enabled": True,
                    "requires_https_migration": True}
        check(run.load("mysql") == {"ok": expected}, "an endpoint of another key")
        check(run.save(target_kind="mysql", api_url="https://lost.example.com/", enabled=True, bearer_token="",
                       clear_bearer_token=False) == invalid(M7), "the lost token is not kept")
        saved = run.save(target_kind="mysql", api_url="https://lost.example.com/", enabled=True,
                         bearer_token="new-token", clear_bearer_token=False)
        check(saved.get("ok", {}).get("has_bearer_token") is True, saved)
        rows = run.rows("mysql")
        check(rows[0][0] == lost and rows[0][3] == foreign and rows[0][4] == 0, "the old row stays, disabled")
        check(unseal(other_key, rows[0][3]) == compact(1, "https://lost.example.com/", "lost-token"), "and decrypts")

        plain_texts = {
            "plain-json": compact(1, "https://plain.example.com/", "plain-token"),
            "plain-dsn": "Server=db;Database=q;Password=p",
            "plain-upper": "ENC:V1:AAAAAAAAAAAAAAAA:AAAA",
            "plain-short": "enc:v1",
            "plain-empty": "",
        }
        for index, (target_id, text) in enumerate(plain_texts.items()):
            run.plant_target("mssql" if index % 2 else "mysql", text, enabled=0,
                             created=f"1999-01-0{index + 1}T00:00:00.000Z", target_id=target_id)
        check("ok" in run.load("mssql"), "loaded")
        stored = {row[0]: row[3] for row in run.rows()}
        for target_id, text in plain_texts.items():
            check(unseal(key, stored[target_id]) == text, f"{target_id} encrypted to the same text")
        check(stored[lost] == foreign, "an encrypted row is left as it is")
        # The plain JSON configuration, now encrypted, is still only a disabled old row of its kind.
        check(run.load("mysql")["ok"]["has_bearer_token"] is True, "the newest row answers")
    finally:
        run.stop()


def secret_tool(*args, input_text=None):
    return subprocess.run(["secret-tool", *args], input=input_text, capture_output=True, text=True, timeout=DEADLINE)


def lookup_key():
    return secret_tool("lookup", "service", "kestrane", "account", "sync-target-data-key").stdout


def secret_service():
    """Beside a private gnome-keyring (with_keyring.sh under dbus-run-session): the first load makes one entry, which
    the endpoints are encrypted under; an unusable entry is refused and kept; a folder whose marker names the key
    file keeps using the file."""
    if not os.environ.get("KESTRANE_TEST_KEYRING"):
        print("SKIP: runs only beside with_keyring.sh")
        sys.exit(77)
    run = Run()
    try:
        check(run.load("mysql") == {"ok": None}, "no target yet")
        check(open(run.marker).read() == "secret-service\n", "the marker names the Secret Service")
        check(not os.path.exists(run.key_file), "no key file")
        good = lookup_key()
        check(len(good) == 44 and len(base64.b64decode(good, validate=True)) == 32, f"{len(good)} characters")
        check("ok" in run.save(target_kind="mysql", api_url="https://ss.example.com/", enabled=True, bearer_token="s",
                               clear_bearer_token=False), "saved")
        key = base64.b64decode(good)
        check(unseal(key, run.rows("mysql")[0][3]) == compact(1, "https://ss.example.com/", "s"), "under that key")

        stored = secret_tool("store", "--label=sync-target-data-key.kestrane", "service", "kestrane", "account",
                             "sync-target-data-key", input_text=good[:43])
        check(stored.returncode == 0, stored.stderr)
        check(run.load("mysql") == {"error": UNAVAILABLE}, "43 characters")
        check(lookup_key() == good[:43], "the entry stays")
        check(not os.path.exists(run.key_file), "still no key file")
        secret_tool("store", "--label=sync-target-data-key.kestrane", "service", "kestrane", "account",
                    "sync-target-data-key", input_text=good)
        check(run.load("mysql")["ok"]["has_bearer_token"] is True, "the key back")
    finally:
        run.stop()

    run = Run()
    try:
        descriptor = os.open(run.marker, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(descriptor, b"key-file\n")
        os.close(descriptor)
        check(run.load("mssql") == {"ok": None}, "loaded")
        check(os.path.isfile(run.key_file), "the key file is used")
        check(lookup_key() == good, "the Secret Service entry untouched")
    finally:
        run.stop()


CASES = {case.__name__: case for case in (key_file_cases, target_rules, outbox_copy, mends, secret_service)}


def main():
    if sys.argv[2] != "secret_service":
        os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)  # the key file, never the caller's keyring
    chosen = {name: case for name, case in CASES.items() if name != "secret_service"} if sys.argv[2] == "all" \
        else {sys.argv[2]: CASES[sys.argv[2]]}
    for name, case in chosen.items():
        print(f"case {name}", flush=True)
        case()
    print("PASS")


if __name__ == "__main__":
    signal.signal(signal.SIGALRM, lambda *_: sys.exit("FAIL: out of time"))
    signal.alarm(int(DEADLINE * 4))
    main()

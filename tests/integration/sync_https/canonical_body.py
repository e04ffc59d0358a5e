#!/usr/bin/python3
"""Checks the recorded batch requests against the outbox, independently of the program's own JSON code.

Usage: canonical_body.py <database file> <records.jsonl>

For every recorded POST: the body must equal, byte for byte, the envelope written here in its member order with each
event's payload as Python's json.dumps(json.loads(payload_json), sort_keys=True, separators=(",", ":"),
ensure_ascii=False) of the row's stored text, and the events must come in the rows' (created_at_utc, rowid) order.
Prints the number of events of each request as a JSON list; exits 1 with the differences on standard error.
"""
import json
import sqlite3
import sys


def main():
    database = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
    counts = []
    faults = []
    with open(sys.argv[2], encoding="utf-8") as lines:
        for line in lines:
            request = json.loads(line)
            if request.get("method") != "POST":
                continue
            body = request["body"]
            envelope = json.loads(body)
            events = []
            order = []
            for event in envelope["events"]:
                row = database.execute(
                    "SELECT payload_json, entity_type, created_at_utc, rowid FROM sync_outbox WHERE id = ?",
                    (event["event_id"],)).fetchone()
                if row is None:
                    faults.append(f"no row {event['event_id']}")
                    continue
                payload = json.dumps(json.loads(row[0]), sort_keys=True, separators=(",", ":"), ensure_ascii=False)
                events.append('{"event_id":%s,"aggregate_type":%s,"payload":%s}' % (
                    json.dumps(event["event_id"], ensure_ascii=False), json.dumps(row[1], ensure_ascii=False),
                    payload))
                order.append((row[2], row[3]))
            expected = '{"api_version":1,"request_id":%s,"destination":%s,"events":[%s]}' % (
                json.dumps(envelope["request_id"]), json.dumps(envelope["destination"]), ",".join(events))
            if body != expected:
                faults.append(f"body differs:\n  sent     {body[:400]}\n  expected {expected[:400]}")
            if order != sorted(order):
                faults.append(f"events out of order: {order}")
            counts.append(len(envelope["events"]))
    print(json.dumps(counts))
    for fault in faults:
        print(fault, file=sys.stderr)
    sys.exit(1 if faults else 0)


main()

#!/usr/bin/env python3
"""The records workbook through the real program's headless door, over a real socket with Python's own HTTP client.

Usage: headless_export.py <kestrane>. Starts `kestrane --headless` in a private home, signs the page in through the
launch URL, logs in as the seeded administrator and calls `export_records_excel` with a curve: the answer must be
200 with Content-Type application/octet-stream and the raw workbook, which openpyxl opens (records sheet first, the
curve sheet second with its chart). A refused table must still answer the JSON error envelope.
"""
import base64
import http.client
import io
import json
import os
import socket
import sys
import zipfile

import openpyxl

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from headless_program import HeadlessProgram  # noqa: E402

PASSWORD = "headless-export-test-1"


def main():
    program = HeadlessProgram(sys.argv[1], PASSWORD, "kestrane-headless-export-")
    host, port = program.host, program.port
    try:
        cookie, key = program.sign_in()

        # The page's socket: its first message names the page's document, which a login is bound to; the socket
        # stays open for the whole test, as the page's does.
        page = socket.create_connection(("127.0.0.1", port), timeout=120)
        page.sendall((f"GET /ws HTTP/1.1\r\nHost: {host}\r\nOrigin: http://{host}\r\nCookie: {cookie}\r\n"
                      "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                      f"Sec-WebSocket-Key: {base64.b64encode(os.urandom(16)).decode()}\r\n"
                      f"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: kestrane.key.{key}\r\n\r\n").encode())
        received = b""
        while b"\r\n\r\n" not in received:
            received += page.recv(4096)
        head, frame = received.split(b"\r\n\r\n", 1)
        assert head.startswith(b"HTTP/1.1 101"), head
        while len(frame) < 2 or len(frame) < 2 + (frame[1] & 0x7F):
            frame += page.recv(4096)
        assert frame[1] & 0x7F < 126, "a short hello"
        hello = json.loads(frame[2:2 + (frame[1] & 0x7F)])
        assert hello["kind"] == "hello", hello
        document = hello["document"]

        def invoke(name, args):
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
            connection.request("POST", "/invoke", body=json.dumps({"name": name, "args": args, "document": document}).encode(),
                               headers={"Host": host, "Origin": f"http://{host}", "Cookie": cookie,
                                        "X-Kestrane-Page-Key": key, "Content-Type": "application/json"})
            response = connection.getresponse()
            body = response.read()
            assert response.status == 200, (response.status, body)
            return response.getheader("Content-Type"), body

        kind, body = invoke("login_user", {"input": {"username": "admin", "password": PASSWORD}})
        assert kind == "application/json", kind
        assert "ok" in json.loads(body), body.decode()
        token = json.loads(body)["ok"]["session_token"]

        rows = [["編號", "扭力", "判定"], ["1", "10.5 N·m", "OK"], ["2", "=SUM(A1)", "NOK"]]
        samples = [{"time_seconds": 2.0 + 0.5 * i, "torque": 1.5 * i, "angle": 3.0 * i} for i in range(6)]
        chart = {"worksheet_name": "曲線", "title": "扭力曲線", "time_label": "時間 (秒)", "torque_label": "扭力",
                 "angle_label": "角度", "samples": samples}
        kind, body = invoke("export_records_excel",
                            {"sessionToken": token, "input": {"worksheet_name": "紀錄", "rows": rows}, "chart": chart})
        assert kind == "application/octet-stream", kind
        assert body[:4] == b"PK\x03\x04", body[:16]
        workbook = openpyxl.load_workbook(io.BytesIO(body))
        assert workbook.sheetnames == ["紀錄", "曲線"], workbook.sheetnames
        records = workbook["紀錄"]
        assert [[c.value for c in row] for row in records.iter_rows()] == rows
        curve = workbook["曲線"]
        assert [c.value for c in curve["A"]][1:] == [0.5 * i for i in range(6)]
        with zipfile.ZipFile(io.BytesIO(body)) as package:
            part = package.read("xl/charts/chart1.xml").decode()
            assert part.count("<c:scatterChart>") == 2, part
            assert "'曲線'!$C$2:$C$7" in part, part

        kind, body = invoke("export_records_excel", {"sessionToken": token, "input": {"worksheet_name": "x", "rows": []}})
        assert kind == "application/json", kind
        assert json.loads(body) == {"error": {"code": "record_invalid", "message": "Excel 匯出資料不可空白。",
                                              "retryable": False}}, body
        print("headless export: ok")
    finally:
        program.stop()

if __name__ == "__main__":
    main()

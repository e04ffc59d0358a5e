#!/usr/bin/python3
"""The read API's answers as curl and jq see them, against read-api-serve with its record filled through the
record's real writers (the bound sensor, a published work, its live sample, the display unit).

Usage: read_api_answers_outside.py <read-api-serve> [test names...]. Debian's /usr/bin/python3, curl and jq.
"""
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from read_api_serve import exchange, read_api_serve, request, split_response  # noqa: E402

PROGRAM = None
JSON_FIELDS = [("content-type", "application/json; charset=utf-8"), ("cache-control", "no-store"),
               ("connection", "close"), ("x-content-type-options", "nosniff")]
TIME = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"


def curl(url, *options):
    """curl's view of one exchange: the status line, the fields in order (names as written) and the body bytes."""
    done = subprocess.run(["curl", "-sS", "-D-", "--max-time", "20", *options, url], capture_output=True,
                          check=True)
    return split_response(done.stdout)


def jq(filter_, body):
    return subprocess.run(["jq", "-c", filter_], input=body, capture_output=True, check=True).stdout.decode().strip()


class Answers(unittest.TestCase):
    def assert_json_answer(self, answer, status, body, extra=()):
        line, fields, got = answer
        self.assertEqual(line, status)
        self.assertEqual(fields[:len(JSON_FIELDS) + len(extra)], JSON_FIELDS + list(extra))
        names = [name for name, _ in fields]
        self.assertEqual(names[len(JSON_FIELDS) + len(extra):], ["content-length", "date"])
        self.assertIn(("content-length", str(len(got))), fields)
        self.assertEqual(got, body)

    def test_health_and_the_host_and_origin_checks(self):
        with read_api_serve(PROGRAM) as serve:
            url = f"{serve.url}/api/v1/health"
            health = b'{"apiVersion":1,"status":"ok"}'
            self.assert_json_answer(curl(url), "HTTP/1.1 200 OK", health)
            self.assert_json_answer(curl(url, "-H", f"Host: localhost:{serve.port}"), "HTTP/1.1 200 OK", health)
            origin = b'{"error":"origin_not_allowed"}'
            self.assertEqual(len(origin), 30)
            for options in (["-H", f"Host: LOCALHOST:{serve.port}"], ["-H", "Host: 127.0.0.1"],
                            ["-H", f"Origin: http://127.0.0.1:{serve.port}"]):
                with self.subTest(options):
                    self.assert_json_answer(curl(url, *options), "HTTP/1.1 403 Forbidden", origin)
            data = b'{"error":"unexpected_request_data"}'
            self.assertEqual(len(data), 35)
            self.assert_json_answer(curl(url + "?x=1"), "HTTP/1.1 400 Bad Request", data)
            self.assert_json_answer(curl(url, "-X", "POST"), "HTTP/1.1 405 Method Not Allowed",
                                    b'{"allowed":"GET","error":"read_only"}', [("allow", "GET")])
            # The body is never read: the answer is the refusal of its length.
            self.assert_json_answer(curl(url, "-X", "GET", "--data-binary", "abcde"), "HTTP/1.1 400 Bad Request", data)

    def test_torque_through_the_real_writers(self):
        with read_api_serve(PROGRAM) as serve:
            url = f"{serve.url}/api/v1/torque"
            _, _, empty = curl(url)
            self.assertEqual(jq(".devices", empty), "[]")
            self.assert_json_answer(curl(url + "/4660"), "HTTP/1.1 404 Not Found", b'{"error":"sensor_not_connected"}')

            serve.must(cmd="sensor", id="4660", serial="4660", model="RQL-100", capacity_nm=100.0)
            serve.must(cmd="work", target_torque_nm=12.0, target_angle=30.0, unit="Nm")
            serve.must(cmd="sample", torque_nm=5.5)
            answer = curl(url)
            body = answer[2]
            server_time = json.loads(jq(".serverTime", body))
            sample_time = json.loads(jq(".devices[0].time", body))
            self.assertRegex(server_time, "^" + TIME + "$")
            self.assertRegex(sample_time, "^" + TIME + "$")
            expected = ('{"devices":[{"currentTorque":5.5,"finalAngle":null,"finalTorque":null,"fresh":true,'
                        '"qcResult":null,"resultTime":null,"sensorId":"4660","sensorModel":"RQL-100",'
                        '"sensorSerial":"4660","sensorSpecification":100.0,"seq":2,"targetAngle":30.0,'
                        f'"targetTorque":12.0,"time":"{sample_time}","workpieceNumber":null}}],'
                        f'"serverTime":"{server_time}","unit":"Nm"}}').encode()
            self.assert_json_answer(answer, "HTTP/1.1 200 OK", expected)
            # The one device by its id is the same device.
            _, _, one = curl(url + "/4660")
            self.assertEqual(jq(".devices", one), jq(".devices", body))
            self.assert_json_answer(curl(url + "/"), "HTTP/1.1 404 Not Found", b'{"error":"not_found"}')

            # The display unit converts the torques, and only them.
            serve.must(cmd="unit", unit="lbf-ft")
            _, _, converted = curl(url)
            self.assertEqual(jq(".unit", converted), '"Lbf-ft"')
            self.assertIn(b'"targetTorque":8.850745791327187,', converted)
            self.assertIn(b'"targetAngle":30.0,', converted)

    def test_a_held_record_answers_503_at_once_and_health_stays(self):
        with read_api_serve(PROGRAM) as serve:
            serve.must(cmd="sensor", id="4660", serial="4660", model="RQL-100", capacity_nm=100.0)
            serve.must(cmd="hold", ms=3000)
            started = time.monotonic()
            self.assert_json_answer(curl(f"{serve.url}/api/v1/torque"), "HTTP/1.1 503 Service Unavailable",
                                    b'{"error":"snapshot_unavailable"}')
            self.assertLess(time.monotonic() - started, 2.0)
            self.assertEqual(curl(f"{serve.url}/api/v1/health")[0], "HTTP/1.1 200 OK")

    def test_thirty_two_fields_reach_the_handler(self):
        with read_api_serve(PROGRAM) as serve:
            fields = f"Host: {serve.host}:{serve.port}\r\n".encode() + b"".join(
                b"x-f%d: v\r\n" % i for i in range(31))
            line, _, body = split_response(exchange(serve.host, serve.port, request(extra=fields)))
            self.assertEqual((line, body), ("HTTP/1.1 200 OK", b'{"apiVersion":1,"status":"ok"}'))


if __name__ == "__main__":
    PROGRAM = sys.argv[1]
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)

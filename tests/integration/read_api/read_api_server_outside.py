#!/usr/bin/python3
"""The read API server's own rules seen from outside, against read-api-serve: raw Python sockets on 127.0.0.1 and
127.0.0.2, nothing of the program's code on this side.

Usage: read_api_server_outside.py <read-api-serve> [test names...]. Debian's /usr/bin/python3.
"""
import os
import resource
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from read_api_serve import (DEADLINE, ReadApiServe, connect, exchange, read_api_serve, receive_all,  # noqa: E402
                            request, split_response, threads_of)

PROGRAM = None
HEALTH = b'{"apiVersion":1,"status":"ok"}'


def wait_for(done):
    """Polls `done` until it holds or DEADLINE has passed (then its last answer)."""
    until = time.monotonic() + DEADLINE
    while not done():
        if time.monotonic() > until:
            return done()
        time.sleep(0.01)
    return True


def assert_health(test, serve):
    """GET /api/v1/health with the bound address as Host gets the health answer."""
    line, _, body = split_response(exchange(serve.host, serve.port, request(host=f"{serve.host}:{serve.port}")))
    test.assertEqual((line, body), ("HTTP/1.1 200 OK", HEALTH))


class ServerRules(unittest.TestCase):
    def test_sixteen_silent_clients_and_a_seventeenth_closed_without_a_byte(self):
        with read_api_serve(PROGRAM, "127.0.0.2:0") as serve:
            silent = [connect(serve.host, serve.port) for _ in range(16)]
            started = time.monotonic()
            with connect(serve.host, serve.port) as extra:
                data, closed, waited = receive_all(extra, 1.5)
                self.assertEqual(data, b"")
                self.assertTrue(closed)
                self.assertLess(waited, 1.0)
            for sock in silent:
                data, closed, _ = receive_all(sock)
                self.assertEqual((data, closed), (b"", True))
                sock.close()
            self.assertGreater(time.monotonic() - started, 1.8)
            # Served again once the 16 are gone.
            assert_health(self, serve)

    def test_head_limits_and_malformed_heads(self):
        with read_api_serve(PROGRAM) as serve:
            host = f"Host: {serve.host}:{serve.port}\r\n".encode()
            fields31 = b"".join(b"x-f%d: v\r\n" % i for i in range(31))
            cases = [
                ("33 fields", request(extra=host + fields31 + b"x-f31: v\r\n"), "HTTP/1.1 431 "),
                ("a head of 20,000 bytes", request(extra=host + b"x-long: " + b"a" * 20000 + b"\r\n"),
                 "HTTP/1.1 431 "),
                ("a malformed request line", b"GET  HTTP/1.1 extra\r\n\r\n", "HTTP/1.1 400 "),
                ("a field name with a blank", b"GET / HTTP/1.1\r\nBad Name: v\r\n\r\n", "HTTP/1.1 400 "),
            ]
            for name, raw, status in cases:
                with self.subTest(name):
                    line, fields, body = split_response(exchange(serve.host, serve.port, raw))
                    self.assertTrue(line.startswith(status), line)
                    self.assertEqual(body, b"")
                    self.assertIn(("content-length", "0"), fields)
            # 32 fields, the Host among them, reach the handler.
            line, _, body = split_response(exchange(serve.host, serve.port, request(extra=host + fields31)))
            self.assertEqual((line, body), ("HTTP/1.1 200 OK", HEALTH))

    def test_silence_after_the_request_line_is_closed_after_two_seconds(self):
        with read_api_serve(PROGRAM) as serve, connect(serve.host, serve.port) as sock:
            sock.sendall(b"GET /api/v1/health HTTP/1.1\r\n")
            data, closed, waited = receive_all(sock)
            self.assertEqual((data, closed), (b"", True))
            self.assertGreater(waited, 1.8)
            self.assertLess(waited, 6.0)

    def test_two_pipelined_requests_get_one_answer(self):
        with read_api_serve(PROGRAM) as serve:
            one = request(host=f"{serve.host}:{serve.port}")
            data = exchange(serve.host, serve.port, one + one)
            self.assertTrue(data.startswith(b"HTTP/1.1 "), data)
            self.assertEqual(data.count(b"HTTP/1.1 "), 1, data)

    def test_the_http2_preface_is_closed_silently(self):
        with read_api_serve(PROGRAM) as serve:
            preface = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + b"\x00\x00\x00\x04\x00\x00\x00\x00\x00"
            self.assertEqual(exchange(serve.host, serve.port, preface), b"")

    def test_stop_with_three_open_connections(self):
        with read_api_serve(PROGRAM) as serve:
            self.assertIn("read-only-http-", threads_of(serve.process.pid))
            open_ = [connect(serve.host, serve.port) for _ in range(3)]
            open_[0].sendall(b"GET /api/v1/health HTTP/1.1\r\n")
            # The three are being served once a later request has been answered.
            exchange(serve.host, serve.port, request(host=f"{serve.host}:{serve.port}"))
            started = time.monotonic()
            self.assertEqual(serve.command(cmd="stop"), "ok")
            self.assertLess(time.monotonic() - started, 1.5)
            for sock in open_:
                data, closed, waited = receive_all(sock)
                self.assertEqual((data, closed), (b"", True))
                self.assertLess(waited, 1.0)
                sock.close()
            self.assertTrue(wait_for(lambda: "read-only-http-" not in threads_of(serve.process.pid)))
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection((serve.host, serve.port), timeout=DEADLINE)
            self.assertEqual(serve.command(cmd="stop"), "error: the server is not running")

    def test_a_port_in_use_gives_the_system_text(self):
        with socket.socket() as other:
            other.bind(("127.0.0.1", 0))
            other.listen(1)
            port = other.getsockname()[1]
            with self.assertRaises(RuntimeError) as failed:
                ReadApiServe(PROGRAM, f"127.0.0.1:{port}")
            self.assertIn("'error: Address already in use (os error 98)'", str(failed.exception))

    def test_an_address_outside_the_rule_is_refused(self):
        with self.assertRaises(RuntimeError) as failed:
            ReadApiServe(PROGRAM, "8.8.8.8:0")
        self.assertIn("Read API requires an explicit loopback or private IPv4 address", str(failed.exception))

    def test_sigterm_stops_the_server_and_ends_the_program(self):
        serve = ReadApiServe(PROGRAM)
        serve.process.terminate()
        self.assertEqual(serve.process.wait(timeout=DEADLINE), 0)
        serve.close()

    def test_the_server_answers_again_once_descriptors_are_free(self):
        if "UBSAN_OPTIONS" in os.environ:
            # With every descriptor taken, the sanitizers' runtime cannot test whether memory is readable (it
            # writes it into a pipe) and reports a sound virtual call as one on an invalid object.
            self.skipTest("the address and undefined-behaviour sanitizers need free descriptors of their own")
        # A limit that lets the server hold only a few connections: the rest wait in the backlog, their accepts
        # failing with EMFILE until the deadline closes the first ones.
        def low_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (24, 24))

        with read_api_serve(PROGRAM, preexec_fn=low_limit) as serve:
            with open(f"/proc/{serve.process.pid}/limits") as limits:
                self.assertRegex(limits.read(), r"Max open files\s+24\s+24")
            held = [connect(serve.host, serve.port) for _ in range(30)]
            # Well past the 2 s deadline of the connections the server could take.
            time.sleep(2.5)
            for sock in held:
                sock.close()
            assert_health(self, serve)
            self.assertIn("read-only-http-", threads_of(serve.process.pid))


class PrivateAddress(unittest.TestCase):
    """A private address exists only in a network namespace of the test's own (unshare -n, as root), on its lo."""

    def test_a_private_address_is_served_in_a_namespace_of_its_own(self):
        if os.geteuid() != 0:
            self.skipTest("a network namespace of its own needs root (unshare -n); the handler's table covers it")
        inner = subprocess.run(["unshare", "-n", sys.executable, os.path.abspath(__file__), PROGRAM,
                                "InNamespace"], env={**os.environ, "READ_API_IN_NAMESPACE": "1"},
                               capture_output=True, text=True, timeout=120)
        self.assertEqual(inner.returncode, 0, inner.stdout + inner.stderr)
        self.assertIn("OK", inner.stderr)
        self.assertNotIn("skipped", inner.stderr)


@unittest.skipUnless(os.environ.get("READ_API_IN_NAMESPACE") == "1", "runs inside PrivateAddress's namespace")
class InNamespace(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        for address in ("10.1.2.3/32", "192.168.1.5/32"):
            subprocess.run(["ip", "addr", "add", address, "dev", "lo"], check=True)

    def test_served_on_a_private_address_and_refused_on_an_absent_one(self):
        for bind in ("10.1.2.3", "192.168.1.5"):
            with self.subTest(bind), read_api_serve(PROGRAM, f"{bind}:0") as serve:
                self.assertEqual(serve.host, bind)
                assert_health(self, serve)
                # "localhost" passes on a loopback address only.
                line, _, body = split_response(
                    exchange(serve.host, serve.port, request(host=f"localhost:{serve.port}")))
                self.assertEqual((line, body), ("HTTP/1.1 403 Forbidden", b'{"error":"origin_not_allowed"}'))
        with self.assertRaises(RuntimeError) as failed:
            ReadApiServe(PROGRAM, "192.168.1.6:0")
        self.assertIn("'error: Cannot assign requested address (os error 99)'", str(failed.exception))


if __name__ == "__main__":
    PROGRAM = sys.argv[1]
    unittest.main(argv=[sys.argv[0], *sys.argv[2:]], verbosity=2)

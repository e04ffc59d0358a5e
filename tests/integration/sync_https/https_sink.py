#!/usr/bin/python3
"""A scripted HTTPS sink for the sync exchange tests.

Usage: https_sink.py <work dir>

Makes, with openssl, a CA and a server certificate for 127.0.0.1 and localhost, a certificate of that CA for another
host name, and a second CA with a certificate for 127.0.0.1; then serves HTTPS on four loopback ports:
  main, alt         the good certificate (alt is another origin for redirects)
  wrong_name        the CA's certificate for "other-host.invalid"
  wrong_ca          the second CA's certificate for 127.0.0.1
the same answers in clear HTTP on the port `plain`, and a CONNECT proxy on the port `proxy`. When ready it writes <work dir>/ready.json with the ports and the path of
the CA bundle ("ca_file").

Every request is appended to <work dir>/records.jsonl as one JSON line: {"port", "method", "path", "headers" (the
raw header lines in their order, as "Name: value"), "body"}; every CONNECT as {"connect": "<host>:<port>", "headers": [its header lines]}.

Each request is answered by the next step of <work dir>/script.json (a JSON list, re-read whenever the file is
replaced; its steps are taken in order, one per request); with no step left the answer accepts every event. A step
is an object:
  {"status": 503, "headers": [["Retry-After", "120"]], "body": "..."}   an answer as given (headers also as
                                                                        an object of names and values)
  {"redirect": 307, "to": "alt", "path": "/next"}                       Location: https://127.0.0.1:<alt>/next
  {"redirect": 302, "location": "http://127.0.0.1:1/x"}                 Location as given
  {"results": {...}}   a 200 answer built from the request: "default" and, per event id, "events" give each
                       result's members ({"status": "accepted", "retryable": false} when not given); "mutate"
                       names one fault: extra_member, extra_result_member, repeated_member, upper_request_id,
                       missing_result, extra_result, unknown_event, repeated_event, reversed (no fault: the results
                       in the other order), "api_version" sets the version.
  "pad_to": with "results", white space after the answer up to a body of that many bytes;
  "delay": seconds before the head is sent; "stall_body": seconds after the head and the first 8 bytes of the body, then the rest;
  "hold": a path; the answer waits until that file exists.
"""
import http.server
import json
import os
import select
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time

WORK = sys.argv[1]
RECORDS = os.path.join(WORK, "records.jsonl")
SCRIPT = os.path.join(WORK, "script.json")
LOCK = threading.Lock()
STATE = {"stamp": None, "steps": [], "next": 0}


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, cwd=WORK, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(name):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.pem",
            "-days", "2", "-subj", f"/CN={name}", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")


def make_cert(name, ca, san):
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr",
            "-subj", f"/CN={name}")
    with open(os.path.join(WORK, f"{name}.ext"), "w", encoding="ascii") as ext:
        ext.write(f"subjectAltName={san}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.pem", "-CAkey", f"{ca}.key", "-CAcreateserial",
            "-out", f"{name}.pem", "-days", "2", "-extfile", f"{name}.ext")


def record(entry):
    with LOCK:
        with open(RECORDS, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry, ensure_ascii=False) + "\n")


def next_step():
    with LOCK:
        try:
            stat = os.stat(SCRIPT)
            stamp = (stat.st_ino, stat.st_mtime_ns, stat.st_size)
        except FileNotFoundError:
            stamp = None
        if stamp != STATE["stamp"]:
            STATE["stamp"] = stamp
            STATE["next"] = 0
            if stamp is None:
                STATE["steps"] = []
            else:
                with open(SCRIPT, encoding="utf-8") as text:
                    STATE["steps"] = json.load(text)
        if STATE["next"] < len(STATE["steps"]):
            STATE["next"] += 1
            return STATE["steps"][STATE["next"] - 1]
        return {"results": {}}


def results_answer(spec, request_body):
    request = json.loads(request_body)
    results = []
    for event in request["events"]:
        result = {"event_id": event["event_id"], "status": "accepted", "retryable": False}
        result.update(spec.get("default", {}))
        result.update(spec.get("events", {}).get(event["event_id"], {}))
        results.append(result)
    answer = {"api_version": spec.get("api_version", 1), "request_id": request["request_id"], "results": results}
    mutate = spec.get("mutate")
    text = None
    if mutate == "extra_member":
        answer["extra"] = True
    elif mutate == "extra_result_member":
        results[0]["extra"] = 1
    elif mutate == "upper_request_id":
        answer["request_id"] = request["request_id"].upper()
    elif mutate == "missing_result":
        results.pop()
    elif mutate == "extra_result":
        results.append(dict(results[0], event_id="00000000-0000-4000-8000-000000000000"))
    elif mutate == "unknown_event":
        results[-1]["event_id"] = "00000000-0000-4000-8000-000000000000"
    elif mutate == "repeated_event":
        results[-1]["event_id"] = results[0]["event_id"]
    elif mutate == "reversed":
        results.reverse()
    elif mutate == "repeated_member":
        text = json.dumps(answer)[:-1] + ',"api_version":1}'
    return text if text is not None else json.dumps(answer)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", errors="replace") if length else ""
        record({"port": self.server.server_address[1], "method": self.command, "path": self.path,
                "headers": [f"{name}: {value}" for name, value in self.headers.items()], "body": body})
        step = next_step()
        if "hold" in step:
            deadline = time.monotonic() + 60
            while not os.path.exists(step["hold"]) and time.monotonic() < deadline:
                time.sleep(0.02)
        if "delay" in step:
            time.sleep(step["delay"])
        headers = step.get("headers", [])
        headers = [list(pair) for pair in (headers.items() if isinstance(headers, dict) else headers)]
        if "redirect" in step:
            status = step["redirect"]
            location = step.get("location")
            if location is None:
                location = f"https://127.0.0.1:{PORTS[step.get('to', 'main')]}{step.get('path', '/')}"
            headers.append(["Location", location])
            payload = b""
        elif "results" in step:
            status = 200
            payload = results_answer(step["results"], body).encode("utf-8")
            if "pad_to" in step:  # white space after the value, up to a body of that many bytes
                payload += b" " * (step["pad_to"] - len(payload))
        else:
            status = step.get("status", 200)
            payload = step.get("body", "").encode("utf-8")
        self.send_response_only(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if "stall_body" in step:
            self.wfile.write(payload[:8])
            self.wfile.flush()
            time.sleep(step["stall_body"])
            self.wfile.write(payload[8:])  # a client without a limit would get the whole answer
            return
        self.wfile.write(payload)

    do_POST = do_GET = do_PUT = handle_any


class TlsServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def __init__(self, cert, key):
        super().__init__(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(WORK, cert), os.path.join(WORK, key))
        self.socket = context.wrap_socket(self.socket, server_side=True)

    def handle_error(self, request, client_address):
        pass  # a client that gave up (a time limit, a refused certificate) is part of the test


class PlainServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """The same answers without TLS: where a batch sent in clear would be seen."""
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)


class ProxyHandler(socketserver.BaseRequestHandler):
    def handle(self):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.request.recv(4096)
            if not chunk:
                return
            head += chunk
        line = head.split(b"\r\n", 1)[0].decode("latin-1").split()
        if len(line) < 2 or line[0] != "CONNECT":
            self.request.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        record({"connect": line[1], "headers": head.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")[1:]})
        host, port = line[1].rsplit(":", 1)
        upstream = socket.create_connection((host, int(port)))
        self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        rest = head.split(b"\r\n\r\n", 1)[1]
        if rest:
            upstream.sendall(rest)
        sockets = [self.request, upstream]
        try:
            while True:
                ready, _, _ = select.select(sockets, [], [], 30)
                if not ready:
                    return
                for sock in ready:
                    data = sock.recv(65536)
                    if not data:
                        return
                    (upstream if sock is self.request else self.request).sendall(data)
        except OSError:
            return
        finally:
            upstream.close()


class ProxyServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    make_ca("ca")
    make_cert("server", "ca", "IP:127.0.0.1,DNS:localhost")
    make_cert("other-name", "ca", "DNS:other-host.invalid")
    make_ca("other-ca")
    make_cert("stranger", "other-ca", "IP:127.0.0.1,DNS:localhost")
    servers = {
        "main": TlsServer("server.pem", "server.key"),
        "alt": TlsServer("server.pem", "server.key"),
        "wrong_name": TlsServer("other-name.pem", "other-name.key"),
        "wrong_ca": TlsServer("stranger.pem", "stranger.key"),
        "plain": PlainServer(),
        "proxy": ProxyServer(("127.0.0.1", 0), ProxyHandler),
    }
    for name, server in servers.items():
        PORTS[name] = server.server_address[1]
        threading.Thread(target=server.serve_forever, daemon=True).start()
    ready = dict(PORTS, ca_file=os.path.join(WORK, "ca.pem"))
    with open(os.path.join(WORK, "ready.json.tmp"), "w", encoding="utf-8") as out:
        json.dump(ready, out)
    os.rename(os.path.join(WORK, "ready.json.tmp"), os.path.join(WORK, "ready.json"))
    # Ends with its parent: stdin is a pipe that closes when the test program exits.
    sys.stdin.read()


PORTS = {}
if __name__ == "__main__":
    main()

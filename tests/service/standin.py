#!/usr/bin/env python3
"""A stand-in of the Brokerly service for tests, over real HTTPS on 127.0.0.1.

State lives in the folder given by --state-dir; every file there is re-read on
each request, so a test changes the service's behaviour by writing files:

  routes.json    {"METHOD /path": answer or [answers used in turn, last repeats]}
  keys.json      {"<keyId>": "<secret>"} for the signed upload operations
  clock.json     {"offset": seconds added to the real clock, "window": seconds}
  pairing.json   {"decision": "pending"|"approve"|"deny"|"expire",
                  "keyId": ..., "secret": ..., "start": {members of the start answer}}
  version.json   the version document served at /api/sync/version

An answer is {"status", "headers" (object, or list of [name, value]), "body" |
"body_base64" | "body_file", "delay", "stall", "drop", "if_none_match",
"stream_bytes"}. A "Content-Length" is added unless the headers name one or a
"Transfer-Encoding"; with the latter the body is sent as given, so a test
writes its chunks itself. "stream_bytes": N sends the body as N bytes of "fill" (default
"x") with no length, then closes the connection, as an endless or cut-short
reply would.

Every request is appended to requests.jsonl, with "received" the time its
body had arrived (seconds since 1970). Start-up prints "READY <port>".
The server exits when its parent dies or its standard input closes.
"""

import argparse
import base64
import binascii
import hashlib
import hmac
import http.server
import json
import os
import re
import secrets
import select
import signal
import socket
import ssl
import sys
import threading
import time
import zlib

SIGNED_PATHS = {
    "/v1/upload": (202, {"accepted": True}),
    "/v1/upload/observations": (202, {"records": 0, "dropped": 0}),
    "/v1/upload/ledger": (200, {"linked": True, "stored": 0}),
    "/v1/upload/sightings": (200, {"added": 0}),
    "/v1/upload/pvp-points": (200, {"added": 0, "characters": 0, "refused": 0, "deferred": 0}),
    "/v1/upload/check": (200, None),
    "/v1/upload/stats": (200, {}),
    "/v1/upload/watch": (200, {}),
}

SIGNED_HEADERS = ["content-type", "x-brk-key", "x-brk-ts", "x-brk-nonce", "x-brk-signature"]
GZIP_HEADER = bytes([0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF])
CODE_ALPHABET = "ABCDEFGHJKMNPQRSTUVWXYZ23456789"
DEFAULT_CLOCK_WINDOW = 300
STALL_LIMIT = 600


class State:
    def __init__(self, directory, port):
        self.dir = directory
        self.port = port
        self.lock = threading.Lock()
        self.turns = {}  # (route key, answers) -> answers given so far
        self.tokens = {}  # pairing token -> "pending" | "consumed" | "cancelled" | "expired" | "denied"

    def path(self, name):
        return os.path.join(self.dir, name)

    def read_json(self, name, default):
        try:
            with open(self.path(name), "rb") as f:
                return json.loads(f.read().decode("utf-8"))
        except FileNotFoundError:
            return default

    def write_json(self, name, value):
        tmp = self.path(name + ".tmp")
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(value, f)
        os.replace(tmp, self.path(name))

    def record(self, entry):
        line = json.dumps(entry, ensure_ascii=True) + "\n"
        with self.lock:
            with open(self.path("requests.jsonl"), "a", encoding="utf-8") as f:
                f.write(line)

    def route(self, key):
        routes = self.read_json("routes.json", {})
        if key not in routes:
            return None
        answers = routes[key]
        if not isinstance(answers, list):
            return answers
        if not answers:
            return None
        ident = (key, json.dumps(answers, sort_keys=True))
        with self.lock:
            turn = self.turns.get(ident, 0)
            self.turns[ident] = turn + 1
        return answers[min(turn, len(answers) - 1)]

    def server_now(self):
        clock = self.read_json("clock.json", {})
        if "now" in clock:
            return int(clock["now"])
        return int(time.time()) + int(clock.get("offset", 0))

    def clock_window(self):
        return int(self.read_json("clock.json", {}).get("window", DEFAULT_CLOCK_WINDOW))

    def base_url(self):
        return "https://127.0.0.1:%d" % self.port


def verify_signed(state, headers, body):
    """Checks a signed upload independently of the client. Returns
    (error text or None, key id, time stamp)."""
    names = [name.lower() for name, _ in headers]
    signed = [n for n in names if n in SIGNED_HEADERS or n == "content-encoding"]
    values = {}
    for name, value in headers:
        values.setdefault(name.lower(), value)
    encoded = "content-encoding" in values
    expected = SIGNED_HEADERS + (["content-encoding"] if encoded else [])
    if signed != expected:
        return "signed headers out of order or repeated: %s" % ", ".join(signed), None, None
    if values["content-type"] != "application/json":
        return "content-type is %r" % values["content-type"], None, None
    ts_text = values["x-brk-ts"]
    if not re.fullmatch(r"0|[1-9][0-9]*", ts_text):
        return "x-brk-ts is not a plain decimal number", None, None
    nonce = values["x-brk-nonce"]
    if not re.fullmatch(r"[A-Za-z0-9_-]{22}", nonce):
        return "x-brk-nonce is not 22 URL-safe Base64 characters", None, None
    try:
        if len(base64.urlsafe_b64decode(nonce + "==")) != 16:
            return "x-brk-nonce does not hold 16 bytes", None, None
    except (binascii.Error, ValueError):
        return "x-brk-nonce is not Base64", None, None
    signature = values["x-brk-signature"]
    if not re.fullmatch(r"[0-9a-f]{64}", signature):
        return "x-brk-signature is not 64 lower-case hex digits", None, None
    if encoded:
        if values["content-encoding"] != "gzip":
            return "content-encoding is %r" % values["content-encoding"], None, None
        if body[:10] != GZIP_HEADER:
            return "gzip header is %s" % body[:10].hex(), None, None
        inflater = zlib.decompressobj(wbits=31)
        try:
            inflater.decompress(body)
        except zlib.error as e:
            return "body is not a gzip member: %s" % e, None, None
        if not inflater.eof or inflater.unused_data:
            return "body is not exactly one gzip member", None, None
    key_id = values["x-brk-key"]
    keys = state.read_json("keys.json", {})
    if key_id not in keys:
        return "unknown key", key_id, int(ts_text)
    digest = hashlib.sha256(body).hexdigest()
    message = "BRK1\n%s\n%s\n%s" % (ts_text, nonce, digest)
    wanted = hmac.new(keys[key_id].encode("utf-8"), message.encode("utf-8"), hashlib.sha256).hexdigest()
    if not hmac.compare_digest(wanted, signature):
        return "bad signature", key_id, int(ts_text)
    return None, key_id, int(ts_text)


def random_code():
    pick = lambda: "".join(secrets.choice(CODE_ALPHABET) for _ in range(4))
    return pick() + "-" + pick()


class Handler(http.server.BaseHTTPRequestHandler):
    # A reply goes out as two writes, its head and then its body. With
    # Nagle's algorithm on, the body's last short segment waits for the
    # client's acknowledgement of the rest, which the client may delay by
    # 40 ms: a stall that real services, which send with TCP_NODELAY, do not
    # have, and which would add its 40 ms to some replies and not others.
    disable_nagle_algorithm = True
    protocol_version = "HTTP/1.1"
    server_version = "BrokerlyStandIn/1"
    sys_version = ""

    def log_message(self, *args):
        pass

    def setup(self):
        self.request.settimeout(30)
        self.request.do_handshake()
        self.request.settimeout(None)
        super().setup()

    def do_GET(self):
        self.serve()

    def do_POST(self):
        self.serve()

    def do_PUT(self):
        self.serve()

    def do_DELETE(self):
        self.serve()

    def read_body(self):
        if self.headers.get("transfer-encoding", "").lower() == "chunked":
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    break
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
            return b"".join(chunks)
        length = int(self.headers.get("content-length", "0") or "0")
        return self.rfile.read(length) if length else b""

    def serve(self):
        state = self.server.state
        path, _, query = self.path.partition("?")
        body = self.read_body()
        received = time.time()
        headers = list(self.headers.items())
        entry = {
            "received": received,
            "method": self.command,
            "path": path,
            "query": query,
            "headers": [[k, v] for k, v in headers],
            "body_base64": base64.b64encode(body).decode("ascii"),
            "body_sha256": hashlib.sha256(body).hexdigest(),
            "verified": None,
            "verify_error": "",
        }
        key = "%s %s" % (self.command, path)
        builtin = None
        if self.command == "POST" and path in SIGNED_PATHS:
            error, key_id, ts = verify_signed(state, headers, body)
            entry["verified"] = error is None
            entry["verify_error"] = error or ""
            builtin = lambda: self.signed_answer(path, error, ts)
        elif self.command == "POST" and path.startswith("/api/pair/"):
            builtin = lambda: self.pairing_answer(path, body)
        elif self.command == "GET" and path == "/api/sync/version":
            builtin = self.version_answer
        state.record(entry)

        answer = state.route(key)
        if answer is None:
            answer = builtin() if builtin else {"status": 404, "body": json.dumps({"error": "no such operation"})}
        self.answer(answer)

    def signed_answer(self, path, error, ts):
        state = self.server.state
        now = state.server_now()
        if error in ("unknown key", "bad signature"):
            return {"status": 401, "body": json.dumps({"error": error, "serverTs": now})}
        if error:
            return {"status": 400, "body": json.dumps({"error": error, "serverTs": now})}
        if abs(ts - now) > state.clock_window():
            return {"status": 401, "body": json.dumps({"error": "timestamp outside the clock window", "serverTs": now})}
        status, doc = SIGNED_PATHS[path]
        if doc is None:
            doc = {"skewSeconds": ts - now, "label": "stand-in key"}
        return {"status": status, "body": json.dumps(doc)}

    def pairing_answer(self, path, body):
        state = self.server.state
        control = state.read_json("pairing.json", {})
        if path == "/api/pair/start":
            token = secrets.token_urlsafe(36)  # 48 characters
            with state.lock:
                state.tokens[token] = "pending"
            doc = {"code": random_code(), "token": token, "expiresIn": 600, "interval": 5}
            doc.update(control.get("start", {}))
            if doc.get("token") != token:
                with state.lock:
                    state.tokens[doc["token"]] = "pending"
            return {"status": 200, "body": json.dumps(doc)}
        try:
            token = json.loads(body.decode("utf-8"))["token"]
        except (ValueError, KeyError, TypeError):
            return {"status": 400, "body": json.dumps({"error": "no token"})}
        with state.lock:
            known = state.tokens.get(token)
        if path == "/api/pair/cancel":
            if known == "pending":
                with state.lock:
                    state.tokens[token] = "cancelled"
            return {"status": 204, "body": ""}
        if path != "/api/pair/poll":
            return {"status": 404, "body": json.dumps({"error": "no such operation"})}
        if known is None:
            return {"status": 200, "body": json.dumps({"status": "unknown"})}
        if known != "pending":
            return {"status": 200, "body": json.dumps({"status": known})}
        decision = control.get("decision", "pending")
        if decision == "approve":
            key_id = control.get("keyId") or "brk_" + "".join(secrets.choice("abcdefghijklmnopqrstuvwxyz0123456789") for _ in range(16))
            secret = control.get("secret") or secrets.token_urlsafe(32)
            keys = state.read_json("keys.json", {})
            keys[key_id] = secret
            state.write_json("keys.json", keys)
            with state.lock:
                state.tokens[token] = "consumed"
            return {"status": 200, "body": json.dumps({"status": "approved", "keyId": key_id, "secret": secret})}
        final = {"deny": "denied", "expire": "expired"}.get(decision)
        if final:
            with state.lock:
                state.tokens[token] = final
            return {"status": 200, "body": json.dumps({"status": final})}
        return {"status": 200, "body": json.dumps({"status": "pending"})}

    def version_answer(self):
        state = self.server.state
        doc = state.read_json("version.json", None)
        if doc is None:
            doc = {
                "version": "0.2.27",
                "downloadUrl": state.base_url() + "/download/brokerly-sync-0.2.27.msi",
                "page": state.base_url() + "/download",
                "released": "2026-01-01",
            }
        return {"status": 200, "body": json.dumps(doc)}

    def answer(self, answer):
        inm = answer.get("if_none_match")
        if isinstance(inm, dict):
            tag = self.headers.get("if-none-match")
            if tag is not None and tag in inm:
                answer = inm[tag]
        if answer.get("delay"):
            time.sleep(float(answer["delay"]))
        if answer.get("stall"):
            self.stall()
            return
        if answer.get("drop"):
            self.drop()
            return
        if answer.get("stream_bytes") is not None:
            self.stream(answer)
            return
        if "body_file" in answer:
            with open(answer["body_file"], "rb") as f:
                payload = f.read()
        elif "body_base64" in answer:
            payload = base64.b64decode(answer["body_base64"])
        else:
            payload = answer.get("body", "").encode("utf-8")
        headers = answer.get("headers", {})
        if isinstance(headers, dict):
            headers = list(headers.items())
        status = int(answer.get("status", 200))
        self.send_response(status)
        # A reply framed by its own Transfer-Encoding carries no length:
        # the body given is then sent as it is, chunks and all.
        if not any(name.lower() in ("content-length", "transfer-encoding") for name, _ in headers):
            headers = headers + [("Content-Length", str(len(payload)))]
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD" and status not in (204, 304) and payload:
            self.wfile.write(payload)
        self.wfile.flush()

    def stall(self):
        # Hold the connection open without a word until the client gives up.
        self.close_connection = True
        deadline = time.monotonic() + STALL_LIMIT
        sock = self.connection
        while time.monotonic() < deadline:
            readable, _, _ = select.select([sock], [], [], 0.2)
            if readable:
                try:
                    if not sock.recv(1):
                        return
                except (OSError, ssl.SSLError):
                    return

    def stream(self, answer):
        self.close_connection = True
        self.send_response(int(answer.get("status", 200)))
        headers = answer.get("headers", {})
        if isinstance(headers, dict):
            headers = list(headers.items())
        for name, value in headers + [("Connection", "close")]:
            self.send_header(name, value)
        self.end_headers()
        left = int(answer["stream_bytes"])
        chunk = (answer.get("fill", "x").encode("utf-8") * 65536)[:65536]
        try:
            while left > 0:
                piece = chunk[: min(left, len(chunk))]
                self.wfile.write(piece)
                left -= len(piece)
            self.wfile.flush()
        except (OSError, ssl.SSLError):
            return

    def drop(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Clients that refuse our certificate or give up mid-answer are part
        # of the tests; only unexpected faults are worth a trace.
        exc = sys.exc_info()[1]
        if isinstance(exc, (ssl.SSLError, ConnectionError, BrokenPipeError, TimeoutError, OSError)):
            return
        super().handle_error(request, client_address)


def watch_parent(parent):
    def by_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        except OSError:
            pass
        os._exit(0)

    def by_pid():
        while True:
            if os.getppid() != parent:
                os._exit(0)
            time.sleep(0.5)

    threading.Thread(target=by_stdin, daemon=True).start()
    threading.Thread(target=by_pid, daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--state-dir", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    watch_parent(os.getppid())
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["http/1.1"])

    server = Server(("127.0.0.1", args.port), Handler)
    # The handshake runs in the request's own thread, so a client that never
    # completes it blocks nobody else.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    os.makedirs(args.state_dir, exist_ok=True)
    server.state = State(args.state_dir, server.server_address[1])
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever(poll_interval=0.2)


if __name__ == "__main__":
    main()

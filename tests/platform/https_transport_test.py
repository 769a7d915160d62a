#!/usr/bin/env python3
"""The platform HTTPS transport against the stand-in service, through
tests/platform/https_probe: one table of answers that every operating system's
transport must give alike.

    https_transport_test.py [unittest options] -- PROBE COMMAND...

for example `-- build/test/tests/platform/https_probe` on Linux, or
`-- wine64 build/windows/tests/windows/https_probe.exe` for the Windows
build. The stand-in runs on this machine; a probe under Wine reaches it over
loopback and reads its files by their Linux paths.

Answers are compared whole, except the texts of failures that each
transport words in its own way (libcurl's messages on Linux; the program's
own around the system's messages on Windows): those are in ERRORS, one
pattern per transport.
"""

import base64
import hashlib
import json
import os
import re
import select
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "..", "service", "standin.py")
CONNECT_PROXY = os.path.join(HERE, "..", "service", "connect_proxy.py")
PROBE = []  # set from the command line
WORK = None  # a temporary folder for the whole run
HEADERS_TOO_LARGE = "the reply's headers are larger than the client accepts"
UNFRAMED_BODY = "the reply had no length and ended with the connection, so it may be cut short"
# Three megabytes of every byte value, to cross many TLS records.
LARGE = bytes(range(256)) * 12288
PEER = r"127\.0\.0\.1:\d+"

ERRORS = {
    "unknown authority": {
        "linux": r"SSL peer certificate or SSH remote key was not OK: SSL certificate problem: unable to get local issuer certificate",
        "windows": r"the certificate of (127\.0\.0\.1|localhost):\d+ is not trusted: it is not issued by an authority the program trusts",
    },
    "expired": {
        "linux": r"SSL peer certificate or SSH remote key was not OK: SSL certificate problem: certificate has expired",
        "windows": r"the certificate of %s is not trusted: it has expired or is not yet valid" % PEER,
    },
    "wrong address": {
        "linux": r"SSL peer certificate or SSH remote key was not OK: SSL: no alternative certificate subject name matches target (host name|ipv4 address) '127\.0\.0\.1'",
        "windows": r"the certificate of %s is not trusted: it is not valid for the address 127\.0\.0\.1" % PEER,
    },
    "wrong name": {
        "linux": r"SSL peer certificate or SSH remote key was not OK: SSL: no alternative certificate subject name matches target host name 'localhost'",
        "windows": r"the certificate of localhost:\d+ is not trusted: it is not valid for the name localhost",
    },
    "stalled": {
        "linux": r"Timeout was reached: Operation timed out after \d+ milliseconds with 0 bytes received",
        "windows": r"could not read the reply from %s: timed out after 1500 ms" % PEER,
    },
    "endless": {
        "linux": r"Timeout was reached: Operation timed out after \d+ milliseconds with \d+ bytes received",
        "windows": r"could not read the reply from %s: timed out after 1500 ms" % PEER,
    },
    "dropped": {
        "linux": r"Server returned nothing \(no headers, no data\): Empty reply from server",
        "windows": r"could not read the reply from %s: the server closed the connection without answering" % PEER,
    },
    "refused": {
        "linux": r"Couldn't connect to server: Failed to connect to 127\.0\.0\.1 port \d+ after \d+ ms: (Couldn't connect to server|Connection refused)",
        "windows": r"could not connect to %s: .+ \(os error 10061\)" % PEER,
    },
    "plain http": {
        "linux": r'invalid request: Unsupported protocol: Protocol "http" not supported( or disabled in libcurl)?',
        "windows": r"invalid request: only https addresses are supported",
    },
    # The connection stays open on Linux, where libcurl keeps it alive, and
    # closes on Windows, whose requests ask for that.
    "cut short": {
        "linux": r"Timeout was reached: Operation timed out after \d+ milliseconds with 5 out of 100 bytes received",
        "windows": r"could not read the reply from %s: the connection closed before the whole body arrived" % PEER,
    },
}


def transport():
    return "windows" if PROBE[-1].lower().endswith(".exe") else "linux"


def run(command, cwd):
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop_server(process):
    """Ends a server this test started: closing its input asks it to stop;
    one that does not within 10 s is killed."""
    process.stdin.close()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    process.stdout.close()


# RSA keys: Wine's certificate checks take an ECDSA signature whose r or s is
# shorter than 32 bytes (about one in a hundred) for a bad signature.
NEW_KEY = ["-newkey", "rsa:2048"]


class Authority:
    """A certificate authority of the test's own, which signs server
    certificates for the names it is given."""

    def __init__(self, folder, name, issuer=None):
        """Self-signed, or signed by the issuer (another Authority)."""
        self.folder = folder
        os.makedirs(folder)
        self.certificate = os.path.join(folder, "ca.pem")
        if issuer is None:
            run(["openssl", "req", "-x509", *NEW_KEY, "-nodes",
                 "-keyout", "ca.key", "-out", "ca.pem", "-days", "30", "-subj", "/CN=" + name,
                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
                folder)
            return
        with open(os.path.join(folder, "ca.ext"), "w") as f:
            f.write("basicConstraints = critical, CA:TRUE\nkeyUsage = critical, keyCertSign, cRLSign\n")
        run(["openssl", "req", *NEW_KEY, "-nodes",
             "-keyout", "ca.key", "-out", "ca.csr", "-subj", "/CN=" + name], folder)
        run(["openssl", "x509", "-req", "-in", "ca.csr", "-CA", issuer.certificate, "-CAkey",
             os.path.join(issuer.folder, "ca.key"), "-CAcreateserial", "-out", "ca.pem", "-days", "30",
             "-extfile", "ca.ext"], folder)

    def server(self, name, alt_names, days=30):
        with open(os.path.join(self.folder, name + ".ext"), "w") as f:
            f.write("basicConstraints = critical, CA:FALSE\nkeyUsage = critical, digitalSignature\n"
                    "extendedKeyUsage = serverAuth\nsubjectAltName = %s\n" % alt_names)
        run(["openssl", "req", *NEW_KEY, "-nodes",
             "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name], self.folder)
        run(["openssl", "x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
             "-out", name + ".pem", "-days", str(days), "-extfile", name + ".ext"], self.folder)
        return os.path.join(self.folder, name + ".pem"), os.path.join(self.folder, name + ".key")


class StandIn:
    """tests/service/standin.py with one certificate, until closed."""

    def __init__(self, certificate, folder):
        self.state = os.path.join(folder, "state")
        os.makedirs(self.state)
        cert, key = certificate
        self.process = subprocess.Popen(
            [sys.executable, STANDIN, "--cert", cert, "--key", key, "--state-dir", self.state, "--port", "0"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ready, _, _ = select.select([self.process.stdout], [], [], 60)
        line = self.process.stdout.readline().decode() if ready else ""
        if not line.startswith("READY "):
            self.close()
            raise RuntimeError("the stand-in service did not start: %r" % line)
        self.port = int(line.split()[1])

    def url(self, path, host="127.0.0.1"):
        return "https://%s:%d%s" % (host, self.port, path)

    def set_routes(self, routes):
        target = os.path.join(self.state, "routes.json")
        with open(target + ".tmp", "w") as f:
            json.dump(routes, f)
        os.replace(target + ".tmp", target)

    def requests(self):
        try:
            with open(os.path.join(self.state, "requests.jsonl")) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def forget_requests(self):
        try:
            os.remove(os.path.join(self.state, "requests.jsonl"))
        except FileNotFoundError:
            pass

    def close(self):
        stop_server(self.process)


def probe(method, url, roots, headers=(), body=None, body_limit=None, deadline_ms=20000, header_limit=None, proxy=None):
    """Runs the probe once; its answer as a dictionary, and the seconds it
    took."""
    args = PROBE + ["--roots", roots, "--deadline-ms", str(deadline_ms)]
    for name, value in headers:
        args += ["--header", name, value]
    if body is not None:
        body_file = os.path.join(WORK, "body")
        with open(body_file, "wb") as f:
            f.write(body)
        args += ["--body-file", body_file]
    if body_limit is not None:
        args += ["--body-limit", str(body_limit)]
    if header_limit is not None:
        args += ["--header-limit", str(header_limit)]
    args += [method, url]
    # Files, not pipes: Wine's server outlives the probe for a few seconds
    # and would hold a pipe open that long.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        started = time.monotonic()
        code = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=120,
                              env=proxy_environment(proxy)).returncode
        took = time.monotonic() - started
        out.seek(0)
        err.seek(0)
        printed = out.read().decode("utf-8", "replace")
        complaint = err.read().decode("utf-8", "replace")
    lines = [line for line in printed.splitlines() if line.startswith("{")]
    if code != 0 or not lines:
        raise AssertionError("the probe failed (%d): %s %s" % (code, printed, complaint[-2000:]))
    return json.loads(lines[-1]), took


PROXY_VARIABLES = ("https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY")


def proxy_environment(proxy):
    """The environment a probe runs in: no proxy settings of the machine's,
    and those of the test when it names some, as {"https_proxy": ...,
    "no_proxy": ...}."""
    env = {name: value for name, value in os.environ.items() if name not in PROXY_VARIABLES}
    env.update(proxy or {})
    return env


class ConnectProxy:
    """tests/service/connect_proxy.py, until closed."""

    def __init__(self, folder, *options):
        os.makedirs(folder, exist_ok=True)
        self.record = os.path.join(folder, "connects.jsonl")
        self.process = subprocess.Popen([sys.executable, CONNECT_PROXY, "--record", self.record] + list(options),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ready, _, _ = select.select([self.process.stdout], [], [], 60)
        line = self.process.stdout.readline().decode() if ready else ""
        if not line.startswith("READY "):
            self.close()
            raise RuntimeError("the test proxy did not start: %r" % line)
        self.port = int(line.split()[1])

    def address(self, credentials=""):
        return "http://%s127.0.0.1:%d" % (credentials + "@" if credentials else "", self.port)

    def connects(self):
        try:
            with open(self.record) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def forget(self):
        try:
            os.remove(self.record)
        except FileNotFoundError:
            pass

    def close(self):
        stop_server(self.process)


def response(status, body=b"", headers=None, over=False, failed=None):
    """The answer expected for a reply; `failed` is the body's error text,
    or a key of ERRORS."""
    expected = {
        "status": status,
        "body_base64": base64.b64encode(body).decode(),
        "body_failed": failed is not None,
        "body_error": failed or "",
        "body_over_limit": over,
    }
    if headers is not None:
        expected["headers"] = headers
    return expected


class TransportCase(unittest.TestCase):
    maxDiff = None

    def assertAnswer(self, got, expected):
        got = dict(got)
        # The date changes from one reply to the next, and the headers are
        # compared only where the case names them.
        if "headers" in expected:
            got["headers"] = [h for h in got.get("headers", []) if h[0] != "date"]
        else:
            got.pop("headers", None)
        wanted = dict(expected)
        if wanted.get("body_error") in ERRORS:
            pattern = ERRORS[wanted["body_error"]][transport()]
            self.assertRegex(got.get("body_error", ""), "^(%s)$" % pattern)
            wanted["body_error"] = got["body_error"]
        self.assertEqual(got, wanted)

    def assertError(self, got, key):
        self.assertEqual(list(got), ["error"], got)
        pattern = ERRORS[key][transport()] if key in ERRORS else re.escape(key)
        self.assertRegex(got["error"], "^(%s)$" % pattern)


class Exchanges(TransportCase):
    """Replies of a service whose certificate the transport trusts."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="https-transport-")
        authority = Authority(os.path.join(cls.temp.name, "trusted"), "Transport test authority")
        cls.roots = authority.certificate
        cls.service = StandIn(authority.server("service", "IP:127.0.0.1, DNS:localhost"), cls.temp.name)
        hundred = b"x" * 100
        large = os.path.join(cls.temp.name, "large")
        with open(large, "wb") as f:
            f.write(LARGE)
        chunked = b"5\r\nhello\r\n6;note=1\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n"
        chunked_hundred = b"40\r\n" + hundred[:64] + b"\r\n24\r\n" + hundred[64:] + b"\r\n0\r\n\r\n"
        cls.service.set_routes({
            "GET /markets": {"status": 200, "body": "[1,2]",
                             "headers": [["ETag", 'W/"7"'], ["X-Two", "a"], ["x-two", "  b  "]]},
            "POST /echo": {"status": 503, "body": "<html>down</html>"},
            "GET /hundred": {"status": 200, "body_base64": base64.b64encode(hundred).decode()},
            "GET /chunked": {"status": 200, "headers": {"Transfer-Encoding": "chunked"},
                             "body_base64": base64.b64encode(chunked).decode()},
            "GET /chunked-hundred": {"status": 200, "headers": {"Transfer-Encoding": "chunked"},
                                     "body_base64": base64.b64encode(chunked_hundred).decode()},
            "GET /large": {"status": 200, "body_file": large},
            "GET /empty": {"status": 204},
            "GET /unframed": {"status": 200, "stream_bytes": 1000},
            "GET /short": {"status": 200, "headers": {"Content-Length": "100"}, "body": "short"},
            "GET /big-header": {"status": 200, "headers": {"X-Big": "y" * 2000}, "body": "ok"},
            "GET /small-header": {"status": 200, "headers": {"X-Big": "y" * 600}, "body": "ok"},
            "GET /stall": {"stall": True},
            "GET /endless": {"status": 200, "stream_bytes": 1 << 40},
            "GET /drop": {"drop": True},
        })

    @classmethod
    def tearDownClass(cls):
        cls.service.close()
        cls.temp.cleanup()

    def setUp(self):
        self.service.forget_requests()

    def send(self, method, path, **options):
        got, _ = probe(method, self.service.url(path), self.roots, **options)
        return got

    def test_get_returns_status_headers_and_body(self):
        got = self.send("GET", "/markets?x=1")
        self.assertAnswer(got, response(200, b"[1,2]", headers=[
            ["server", "BrokerlyStandIn/1"], ["etag", 'W/"7"'], ["x-two", "a"], ["x-two", "b"], ["content-length", "5"]]))
        [seen] = self.service.requests()
        self.assertEqual((seen["method"], seen["path"], seen["query"]), ("GET", "/markets", "x=1"))
        names = {name.lower(): value for name, value in seen["headers"]}
        self.assertRegex(names["user-agent"], r"^Brokerly-sync/\d+\.\d+\.\d+$")
        self.assertEqual(names["host"], "127.0.0.1:%d" % self.service.port)
        # Nothing but the user agent joins the caller's headers: no types
        # offered, no compression asked for.
        for absent in ("accept", "accept-encoding", "content-type", "content-length"):
            self.assertNotIn(absent, names)

    def test_address_forms(self):
        port = self.service.port
        cases = [
            ("a query without a path", "https://127.0.0.1:%d?x=2" % port, "/", "x=2", "127.0.0.1:%d" % port),
            ("a fragment, never sent", "https://127.0.0.1:%d/markets?x=1#part" % port, "/markets", "x=1", "127.0.0.1:%d" % port),
            ("a host name", "https://localhost:%d/markets" % port, "/markets", "", "localhost:%d" % port),
        ]
        for name, url, path, query, host in cases:
            with self.subTest(name):
                self.service.forget_requests()
                got, _ = probe("GET", url, self.roots)
                self.assertIn("status", got, got)
                [seen] = self.service.requests()
                names = {n.lower(): v for n, v in seen["headers"]}
                self.assertEqual((seen["path"], seen["query"], names["host"]), (path, query, host))

    def test_post_sends_headers_in_order_and_body_bytes(self):
        body = b"a\x00b\xff"
        got = self.send("POST", "/echo", headers=[("x-brk-b", "2"), ("x-brk-a", "")], body=body)
        self.assertAnswer(got, response(503, b"<html>down</html>"))
        [seen] = self.service.requests()
        self.assertEqual(base64.b64decode(seen["body_base64"]), body)
        names = [name.lower() for name, _ in seen["headers"]]
        values = {name.lower(): value for name, value in seen["headers"]}
        self.assertLess(names.index("x-brk-b"), names.index("x-brk-a"))
        self.assertEqual(values["x-brk-a"], "")
        self.assertEqual(values["content-length"], "4")
        # A POST is not labelled as a form when the caller names no type.
        self.assertNotIn("content-type", values)

    def test_large_post_arrives_whole(self):
        body = LARGE[: 1500 * 1000]
        got = self.send("POST", "/echo", headers=[("content-type", "application/octet-stream")], body=body)
        self.assertAnswer(got, response(503, b"<html>down</html>"))
        [seen] = self.service.requests()
        self.assertEqual(seen["body_sha256"], hashlib.sha256(body).hexdigest())

    def test_bodies(self):
        hundred = b"x" * 100
        cases = [
            ("by length", "/hundred", None, response(200, hundred)),
            ("chunked, with an extension and a trailer", "/chunked", None, response(200, b"hello world")),
            ("many TLS records", "/large", None, response(200, LARGE)),
            ("no content", "/empty", None, response(204)),
            ("ended only by the connection", "/unframed", None, response(200, failed=UNFRAMED_BODY)),
            ("shorter than its length", "/short", None, response(200, failed="cut short")),
            ("exactly the limit", "/hundred", 100, response(200, hundred)),
            ("one byte over the limit", "/hundred", 99, response(200, hundred[:99], over=True)),
            ("far over the limit", "/hundred", 10, response(200, hundred[:10], over=True)),
            ("over the limit after many records", "/large", 1000000, response(200, LARGE[:1000000], over=True)),
            ("chunked over the limit", "/chunked-hundred", 70, response(200, hundred[:70], over=True)),
            # Reading stopped at the limit, so the missing end is no fault.
            ("unframed over the limit", "/unframed", 10, response(200, b"x" * 10, over=True)),
        ]
        for name, path, limit, expected in cases:
            with self.subTest(name):
                self.assertAnswer(self.send("GET", path, body_limit=limit, deadline_ms=3000), expected)

    def test_header_limit(self):
        self.assertError(self.send("GET", "/big-header", header_limit=1024), HEADERS_TOO_LARGE)
        got = self.send("GET", "/small-header", header_limit=1024)
        self.assertAnswer(got, response(200, b"ok"))

    def test_failures_before_the_status(self):
        got, took = probe("GET", self.service.url("/stall"), self.roots, deadline_ms=1500)
        self.assertError(got, "stalled")
        # The deadline ends the wait; the stand-in would hold it for minutes.
        self.assertLess(took, 30)
        self.assertError(self.send("GET", "/drop"), "dropped")

    def test_the_deadline_holds_while_the_body_streams(self):
        got, took = probe("GET", self.service.url("/endless"), self.roots, deadline_ms=1500)
        self.assertAnswer(got, response(200, failed="endless"))
        self.assertLess(took, 30)

    def test_plain_http_is_refused_before_sending(self):
        got, _ = probe("GET", "http://127.0.0.1:%d/markets" % self.service.port, self.roots)
        self.assertError(got, "plain http")
        self.assertEqual(self.service.requests(), [])


class Refusals(TransportCase):
    """Servers the transport must not send a byte of the request to."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="https-refusals-")
        cls.trusted = Authority(os.path.join(cls.temp.name, "trusted"), "Transport test authority")
        cls.foreign = Authority(os.path.join(cls.temp.name, "foreign"), "Foreign test authority")

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    def test_refused_certificates(self):
        cases = [
            ("another authority", self.foreign.server("foreign", "IP:127.0.0.1, DNS:localhost"),
             [("127.0.0.1", "unknown authority"), ("localhost", "unknown authority")]),
            ("another name", self.trusted.server("elsewhere", "DNS:elsewhere.test, IP:127.0.0.2"),
             [("127.0.0.1", "wrong address"), ("localhost", "wrong name")]),
            ("expired", self.trusted.server("expired", "IP:127.0.0.1, DNS:localhost", days=-1),
             [("127.0.0.1", "expired")]),
        ]
        for name, certificate, hosts in cases:
            service = StandIn(certificate, os.path.join(self.temp.name, name.replace(" ", "-")))
            try:
                service.set_routes({"POST /secret": {"status": 200, "body": "no"}})
                for host, error in hosts:
                    with self.subTest(name, host=host):
                        got, _ = probe("POST", service.url("/secret", host), self.trusted.certificate,
                                       headers=[("x-brk-key", "k")], body=b"{}")
                        self.assertError(got, error)
                        self.assertEqual(service.requests(), [])
            finally:
                service.close()

    def test_connection_refused(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        got, _ = probe("GET", "https://127.0.0.1:%d/" % port, self.trusted.certificate)
        self.assertError(got, "refused")


INTERNET_SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"


def set_windows_proxy(settings):
    """Writes the user's proxy settings where WinHTTP reads them in the
    probe's Wine prefix, from settings in the environment's form, or puts
    back direct connections. Other tests share the prefix and reach their services at
    127.0.0.1, which the bypass list keeps direct; these tests use
    "localhost"."""
    wine = PROBE[:-1]
    quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    if settings is None:
        # Back to what the prefix was made with: direct, no detection.
        flags, proxy, bypass = 1, b"", b""
    else:
        flags = 2
        proxy = (settings.get("https_proxy") or settings.get("HTTPS_PROXY")).encode()
        bypass = ";".join(["127.*"] + settings.get("no_proxy", "").replace(",", ";").split(";")).strip(";").encode()
    # The layout Windows keeps: a header (its magic, a counter, the flags:
    # 1 direct, 2 a named proxy), then each text after its length.
    blob = struct.pack("<III", 0x46, 1, flags)
    for text in (proxy, bypass, b""):
        blob += struct.pack("<I", len(text)) + text
    blob += bytes(32)
    subprocess.run(wine + ["reg", "add", INTERNET_SETTINGS, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY",
                           "/d", blob.hex(), "/f"], check=True, timeout=120, **quiet)


class Anchors(TransportCase):
    """Chains that end at one of several roots, or at none of them."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="https-anchors-")
        folder = cls.temp.name
        root = Authority(os.path.join(folder, "root"), "Anchor test root")
        cls.intermediate = Authority(os.path.join(folder, "intermediate"), "Anchor test intermediate", issuer=root)
        foreign = Authority(os.path.join(folder, "foreign"), "Foreign test authority")
        cls.roots = os.path.join(folder, "roots.pem")
        cls.write(cls.roots, [foreign.certificate, root.certificate])
        leaf, key = cls.intermediate.server("service", "IP:127.0.0.1, DNS:localhost")
        chain = os.path.join(folder, "chain.pem")
        cls.write(chain, [leaf, cls.intermediate.certificate])
        cls.with_intermediate = StandIn((chain, key), os.path.join(folder, "with-intermediate"))
        cls.leaf_only = StandIn((leaf, key), os.path.join(folder, "leaf-only"))
        for service in (cls.with_intermediate, cls.leaf_only):
            service.set_routes({"GET /markets": {"status": 200, "body": "[1,2]"}})

    @classmethod
    def tearDownClass(cls):
        cls.with_intermediate.close()
        cls.leaf_only.close()
        cls.temp.cleanup()

    @staticmethod
    def write(target, sources):
        with open(target, "w") as out:
            for source in sources:
                with open(source) as f:
                    out.write(f.read())

    def test_chains(self):
        cases = [
            ("a root after others, the intermediate sent", self.with_intermediate, self.roots, None),
            ("the intermediate not sent", self.leaf_only, self.roots, "unknown authority"),
        ]
        if transport() == "linux":
            # libcurl's way, which the Linux transport keeps: a certificate
            # of the bundle is an anchor whether or not it is self-signed.
            cases.append(("the intermediate as the only root", self.leaf_only, self.intermediate.certificate, None))
        for name, service, roots, error in cases:
            with self.subTest(name):
                got, _ = probe("GET", service.url("/markets"), roots)
                if error:
                    self.assertError(got, error)
                else:
                    self.assertAnswer(got, response(200, b"[1,2]"))


class Proxied(TransportCase):
    """Requests through the proxy that the system's settings name: a tunnel
    to the service, whose certificate is still judged by the program's own
    roots. On Linux the settings are the environment's (through libproxy);
    on Windows the user's Internet settings in the registry."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="https-proxied-")
        authority = Authority(os.path.join(cls.temp.name, "trusted"), "Transport test authority")
        cls.roots = authority.certificate
        cls.service = StandIn(authority.server("service", "IP:127.0.0.1, DNS:localhost"), cls.temp.name)
        cls.service.set_routes({"GET /markets": {"status": 200, "body": "[1,2]"},
                                "POST /echo": {"status": 202, "body": "taken"}})
        cls.open = ConnectProxy(os.path.join(cls.temp.name, "open"))
        cls.guarded = ConnectProxy(os.path.join(cls.temp.name, "guarded"), "--user", "ann", "--password", "s3cr:t@pw")
        foreign = Authority(os.path.join(cls.temp.name, "inspecting"), "Inspecting proxy authority")
        cert, key = foreign.server("inspector", "IP:127.0.0.1, DNS:localhost")
        cls.inspecting = ConnectProxy(os.path.join(cls.temp.name, "inspecting-proxy"),
                                      "--intercept-cert", cert, "--intercept-key", key)
        cls.host = "localhost" if transport() == "windows" else "127.0.0.1"

    @classmethod
    def tearDownClass(cls):
        if transport() == "windows":
            set_windows_proxy(None)
        for proxy in (cls.open, cls.guarded, cls.inspecting):
            proxy.close()
        cls.service.close()
        cls.temp.cleanup()

    def setUp(self):
        self.service.forget_requests()
        for proxy in (self.open, self.guarded, self.inspecting):
            proxy.forget()

    def send(self, method, path, settings, **options):
        url = self.service.url(path, self.host)
        if transport() == "windows":
            set_windows_proxy(settings)
            return probe(method, url, self.roots, **options)[0]
        return probe(method, url, self.roots, proxy=settings, **options)[0]

    def tunnel_target(self):
        return "%s:%d" % (self.host, self.service.port)

    def test_requests_go_through_the_tunnel(self):
        cases = [
            ("lower case setting", self.open, {"https_proxy": self.open.address()}, None),
            ("upper case setting", self.open, {"HTTPS_PROXY": self.open.address()}, None),
            ("a bare host and port", self.open, {"https_proxy": "localhost:%d" % self.open.port}, None),
            # The password's ":" and "@" are percent-encoded in the address.
            ("credentials in the address", self.guarded, {"https_proxy": self.guarded.address("ann:s3cr%3At%40pw")},
             "Basic " + base64.b64encode(b"ann:s3cr:t@pw").decode()),
        ]
        for name, proxy, settings, authorization in cases:
            with self.subTest(name):
                self.service.forget_requests()
                proxy.forget()
                self.assertAnswer(self.send("GET", "/markets", settings), response(200, b"[1,2]"))
                self.assertAnswer(self.send("POST", "/echo", settings, body=b"{}"), response(202, b"taken"))
                self.assertEqual(proxy.connects(), [
                    {"method": "CONNECT", "target": self.tunnel_target(), "authorization": authorization}] * 2)
                self.assertEqual([seen["path"] for seen in self.service.requests()], ["/markets", "/echo"])

    def test_bypassed_addresses_are_reached_directly(self):
        for no_proxy in (self.host, "elsewhere.example," + self.host):
            with self.subTest(no_proxy):
                self.service.forget_requests()
                got = self.send("GET", "/markets", {"https_proxy": self.open.address(), "no_proxy": no_proxy})
                self.assertAnswer(got, response(200, b"[1,2]"))
                self.assertEqual(len(self.service.requests()), 1)
        self.assertEqual(self.open.connects(), [])

    def test_refusals_name_the_proxy_and_never_the_credentials(self):
        peer = "127.0.0.1:%d" % self.guarded.port
        refused = "the proxy at %s refused the connection: it answered with status 407" % peer
        cases = [
            ("wrong password", self.guarded.address("ann:wrong-horse"),
             refused + " (it did not accept the user name and password in the proxy address)"),
            ("no credentials", self.guarded.address(),
             refused + " (it asks for a user name and password, which the proxy address can carry)"),
        ]
        for name, address, text in cases:
            with self.subTest(name):
                got = self.send("POST", "/echo", {"https_proxy": address}, body=b"{}")
                self.assertEqual(got, {"error": text})
                self.assertNotIn("wrong-horse", got["error"])
        self.assertEqual(self.service.requests(), [])

    def test_a_proxy_that_inspects_encrypted_traffic_is_refused(self):
        got = self.send("POST", "/echo", {"https_proxy": self.inspecting.address()}, headers=[("x-brk-key", "k")],
                        body=b"{}")
        self.assertEqual(got, {"error": (
            "the connection through the proxy at 127.0.0.1:%d did not reach the service: the proxy presented a "
            "certificate the program does not trust (it may be inspecting encrypted traffic)" % self.inspecting.port)})
        self.assertEqual([c["target"] for c in self.inspecting.connects()], [self.tunnel_target()])
        self.assertEqual(self.service.requests(), [])

    def test_an_unreachable_proxy_is_named(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        got = self.send("GET", "/markets", {"https_proxy": "http://ann:hunter22@127.0.0.1:%d" % port})
        self.assertRegex(got.get("error", ""), r"^could not reach the proxy at 127\.0\.0\.1:%d: " % port)
        self.assertNotIn("hunter22", got["error"])
        self.assertEqual(self.service.requests(), [])


def main():
    global PROBE, WORK
    if "--" not in sys.argv or sys.argv.index("--") == len(sys.argv) - 1:
        sys.exit("usage: https_transport_test.py [unittest options] -- PROBE COMMAND...")
    split = sys.argv.index("--")
    PROBE = sys.argv[split + 1:]
    with tempfile.TemporaryDirectory(prefix="https-transport-") as WORK:
        program = unittest.main(argv=sys.argv[:split], verbosity=2, exit=False)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A small HTTP proxy for tests that tunnels (CONNECT) and does nothing else.

  connect_proxy.py --record FILE [--user U --password P]
                   [--intercept-cert PEM --intercept-key KEY]

Listens on 127.0.0.1 on a port the system picks and prints "READY <port>".
Every request head is appended to FILE as one JSON line: {"method",
"target", "authorization"} (the Proxy-Authorization value, or null). With
--user and --password a tunnel is opened only for "Basic" with those
credentials; otherwise the answer is 407. With --intercept-cert the proxy
answers 200 and then speaks TLS itself with that certificate, as a proxy that
inspects encrypted traffic does, instead of reaching the target. Anything but
CONNECT is answered 405. Exits when its standard input closes.
"""

import argparse
import base64
import json
import select
import socket
import socketserver
import ssl
import sys
import threading

LOCK = threading.Lock()


def read_head(connection):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = connection.recv(4096)
        if not chunk:
            return None, b""
        data += chunk
        if len(data) > 65536:
            return None, b""
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1").split("\r\n"), rest


def pipe(a, b):
    sockets = [a, b]
    try:
        while True:
            ready, _, _ = select.select(sockets, [], [], 120)
            if not ready:
                return
            for source in ready:
                chunk = source.recv(65536)
                if not chunk:
                    return
                (b if source is a else a).sendall(chunk)
    except OSError:
        return


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        options = self.server.options
        lines, rest = read_head(self.request)
        if not lines:
            return
        parts = lines[0].split(" ")
        method, target = (parts[0], parts[1]) if len(parts) >= 3 else ("", "")
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        authorization = headers.get("proxy-authorization")
        with LOCK, open(options.record, "a") as f:
            f.write(json.dumps({"method": method, "target": target, "authorization": authorization}) + "\n")
        if method != "CONNECT":
            self.request.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        if options.user is not None:
            expected = "Basic " + base64.b64encode(("%s:%s" % (options.user, options.password)).encode()).decode()
            if authorization != expected:
                self.request.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                     b"Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n"
                                     b"Connection: close\r\n\r\n")
                return
        if options.intercept_cert:
            self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(options.intercept_cert, options.intercept_key)
            try:
                with context.wrap_socket(self.request, server_side=True) as tls:
                    tls.recv(1)
            except (OSError, ssl.SSLError):
                pass
            return
        host, _, port = target.rpartition(":")
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=30)
        except (OSError, ValueError):
            self.request.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        with upstream:
            self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                upstream.sendall(rest)
            pipe(self.request, upstream)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--record", required=True)
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--intercept-cert")
    parser.add_argument("--intercept-key")
    options = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.options = options
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("READY %d" % server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()

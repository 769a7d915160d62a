"""Start-up and memory of the program against WebKitGTK's MiniBrowser.

Run through run.sh, which provides the X server and the session bus. Both
show the same built page (dist/): the program from its own scheme,
MiniBrowser from a loopback HTTP server sending the same content security
policy. "First script" is the moment the page's script file is asked for,
seen the same way on both sides (the program's probe trace, the HTTP
server's log), counted from just before the process is started. Memory is
the resident set (and the proportional set) of the process with all its
helpers (web and network processes), once the page has settled.
"""
import http.server
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from processes import tree_memory  # noqa: E402

ROOT, PROBE, MINIBROWSER, WORK = sys.argv[1:5]
RUNS = int(os.environ.get("RUNS", "5"))
SETTLE = 3.0
CSP = "default-src 'self'; style-src 'self'; img-src 'self' data:"

script_requested = threading.Event()
request_time = [0.0]


class PageHandler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=os.path.join(ROOT, "dist"), **kwargs)

    def end_headers(self):
        self.send_header("Content-Security-Policy", CSP)
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def do_GET(self):
        if self.path.startswith("/assets/index.js"):
            request_time[0] = time.time()
            script_requested.set()
        super().do_GET()

    def log_message(self, *args):
        pass


def memory_kib(pid):
    rss, pss = tree_memory(pid)
    return rss // 1024, pss // 1024


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def run_program():
    env = dict(os.environ, BROKERLY_PROBE_SCRIPT=os.path.join(WORK, "empty.js"), BROKERLY_PROBE_TRACE="1")
    start = time.time()
    process = subprocess.Popen([PROBE], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    first = None
    deadline = start + 60
    for line in process.stdout:
        if line.startswith("served assets/index.js "):
            first = int(line.split()[2]) / 1e6 - start
            break
        if time.time() > deadline:
            break
    time.sleep(SETTLE)
    memory = memory_kib(process.pid)
    stop(process)
    return first, memory


def run_minibrowser(port):
    script_requested.clear()
    start = time.time()
    process = subprocess.Popen([MINIBROWSER, f"http://127.0.0.1:{port}/index.html"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    first = request_time[0] - start if script_requested.wait(60) else None
    time.sleep(SETTLE)
    memory = memory_kib(process.pid)
    stop(process)
    return first, memory


def main():
    with open(os.path.join(WORK, "empty.js"), "w") as empty:
        empty.write("void 0;\n")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PageHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]

    # One unmeasured start of each fills the caches both would have warm.
    run_program()
    run_minibrowser(port)
    ours, theirs = [], []
    for i in range(RUNS):
        ours.append(run_program())
        theirs.append(run_minibrowser(port))
        print(f"run {i + 1}: program {ours[-1][0] * 1000:.0f} ms, {ours[-1][1][0] / 1024:.1f} MiB rss, {ours[-1][1][1] / 1024:.1f} MiB pss;"
              f" MiniBrowser {theirs[-1][0] * 1000:.0f} ms, {theirs[-1][1][0] / 1024:.1f} MiB rss, {theirs[-1][1][1] / 1024:.1f} MiB pss", flush=True)
    server.shutdown()

    def median(rows, pick):
        return statistics.median(pick(r) for r in rows)
    for label, pick, unit, scale in (("first script", lambda r: r[0], "ms", 1000),
                                     ("resident memory", lambda r: r[1][0], "MiB", 1 / 1024),
                                     ("proportional memory", lambda r: r[1][1], "MiB", 1 / 1024)):
        a, b = median(ours, pick), median(theirs, pick)
        print(f"median {label}: program {a * scale:.1f} {unit}, MiniBrowser {b * scale:.1f} {unit}, ratio {a / b:.2f} (goal <= 1.1)")


main()

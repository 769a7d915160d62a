#!/usr/bin/env python3
"""Benchmark of refresh_price_tables against curl, in one run.

Four market tables of 8 MB each and an 8 MB PvP table sent gzip-compressed
come from the stand-in service over loopback. The refresh (the release
build's headless command runner) downloads, checks and writes them as
Brokerly_Data.lua and makes it durable. The reference does the same work
without the checks: curl fetches the same six bodies (the market list, the
four tables and the PvP table) one after another over one connection,
inflating the PvP table as the refresh does, and then a file of the data
file's size is written and flushed with fsync. Everything either side
writes (the data folder, the settings folder, curl's bodies) is on tmpfs
(/dev/shm unless --folder names another), so that the disk's flush time,
which is the same for both and varies with the machine's other work, does
not hide the difference. Printed: wall
times, the refresh's peak resident memory and the ratios against the goals
(time at most 1.2 times the reference's, peak memory at most 2.5 times the
data file written).

Usage: bench/refresh/run.py [--build build/pricetables-release] [--rounds 3] [--folder /dev/shm]
The build must be a test build (BROKERLY_TESTS=ON): it trusts the test
authority that the stand-in's certificate comes from.
"""
import argparse
import gzip
import json
import os
import pathlib
import random
import resource
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
TABLE_BYTES = 8_000_000
MARKETS = ["eu.forever", "us.forever", "eu.forever-b", "us.forever-b"]


def price_table(market_id, rng):
    header = "BRK1|%s|1700000000|x\n" % market_id.replace(".", "/")
    parts = [header]
    size = len(header)
    while True:
        line = "%d:%d:%d:%d\n" % (rng.randrange(1, 250000), rng.randrange(1, 10**9), rng.randrange(1, 500), rng.randrange(1, 10**6))
        if size + len(line) > TABLE_BYTES:
            break
        parts.append(line)
        size += len(line)
    return "".join(parts).encode("ascii")


def pvp_table(rng):
    letters = "abcdefghijklmnopqrstuvwxyz"
    header = "BRP1|eu|1700000000|x\n"
    parts = [header]
    size = len(header)
    while True:
        name = "".join(rng.choice(letters) for _ in range(rng.randrange(3, 12))).capitalize()
        realm = "".join(rng.choice(letters) for _ in range(rng.randrange(4, 14))).capitalize()
        line = "%s %s:%d:%d\n" % (name, realm, rng.randrange(0, 99), rng.randrange(0, 10**9))
        if size + len(line) > TABLE_BYTES:
            break
        parts.append(line)
        size += len(line)
    return "".join(parts).encode("ascii")


def start_standin(authority, state_dir):
    proc = subprocess.Popen(
        [sys.executable, str(ROOT / "tests/service/standin.py"), "--cert", str(authority / "server.pem"),
         "--key", str(authority / "server.key"), "--state-dir", str(state_dir)],
        stdout=subprocess.PIPE, stdin=subprocess.PIPE, text=True)
    line = proc.stdout.readline().strip()
    if not line.startswith("READY "):
        proc.kill()
        sys.exit("the stand-in did not start: %r" % line)
    return proc, int(line.split()[1])


def child_peak_kib():
    return resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build/pricetables-release"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--wrap", default="", help="a command line put before the refresh, such as a profiler")
    parser.add_argument("--once", action="store_true", help="one refresh only, with no reference: for a profiler")
    parser.add_argument("--folder", default="/dev/shm", help="where the game, settings and curl folders go (tmpfs)")
    args = parser.parse_args()
    build = pathlib.Path(args.build)
    runner = build / "tests/runner/brokerly-cmd"
    authority = build / "test-authority"
    if not runner.exists():
        sys.exit("build the runner first: ninja -C %s brokerly-cmd" % build)

    work = pathlib.Path(tempfile.mkdtemp(prefix="brk-bench-refresh-", dir=args.folder))
    standin = None
    try:
        rng = random.Random(7)
        files = work / "files"
        files.mkdir()
        routes = {}
        markets = []
        for market_id in MARKETS:
            (files / market_id).write_bytes(price_table(market_id, rng))
            routes["GET /v1/pricetable/" + market_id] = {"status": 200, "body_file": str(files / market_id)}
            markets.append({"id": market_id, "game": "forever"})
        pvp = pvp_table(rng)
        (files / "pvp.gz").write_bytes(gzip.compress(pvp, 6))
        routes["GET /v1/pvptable/eu"] = {"status": 200, "headers": [["content-encoding", "gzip"], ["etag", "\"1\""]],
                                         "body_file": str(files / "pvp.gz")}
        routes["GET /v1/markets"] = {"status": 200, "body": json.dumps({"markets": markets})}

        state = work / "state"
        state.mkdir()
        (state / "routes.json").write_text(json.dumps(routes))
        standin, port = start_standin(authority, state)
        base = "https://127.0.0.1:%d" % port

        home = work / "home"
        config = home / ".config" / "com.brokerly.sync"
        config.mkdir(parents=True)
        retail = work / "game" / "_retail_"
        saved = retail / "WTF" / "Account" / "ACC" / "SavedVariables" / "Brokerly.lua"
        saved.parent.mkdir(parents=True)
        saved.write_text("BrokerlyDB = {}\n")
        addon = retail / "Interface" / "AddOns" / "Brokerly"
        addon.mkdir(parents=True)
        (addon / "Brokerly.toc").write_text("## Title: Brokerly\n")
        (config / "settings.json").write_text(json.dumps({
            "apiUrl": base, "keyId": "", "secret": "", "savedVariablesPath": str(saved),
            "game": "forever", "region": "eu", "autoUpload": False}))
        env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"))
        data_file = addon / "Brokerly_Data.lua"

        urls = [base + "/v1/markets"] + [base + "/v1/pricetable/" + m for m in MARKETS] + [base + "/v1/pvptable/eu"]
        out = work / "curl"
        out.mkdir()

        def run_refresh():
            # Without a kept PvP table every round downloads it whole.
            for name in ("pvptable-eu.txt", "pvptable-eu.etag"):
                (config / name).unlink(missing_ok=True)
            start = time.perf_counter()
            done = subprocess.run(shlex.split(args.wrap) + [str(runner), "refresh_price_tables", json.dumps({"watch": None, "region": "eu"})],
                                  env=env, capture_output=True, text=True)
            elapsed = time.perf_counter() - start
            if args.wrap:
                sys.stderr.write(done.stderr[-200000:])
            if done.returncode != 0:
                sys.exit("refresh failed: %s %s" % (done.stdout, done.stderr))
            return elapsed, done.stdout

        def write_durably(path, size):
            # As the refresh writes its data file: a fresh file, written
            # whole, flushed to the disk, renamed into place.
            block = b"x" * (1 << 20)
            temporary = path.with_suffix(".tmp")
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            try:
                left = size
                while left > 0:
                    left -= os.write(fd, block[: min(left, len(block))])
                os.fsync(fd)
            finally:
                os.close(fd)
            os.replace(temporary, path)
            folder = os.open(path.parent, os.O_RDONLY | os.O_DIRECTORY)
            os.fsync(folder)
            os.close(folder)

        def run_reference(data_size):
            command = ["curl", "-sS", "--fail", "--cacert", str(authority / "ca.pem"), "--connect-timeout", "20"]
            for i, url in enumerate(urls):
                if i == len(urls) - 1:
                    command.append("--compressed")
                command += ["-o", str(out / ("body%d" % i)), url]
            start = time.perf_counter()
            subprocess.run(command, check=True)
            write_durably(work / "reference-data.lua", data_size)
            return time.perf_counter() - start

        # One round of each first, so that both find the files in the page cache.
        _, report = run_refresh()
        if args.once:
            print("report: %s" % report.strip()[:300])
            return
        data_bytes = data_file.stat().st_size
        run_reference(data_bytes)
        refresh_times, curl_times = [], []
        for _ in range(args.rounds):
            refresh_times.append(run_refresh()[0])
            curl_times.append(run_reference(data_bytes))
        peak_kib = child_peak_kib()  # curl's peak is far below the refresh's

        curl_bytes = sum(f.stat().st_size for f in out.iterdir())
        refresh_s = min(refresh_times)
        curl_s = min(curl_times)
        peak = peak_kib * 1024
        print("report: %s" % report.strip()[:300])
        print("data file:       %d bytes (curl fetched %d bytes), folders in %s" % (data_bytes, curl_bytes, args.folder))
        print("refresh:         best %.3f s of %s" % (refresh_s, ", ".join("%.3f" % t for t in refresh_times)))
        print("curl + fsync:    best %.3f s of %s" % (curl_s, ", ".join("%.3f" % t for t in curl_times)))
        print("time ratio:      %.2f best to best, %.2f median to median (goal <= 1.2)"
              % (refresh_s / curl_s, statistics.median(refresh_times) / statistics.median(curl_times)))
        print("peak memory:     %.1f MB" % (peak / 1e6))
        print("memory ratio:    %.2f of the data file (goal <= 2.5)" % (peak / data_bytes))
    finally:
        if standin:
            standin.kill()
            standin.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

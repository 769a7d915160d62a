#!/usr/bin/env python3
"""The program's idle memory against MiniBrowser on a blank page.

Run through run.sh (bench/common/window.sh brings the display, the session
bus and the temporary home). Each round starts the program with a key and
an 8 MiB SavedVariables file of 10 scans, waits until the stand-in has all
10, lets it settle and reads the memory of the program with its WebKit
processes; then does the same for MiniBrowser showing about:blank.
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "window"))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
sys.path.insert(0, os.path.join(HERE, "..", "upload-cycle"))

from fixture import Window  # noqa: E402
from processes import MIB, memory_by_process, tree_memory  # noqa: E402
from savedvariables import FIRST_TS, SavedVariables  # noqa: E402
from standin_log import RequestLog  # noqa: E402
from webdriver import free_port, wait_until  # noqa: E402

KEY_ID = "brk_0123456789abcdef"
SECRET = "stand-in-secret-0123456789"
FILE_BYTES = 8 * 1024 * 1024
SCANS = 10
SETTLE_S = 20
GOAL = 1.15


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(15)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def program_round(args, text, number):
    with Window(args, "idle-%d" % number) as w:
        w.standin.set_key(KEY_ID, SECRET)
        w.game.write(text)
        w.write_settings(keyId=KEY_ID, secret=SECRET, savedVariablesPath=w.game.saved_variables, region="eu")
        with open(w.artefact("program.log"), "wb") as log:
            process = subprocess.Popen([args.program], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        log = RequestLog(w.standin)

        def uploaded():
            if process.poll() is not None:
                with open(w.artefact("program.log"), encoding="utf-8", errors="replace") as f:
                    output = "\n".join(f.read().splitlines()[-20:])
                raise RuntimeError("the program ended with status %d:\n%s" % (process.returncode, output))
            return len(log.uploads()) >= SCANS
        try:
            wait_until(uploaded, 300, "the start-up uploads of %d scans" % SCANS, interval=0.2)
            time.sleep(SETTLE_S)
            return tree_memory(process.pid), memory_by_process(process.pid)
        finally:
            stop(process)


def minibrowser_round(args):
    process = subprocess.Popen([args.minibrowser, "about:blank"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(SETTLE_S)
        if process.poll() is not None:
            raise RuntimeError("MiniBrowser ended with status %d" % process.returncode)
        return tree_memory(process.pid), memory_by_process(process.pid)
    finally:
        stop(process)


def parts(by_process):
    return ", ".join("%s %.0f MiB" % (name, pss / MIB) for name, _, pss in by_process)


def main():
    parser = argparse.ArgumentParser()
    for name in ("--program", "--source", "--build", "--work", "--artefacts", "--minibrowser"):
        parser.add_argument(name, required=True)
    parser.add_argument("--rounds", type=int, default=2)
    args = parser.parse_args()
    args.site_url = "https://127.0.0.1:%d" % free_port()

    sv = SavedVariables(FILE_BYTES, SCANS)
    ours, theirs = [], []
    for number in range(1, args.rounds + 1):
        # The program keeps what it has uploaded: each round's scans are new to it.
        text = sv.text([sv.scan(i, FIRST_TS + (1000 * number + i) * 3600) for i in range(SCANS)])
        program, program_parts = program_round(args, text, number)
        browser, browser_parts = minibrowser_round(args)
        ours.append(program)
        theirs.append(browser)
        print("round %d: program %.1f MiB PSS (%.1f MiB RSS), MiniBrowser on a blank page %.1f MiB PSS (%.1f MiB RSS)"
              % (number, program[1] / MIB, program[0] / MIB, browser[1] / MIB, browser[0] / MIB), flush=True)
        print("  by process (PSS): program: %s; MiniBrowser: %s" % (parts(program_parts), parts(browser_parts)), flush=True)

    pss = statistics.median(m[1] for m in ours), statistics.median(m[1] for m in theirs)
    rss = statistics.median(m[0] for m in ours), statistics.median(m[0] for m in theirs)
    print("median idle memory with %d MiB watched: program %.1f MiB PSS, MiniBrowser %.1f MiB PSS, ratio %.2f (goal <= %.2f: %s)"
          % (FILE_BYTES // MIB, pss[0] / MIB, pss[1] / MIB, pss[0] / pss[1], GOAL, "met" if pss[0] / pss[1] <= GOAL else "not met"))
    print("  RSS summed the same way: program %.1f MiB, MiniBrowser %.1f MiB, ratio %.2f"
          % (rss[0] / MIB, rss[1] / MIB, rss[0] / rss[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The upload cycle in the real window against Lua 5.1, in one run.

Run through run.sh, which brings the display, the session bus, the
temporary home and the main loop's gap notes (bench/common/window.sh). The program starts with a key and a 64 MiB SavedVariables
file of 37 scans and uploads them all (the start-up cycle, timed for the
record). Then, each round, the game "saves": the file is rewritten with the
37 old scans and 3 new ones, and the time from the page's
"scan-file-changed" event to the first upload_scan request reaching the
stand-in is set against lua5.1 loading the very same file.

The page marks the steps of each cycle on its performance timeline
("brk:<step>"); they give the breakdown. A 10 ms heartbeat in the page gives
the longest task on its main thread during the cycle; the gaps the test
build notes of the window's main loop give its longest gap. The memory of
the program and its WebKit processes is read before each cycle, sampled
during it and read again 30 s after it.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "window"))
sys.path.insert(0, os.path.join(HERE, "..", "common"))
sys.path.insert(0, HERE)

from fixture import Window  # noqa: E402
from processes import MIB, MemorySampler, find_descendant, main_loop_gaps, memory_by_process, tree_memory  # noqa: E402
from savedvariables import FIRST_TS, SavedVariables  # noqa: E402
from standin_log import RequestLog  # noqa: E402
from webdriver import free_port, wait_until  # noqa: E402

KEY_ID = "brk_0123456789abcdef"
SECRET = "stand-in-secret-0123456789"
FILE_BYTES = 64 * 1024 * 1024 - 64 * 1024
OLD_SCANS = 37
NEW_SCANS = 3
RESPONSIVE_MS = 200
MAIN_LOOP_MS = 50
RATIO_GOAL = 2.5
RATIO_STRETCH = 2.0
SETTLE_AFTER_S = 30
# Memory 30 s after a cycle at most this much above before it; at the peak,
# at most this many times the file above before it.
AFTER_GOAL = 1.10
PEAK_FILES_GOAL = 5.0

# The heartbeat notes every gap between its ticks longer than 30 ms. Only
# the page's own marks and timers are used, so the benchmark works whatever
# carries the bridge's messages.
INSTALL_PROBE = """
const bench = window.brkBench = { last: performance.now(), gaps: [], since: 0 };
setInterval(() => {
  const now = performance.now();
  if (now - bench.last > 30) bench.gaps.push([bench.last, now - bench.last]);
  bench.last = now;
}, 10);
const types = typeof PerformanceObserver === "undefined" ? [] : PerformanceObserver.supportedEntryTypes || [];
return types.includes("longtask");
"""

RESET_PROBE = "window.brkBench.gaps = []; window.brkBench.since = performance.now();"

COLLECT = """
const marks = {};
for (const mark of performance.getEntriesByType("mark")) {
  if (mark.name.startsWith("brk:")) marks[mark.name.slice(4)] = mark.startTime;
}
return { marks, gaps: window.brkBench.gaps, since: window.brkBench.since, origin: performance.timeOrigin };
"""


def lua_load_seconds(path):
    quoted = "[==[%s]==]" % path
    started = time.perf_counter()
    done = subprocess.run(["lua5.1", "-e", "dofile(%s)" % quoted], capture_output=True, text=True, timeout=120)
    elapsed = time.perf_counter() - started
    if done.returncode != 0:
        raise RuntimeError("lua5.1 could not load %s: %s" % (path, done.stderr))
    return elapsed


def page_log(window):
    try:
        return "\n  ".join(window.log_lines()[:8])
    except Exception as problem:  # the window may be gone
        return "(no log: %s)" % problem


def wait_for_uploads(window, log, count, timeout, what):
    return wait_until(lambda: len(log.uploads()) >= count and log.uploads(), timeout,
                      "%s (newest log lines:\n  %s)" % (what, page_log(window)), interval=0.02)


def span(marks, start, end):
    if start in marks and end in marks:
        return marks[end] - marks[start]
    return float("nan")


def measure_round(window, log, sv, round_number, base_scans, program_pid, sampler):
    new_scans = [sv.scan(OLD_SCANS + k, FIRST_TS + (1000 * round_number + k) * 3600) for k in range(NEW_SCANS)]
    text = sv.text(base_scans + new_scans)
    target = window.game.saved_variables
    # Lua loads the very bytes the game then puts in place, from the same cache.
    side = target + ".new"
    with open(side, "w", encoding="utf-8") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    lua = lua_load_seconds(side)

    before = len(log.uploads())
    window.session.execute(RESET_PROBE)
    memory_before = tree_memory(program_pid)
    sampler.reset()
    changed_at = time.monotonic()
    os.rename(side, target)
    arrivals = wait_for_uploads(window, log, before + NEW_SCANS, 180, "the %d new scans at the stand-in" % NEW_SCANS)
    first_arrival = arrivals[before]

    def cycle_over():
        got = window.session.execute(COLLECT)
        marks = got["marks"]
        changed = marks.get("file-changed", -1)
        return got if changed > got["since"] and marks.get("cycle-end", -1) > changed else None
    got = wait_until(cycle_over, 60, "the cycle to end")
    over_at = time.monotonic()
    memory_peak = sampler.peak()
    loop_gaps = main_loop_gaps(os.environ["BROKERLY_MAIN_LOOP_GAPS"], changed_at, over_at)
    # Marks of steps this cycle did not reach are older ones: left out.
    marks = {name: t for name, t in got["marks"].items() if t >= got["since"]}
    origin = got["origin"]
    event = marks["file-changed"]
    arrival = first_arrival * 1000 - origin
    end = marks["cycle-end"]
    gaps = [(start, gap) for start, gap in got["gaps"] if start + gap > event and start < end]
    longest = max((gap for _, gap in gaps), default=0.0)
    # A task that starts while the page waits for read_scan_file is the
    # bridge handing over the text: the transport's, not the page's own work.
    in_transport = lambda start: marks["read-file-start"] <= start < marks["read-file-end"]  # noqa: E731
    longest_own = max((gap for start, gap in gaps if not in_transport(start)), default=0.0)
    steps = {
        "event to read": span(marks, "file-changed", "read-file-start"),
        "bridge read": span(marks, "read-file-start", "read-file-end"),
        "lua read": span(marks, "lua-start", "lua-end"),
        "ledger": span(marks, "lua-end", "ledger-end"),
        "scans": span(marks, "ledger-end", "scans-end"),
        "item sources": span(marks, "scans-end", "item-sources-end"),
        "players seen": span(marks, "item-sources-end", "players-seen-end"),
        "rank points": span(marks, "players-seen-end", "rank-points-end"),
        "first body": span(marks, "first-body-start", "first-body-end"),
        "to stand-in": arrival - marks.get("first-upload", float("nan")),
    }
    time.sleep(SETTLE_AFTER_S)
    memory_after = tree_memory(program_pid)
    by_process = memory_by_process(program_pid)
    return {"total": arrival - event, "lua": lua * 1000, "longest": longest, "longest_own": longest_own, "steps": steps,
            "gaps": sorted(gaps, key=lambda g: -g[1])[:3], "marks": marks,
            "main_loop": max(loop_gaps, default=0.0) * 1000, "memory": (memory_before, memory_peak, memory_after),
            "file_bytes": len(text.encode("utf-8")), "by_process": by_process}


def print_memory(r):
    (rss0, pss0), (rss1, pss1), (rss2, pss2) = r["memory"]
    size = r["file_bytes"]
    print("  memory (PSS, summed over the program and its WebKit processes): before %.0f MiB, peak %.0f MiB, "
          "%d s after %.0f MiB; RSS %.0f / %.0f / %.0f MiB" % (pss0 / MIB, pss1 / MIB, SETTLE_AFTER_S, pss2 / MIB,
                                                               rss0 / MIB, rss1 / MIB, rss2 / MIB))
    print("  after / before %.2f (goal <= %.2f), peak - before = %.2f x the file (goal <= %.1f)"
          % (pss2 / pss0, AFTER_GOAL, (pss1 - pss0) / size, PEAK_FILES_GOAL))
    print("  %d s after, by process (PSS): %s" % (SETTLE_AFTER_S, ", ".join(
        "%s %.0f MiB" % (name, pss / MIB) for name, _, pss in r["by_process"])))


def met(condition):
    return "met" if condition else "not met"


def phase_of(marks, moment):
    """The step of the cycle under way at a page moment."""
    order = sorted((t, name) for name, t in marks.items())
    current = "before the cycle"
    for t, name in order:
        if t <= moment:
            current = name
    return current


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--artefacts", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    # The stand-in listens on a port of its own; uploads go to the API
    # address of the settings, which the fixture points at it.
    args.site_url = "https://127.0.0.1:%d" % free_port()

    print("making a %.0f MiB SavedVariables file with %d scans ..." % (FILE_BYTES / 2**20, OLD_SCANS + NEW_SCANS),
          flush=True)
    sv = SavedVariables(FILE_BYTES, OLD_SCANS + NEW_SCANS)
    base_scans = [sv.scan(i, FIRST_TS + i * 3600) for i in range(OLD_SCANS)]

    with Window(args, "upload-cycle") as w:
        w.standin.set_key(KEY_ID, SECRET)
        w.game.write(sv.text(base_scans))
        w.write_settings(keyId=KEY_ID, secret=SECRET, savedVariablesPath=w.game.saved_variables, region="eu")
        log = RequestLog(w.standin)
        started = time.monotonic()
        w.open()
        program_pid = find_descendant(w.driver.process.pid, args.program)
        if program_pid is None:
            raise RuntimeError("the program's process was not found under WebKitWebDriver")
        sampler = MemorySampler(program_pid)
        longtask = w.session.execute(INSTALL_PROBE)
        wait_for_uploads(w, log, OLD_SCANS, 600, "the start-up uploads of %d scans" % OLD_SCANS)
        w.wait_for_text("#status", "last check", timeout=120)
        print("start-up cycle: %d scans uploaded %.1f s after the program started" % (OLD_SCANS, time.monotonic() - started))
        print("longtask entries in this WebKit: %s" % ("yes" if longtask else "no (heartbeat used)"))
        # The first cycle starts from memory as settled as the later ones.
        time.sleep(SETTLE_AFTER_S)

        rounds = []
        for number in range(1, args.rounds + 1):
            r = measure_round(w, log, sv, number, base_scans, program_pid, sampler)
            rounds.append(r)
            steps = ", ".join("%s %.0f" % (name, ms) for name, ms in r["steps"].items())
            print("round %d: event to first upload_scan at the stand-in %.0f ms, lua5.1 %.0f ms, ratio %.2f; "
                  "longest task %.0f ms (%.0f ms outside the bridge's hand-over), longest main loop gap %.0f ms"
                  % (number, r["total"], r["lua"], r["total"] / r["lua"], r["longest"], r["longest_own"], r["main_loop"]))
            print_memory(r)
            print("  steps (ms): %s" % steps)
            print("  longest gaps (ms): %s" % ", ".join(
                "%.0f in %s" % (gap, phase_of(r["marks"], start)) for start, gap in r["gaps"]))
        sampler.stop()

    median = lambda key: statistics.median(r[key] for r in rounds)  # noqa: E731
    print("median breakdown (ms):")
    for name in rounds[0]["steps"]:
        print("  %-14s %7.0f" % (name, statistics.median(r["steps"][name] for r in rounds)))
    total, lua = median("total"), median("lua")
    longest, longest_own = max(r["longest"] for r in rounds), max(r["longest_own"] for r in rounds)
    ratio = total / lua
    print("median: event to first upload_scan %.0f ms, lua5.1 load %.0f ms, ratio %.2f (goal <= %.1f: %s; stretch <= %.1f: %s)"
          % (total, lua, ratio, RATIO_GOAL, met(ratio <= RATIO_GOAL), RATIO_STRETCH, met(ratio <= RATIO_STRETCH)))
    main_loop = max(r["main_loop"] for r in rounds)
    print("longest gap of the window's main loop during a cycle: %.0f ms (goal <= %d ms: %s; gaps under 15 ms are not noted)"
          % (main_loop, MAIN_LOOP_MS, met(main_loop <= MAIN_LOOP_MS)))
    after = max(r["memory"][2][1] / r["memory"][0][1] for r in rounds)
    peak = max((r["memory"][1][1] - r["memory"][0][1]) / r["file_bytes"] for r in rounds)
    print("memory, worst round: %d s after / before %.2f (goal <= %.2f: %s); peak above before %.2f x the file (goal <= %.1f: %s)"
          % (SETTLE_AFTER_S, after, AFTER_GOAL, met(after <= AFTER_GOAL), peak, PEAK_FILES_GOAL, met(peak <= PEAK_FILES_GOAL)))
    print("longest task on the page's main thread during a cycle: %.0f ms (goal <= %d ms: %s)"
          % (longest, RESPONSIVE_MS, met(longest <= RESPONSIVE_MS)))
    print("  of which outside the bridge's hand-over of the file: %.0f ms (%s)"
          % (longest_own, met(longest_own <= RESPONSIVE_MS)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

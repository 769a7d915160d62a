"""What the window benchmarks read of a running program from outside: its
processes (the program with every descendant, so WebKit's web and network
processes too), their summed memory, sampled or at a moment, and the gaps of
its main loop that a test build notes (BROKERLY_MAIN_LOOP_GAPS).

Memory is read from /proc/PID/smaps_rollup: the proportional set (PSS),
which shares each page among the processes that map it and so can be
summed, beside the resident set (RSS), which counts shared libraries once
per process."""

import os
import threading
import time

MIB = 1024 * 1024


def process_tree(pid):
    """The process and all its descendants, as process ids."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            pass
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(children.get(p, []))
    return tree


def find_descendant(root_pid, executable):
    """The first descendant of root_pid running `executable`, or None."""
    wanted = os.path.realpath(executable)
    for pid in process_tree(root_pid):
        try:
            if os.path.realpath("/proc/%d/exe" % pid) == wanted:
                return pid
        except OSError:
            pass
    return None


def process_memory(pid):
    """(rss, pss) of one process in bytes; (0, 0) once it is gone."""
    rss = pss = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as rollup:
            for line in rollup:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1]) * 1024
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1]) * 1024
    except OSError:
        pass
    return rss, pss


def tree_memory(pid):
    """(rss, pss) in bytes, summed over the process and its descendants."""
    rss = pss = 0
    for p in process_tree(pid):
        one = process_memory(p)
        rss += one[0]
        pss += one[1]
    return rss, pss


def memory_by_process(pid):
    """[(name, rss, pss)] of the process and each descendant that holds
    memory, largest PSS first: where the sum goes."""
    found = []
    for p in process_tree(pid):
        try:
            with open("/proc/%d/comm" % p) as comm:
                name = comm.read().strip()
        except OSError:
            continue
        rss, pss = process_memory(p)
        if pss:
            found.append((name, rss, pss))
    return sorted(found, key=lambda f: -f[2])


class MemorySampler:
    """Samples tree_memory(pid) every `interval` seconds on a thread of its
    own; `peak()` answers the highest (rss, pss) seen since `reset()`."""

    def __init__(self, pid, interval=0.05):
        self.pid = pid
        self.interval = interval
        self.lock = threading.Lock()
        self.peak_rss = self.peak_pss = 0
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            rss, pss = tree_memory(self.pid)
            with self.lock:
                self.peak_rss = max(self.peak_rss, rss)
                self.peak_pss = max(self.peak_pss, pss)
            time.sleep(self.interval)

    def reset(self):
        with self.lock:
            self.peak_rss = self.peak_pss = 0

    def peak(self):
        with self.lock:
            return self.peak_rss, self.peak_pss

    def stop(self):
        self.running = False
        self.thread.join()


def main_loop_gaps(path, start, end):
    """The gaps (seconds) noted in the file of BROKERLY_MAIN_LOOP_GAPS that
    overlap [start, end], both time.monotonic() readings: the program notes
    CLOCK_MONOTONIC, the clock of time.monotonic()."""
    gaps = []
    try:
        with open(path) as f:
            for line in f:
                late_tick, gap = (int(v) / 1e6 for v in line.split())
                if late_tick > start and late_tick - gap < end:
                    gaps.append(gap)
    except FileNotFoundError:
        pass
    return gaps

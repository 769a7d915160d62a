#!/usr/bin/env python3
"""Starts the Windows program under Wine, which has no WebView2 runtime.

    window_start_test.py without-runtime EMULATOR... PROGRAM
        a plain start fails with exit status 1 and names the cause and where
        the runtime is got; an unknown option ends with 2
    window_start_test.py single-instance EMULATOR... PROGRAM PROBE
        with PROBE holding the session's instance, a start hands over to it
        and ends with 0; a start with --hidden ends with 0 and hands nothing
"""

from __future__ import annotations

import os
import select
import subprocess
import sys
import tempfile
import time

PREFIX = "error while running Brokerly sync: "


def environment(appdata: str) -> dict[str, str]:
    env = dict(os.environ)
    env["BROKERLY_TEST_APPDATA"] = "Z:" + appdata.replace("/", "\\")
    return env


def run(command: list[str], env: dict[str, str]) -> subprocess.CompletedProcess:
    return subprocess.run(command, env=env, capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)


def without_runtime(command: list[str], env: dict[str, str]) -> list[str]:
    failures = []
    started = run(command, env)
    if started.returncode != 1:
        failures.append(f"a start without the runtime ended with {started.returncode}, not 1")
    lines = [line for line in started.stderr.splitlines() if line.startswith(PREFIX)]
    if len(lines) != 1:
        failures.append(f"not one failure line on standard error: {started.stderr!r}")
    elif "WebView2 Runtime" not in lines[0] or "https://developer.microsoft.com/microsoft-edge/webview2/" not in lines[0]:
        failures.append(f"the failure names neither the runtime nor where it is got: {lines[0]!r}")
    refused = run(command + ["--no-such-option"], env)
    if refused.returncode != 2 or PREFIX not in refused.stderr:
        failures.append(f"an unknown option ended with {refused.returncode}: {refused.stderr!r}")
    return failures


def read_line(stream, deadline: float) -> str:
    while time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], 0.5)
        if ready:
            return stream.readline().strip()
    return ""


def single_instance(command: list[str], probe: list[str], env: dict[str, str]) -> list[str]:
    failures = []
    first = subprocess.Popen(probe, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, text=True)
    try:
        said = read_line(first.stdout, time.monotonic() + 90)
        if said != "ready":
            return [f"the stand-in first instance said {said!r}, not ready"]
        hidden = run(command + ["--hidden"], env)
        if hidden.returncode != 0:
            failures.append(f"a hidden second start ended with {hidden.returncode}: {hidden.stderr!r}")
        ready, _, _ = select.select([first.stdout], [], [], 2)
        if ready:
            failures.append(f"a hidden second start handed over: {first.stdout.readline()!r}")
        second = run(command, env)
        if second.returncode != 0:
            failures.append(f"a second start ended with {second.returncode}: {second.stderr!r}")
        said = read_line(first.stdout, time.monotonic() + 30)
        if said != "presented":
            failures.append(f"the first instance was not brought forward (it said {said!r})")
        if first.wait(timeout=30) != 0:
            failures.append(f"the first instance ended with {first.returncode}")
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()
    return failures


def main(arguments: list[str]) -> int:
    mode, rest = arguments[0], arguments[1:]
    with tempfile.TemporaryDirectory() as appdata:
        env = environment(appdata)
        if mode == "without-runtime":
            failures = without_runtime(rest, env)
        elif mode == "single-instance":
            emulator, program, probe = rest[:-2], rest[-2], rest[-1]
            failures = single_instance(emulator + [program], emulator + [probe], env)
        else:
            print(__doc__, file=sys.stderr)
            return 2
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

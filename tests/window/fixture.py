"""The world a real-window test runs in, inside the private display, session
bus and temporary home that webdriver_test.sh has set up:

- the stand-in service (tests/service/standin.py) on the port of the build's
  site address, with the build's test authority;
- a game folder in a Wine prefix of the temporary home, with the addon
  installed and a SavedVariables file;
- optionally a settings.json written beforehand;
- an xdg-open of our own that notes the addresses the program opens;
- WebKitWebDriver and a session driving the program's own window.

Everything it starts, it stops; what a person would want to look at after a
run (screenshots, the stand-in's request log, the driver's and the program's
output, the page's log) stays in the artefact folder.
"""

import base64
import json
import os
import select
import shutil
import subprocess
import time
import urllib.parse

from webdriver import Driver, wait_until

STANDIN_START_TIMEOUT = 60
PAGE_START_TIMEOUT = 30


def write_atomically(path, data):
    """Writes a file the way the game rewrites SavedVariables: a new file,
    then a rename over the old one."""
    if isinstance(data, str):
        data = data.encode("utf-8")
    temporary = path + ".new"
    with open(temporary, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.rename(temporary, path)


def settings_text(members):
    """settings.json exactly as the settings store writes it."""
    order = ["apiUrl", "keyId", "secret", "savedVariablesPath", "game", "region", "autoUpload"]
    lines = ["  %s: %s" % (json.dumps(name), json.dumps(members[name], ensure_ascii=False)) for name in order]
    return "{\n" + ",\n".join(lines) + "\n}"


class StandIn:
    """The stand-in service as a child process, driven through its state
    folder. The port is fixed by the build's site address, so a server that
    another run still holds is waited out rather than fought over."""

    def __init__(self, source_dir, authority_dir, state_dir, port):
        self.state_dir = state_dir
        self.port = port
        self.base_url = "https://127.0.0.1:%d" % port
        os.makedirs(state_dir, exist_ok=True)
        script = os.path.join(source_dir, "tests", "service", "standin.py")
        command = ["python3", script, "--cert", os.path.join(authority_dir, "server.pem"),
                   "--key", os.path.join(authority_dir, "server.key"),
                   "--state-dir", state_dir, "--port", str(port)]
        deadline = time.monotonic() + STANDIN_START_TIMEOUT
        while True:
            self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE)
            line, errors = self._first_line(deadline)
            if line.startswith("READY "):
                return
            self.stop()
            if "Address already in use" not in errors or time.monotonic() >= deadline:
                raise RuntimeError("the stand-in service did not start: %s %s" % (line, errors))
            time.sleep(0.5)

    def _first_line(self, deadline):
        line = b""
        while not line.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0:
                return line.decode(), "no READY line in time"
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.process.stdout.fileno(), 256)
            if not chunk:
                try:
                    self.process.wait(5)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait(5)
                return line.decode(), self.process.stderr.read().decode("utf-8", "replace")
            line += chunk
        return line.decode().strip(), ""

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)

    def _read(self, name):
        try:
            with open(os.path.join(self.state_dir, name), encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def _write(self, name, value):
        write_atomically(os.path.join(self.state_dir, name), json.dumps(value))

    def set_key(self, key_id, secret):
        keys = self._read("keys.json")
        keys[key_id] = secret
        self._write("keys.json", keys)

    def keys(self):
        return self._read("keys.json")

    def set_route(self, key, answer):
        """`key` is "METHOD /path"; `answer` one answer or a list used in turn."""
        routes = self._read("routes.json")
        routes[key] = answer
        self._write("routes.json", routes)

    def clear_route(self, key):
        routes = self._read("routes.json")
        routes.pop(key, None)
        self._write("routes.json", routes)

    def set_pairing(self, **members):
        pairing = self._read("pairing.json")
        pairing.update(members)
        self._write("pairing.json", pairing)

    def requests(self, path=None):
        """Every request so far, oldest first; only those to `path` if given.
        Each has "method", "path", "headers", "verified", "verify_error" and
        "body" (the bytes)."""
        try:
            with open(os.path.join(self.state_dir, "requests.jsonl"), encoding="utf-8") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        found = []
        for line in lines:
            entry = json.loads(line)
            if path is None or entry["path"] == path:
                entry["body"] = base64.b64decode(entry["body_base64"])
                found.append(entry)
        return found

    @staticmethod
    def header(entry, name):
        for key, value in entry["headers"]:
            if key.lower() == name:
                return value
        return None


class GameFolder:
    """A game installation inside a Wine prefix of the temporary home, with
    the addon installed (so the price tables have somewhere to go)."""

    def __init__(self, home):
        self.game_dir = os.path.join(home, ".wine", "drive_c", "Program Files (x86)", "World of Warcraft", "_forever_")
        self.saved_variables = os.path.join(self.game_dir, "WTF", "Account", "ACCOUNT", "SavedVariables", "Brokerly.lua")
        self.addon_dir = os.path.join(self.game_dir, "Interface", "AddOns", "Brokerly")
        self.data_file = os.path.join(self.addon_dir, "Brokerly_Data.lua")
        os.makedirs(os.path.dirname(self.saved_variables), exist_ok=True)
        os.makedirs(self.addon_dir, exist_ok=True)
        with open(os.path.join(self.addon_dir, "Brokerly.toc"), "w", encoding="utf-8") as f:
            f.write("## Interface: 11600\n## Title: Brokerly\n## SavedVariables: BrokerlyDB\n")

    def write(self, text):
        write_atomically(self.saved_variables, text)


class Window:
    """One run of the program under WebKitWebDriver, with its world around
    it. Use as a context manager; `open()` starts the program."""

    def __init__(self, args, name):
        self.args = args
        self.name = name
        self.work = os.path.join(args.work, name)
        self.artefacts = os.path.join(args.artefacts, name)
        shutil.rmtree(self.artefacts, ignore_errors=True)
        os.makedirs(self.artefacts)
        os.makedirs(self.work, exist_ok=True)
        self.home = os.environ["HOME"]
        self.config_dir = os.path.join(os.environ["XDG_CONFIG_HOME"], "com.brokerly.sync")
        self.settings_file = os.path.join(self.config_dir, "settings.json")
        self.site_url = args.site_url
        self.standin = None
        self.driver = None
        self.session = None
        self.opened_urls_file = os.path.join(self.work, "opened-urls.txt")

    def __enter__(self):
        port = urllib.parse.urlsplit(self.site_url).port or 443
        self.standin = StandIn(self.args.source, os.path.join(self.args.build, "test-authority"),
                               os.path.join(self.work, "standin"), port)
        self.game = GameFolder(self.home)
        self._install_browser()
        return self

    def __exit__(self, kind, error, trace):
        if error is not None and self.session is not None:
            self._keep_failure_state()
        if self.session is not None:
            self.session.close()
        if self.driver is not None:
            self.driver.stop()
        if self.standin is not None:
            self.standin.stop()
            log = os.path.join(self.standin.state_dir, "requests.jsonl")
            if os.path.exists(log):
                shutil.copy(log, os.path.join(self.artefacts, "standin-requests.jsonl"))
        os.environ["PATH"] = self.saved_path
        if error is not None:
            self._print_program_output()
        return False

    def _print_program_output(self):
        # A crash of the program shows only here: the driver then just says
        # the session is gone.
        try:
            with open(os.path.join(self.artefacts, "driver-and-program.log"), encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return
        if lines:
            print("--- the driver's and the program's output (last lines):")
            print("\n".join(lines[-30:]))

    def _install_browser(self):
        # The program opens pages with xdg-open: in the test that only notes
        # the address, so no real browser starts.
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w", encoding="utf-8") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.opened_urls_file)
        os.chmod(opener, 0o755)
        self.saved_path = os.environ["PATH"]
        os.environ["PATH"] = bin_dir + os.pathsep + self.saved_path

    def opened_urls(self):
        try:
            with open(self.opened_urls_file, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def _keep_failure_state(self):
        try:
            self.session.screenshot(os.path.join(self.artefacts, "failure.png"))
            with open(os.path.join(self.artefacts, "failure-page.txt"), "w", encoding="utf-8") as f:
                f.write(self.session.execute("return document.body.innerText;") or "")
        except Exception as problem:  # the window may be gone: keep what there is
            print("could not keep the window's state: %s" % problem)

    # Settings
    def write_settings(self, **members):
        settings = {"apiUrl": self.standin.base_url, "keyId": "", "secret": "",
                    "savedVariablesPath": "", "game": "forever", "region": "us", "autoUpload": True}
        settings.update(members)
        os.makedirs(self.config_dir, exist_ok=True)
        write_atomically(self.settings_file, settings_text(settings))

    def read_settings(self):
        with open(self.settings_file, encoding="utf-8") as f:
            return json.load(f)

    # The program
    def open(self):
        """Starts the driver and the program, and waits until the page shows
        its status area."""
        self.driver = Driver(os.path.join(self.artefacts, "driver-and-program.log"))
        self.session = self.driver.session({
            "browserName": "brokerly-sync",
            "webkitgtk:browserOptions": {"binary": self.args.program, "args": ["--automation"]},
        })
        self.session.wait_for("#status", PAGE_START_TIMEOUT)
        return self.session

    def artefact(self, name):
        return os.path.join(self.artefacts, name)

    def screenshot(self, name):
        return self.session.screenshot(self.artefact(name))

    # The page
    def log_lines(self):
        """The log pane's lines, newest first, each as its text."""
        return self.session.execute(
            "return Array.from(document.querySelectorAll('#log > *')).map((line) => line.textContent);")

    def wait_for_log(self, text, timeout=20):
        """Waits for a log line containing `text`; answers the whole line."""
        def found():
            for line in self.log_lines():
                if text in line:
                    return line
            return None
        return wait_until(found, timeout, "a log line with %r (log: %s)" % (text, "see failure-page.txt"))

    def wait_for_text(self, css, text, timeout=20):
        """Waits until the element's text contains `text`; answers the text."""
        def found():
            shown = self.session.execute(
                "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", css)
            return shown if shown and text in shown else None
        return wait_until(found, timeout, "%s to show %r" % (css, text))

    def wait_for_requests(self, path, count, timeout=20, what=None):
        """Waits until the stand-in has seen at least `count` requests to
        `path`; answers them all."""
        return wait_until(lambda: len(self.standin.requests(path)) >= count and self.standin.requests(path),
                          timeout, what or "%d request(s) to %s" % (count, path))

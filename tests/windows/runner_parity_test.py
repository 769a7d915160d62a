#!/usr/bin/env python3
"""Every command of the command table through brokerly-cmd.exe under Wine and
through the Linux brokerly-cmd, each in a home of its own, against the
stand-in service. The two must answer the same, once each runner's own
folder is written as <root> and its separators as "/"; the stand-in checks
every signature, and the real lua5.1 loads the Brokerly_Data.lua that each
writes.

usage: runner_parity_test.py SOURCE_DIR AUTHORITY_DIR SITE_PORT LINUX_RUNNER EMULATOR WINDOWS_RUNNER
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE_DIR, AUTHORITY_DIR, SITE_PORT, LINUX_RUNNER, EMULATOR, WINDOWS_RUNNER = sys.argv[1:7]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "window"))
from fixture import StandIn, write_atomically  # noqa: E402

ACCOUNT = "ÄRGER"  # a name that no narrow code page round trip keeps
KEY_ID, SECRET = "key-parity", "secret-parity-0123456789"
TABLE = "BRK1|eu/forever|100|x\n1:2\n3:4\n"
COMMAND_TIMEOUT = 120


class Runner:
    """One command runner with a home of its own and a game folder laid out
    where that system's detection looks."""

    def __init__(self, name, root):
        self.name = name
        self.root = root
        self.game = os.path.join(self.game_parent(), "World of Warcraft", "_retail_")
        self.saved_variables_dir = os.path.join(self.game, "WTF", "Account", ACCOUNT, "SavedVariables")
        self.addon_dir = os.path.join(self.game, "Interface", "AddOns", "Brokerly")
        os.makedirs(self.saved_variables_dir)
        os.makedirs(self.addon_dir)
        with open(os.path.join(self.addon_dir, "Brokerly.toc"), "w") as f:
            f.write("## Title: Brokerly\n")
        self.saved_variables = os.path.join(self.saved_variables_dir, "Brokerly.lua")
        write_atomically(self.saved_variables, 'BrokerlyDB = { note = "é€😀" }\n')
        # Pages open in an xdg-open of our own that only notes the address,
        # first on the runner's PATH (Wine's browser launcher calls it too):
        # no machine's browser, nor a launcher's complaints, take part.
        os.makedirs(os.path.join(root, "bin"))
        self.opened_file = os.path.join(root, "opened.txt")
        launcher = os.path.join(root, "bin", "xdg-open")
        with open(launcher, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.opened_file)
        os.chmod(launcher, 0o755)

    def opened(self):
        try:
            with open(self.opened_file) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def search_path(self):
        return os.path.join(self.root, "bin") + ":" + os.environ.get("PATH", "")

    def native(self, path):
        return path

    def run(self, name, args=None, linger=None, on_answer=None):
        """(status, standard output, standard error) of one command. The
        output goes to files: Wine's own processes may hold a pipe open for
        seconds after the program has ended."""
        command = self.command() + [name, json.dumps(args if args is not None else {}, ensure_ascii=False)]
        if linger is not None:
            command += ["--linger", str(linger)]
        out_path = os.path.join(self.root, "out.txt")
        err_path = os.path.join(self.root, "err.txt")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                       env=self.environment())
        if on_answer is not None:
            # Act once the answer's line is out, then see what follows.
            deadline = time.monotonic() + COMMAND_TIMEOUT
            while time.monotonic() < deadline and process.poll() is None:
                with open(out_path, "rb") as f:
                    if b"\n" in f.read():
                        break
                time.sleep(0.05)
            on_answer()
        process.wait(timeout=COMMAND_TIMEOUT)
        with open(out_path, "rb") as out, open(err_path, "rb") as err:
            return process.returncode, out.read().decode("utf-8"), err.read().decode("utf-8")

    def normalise(self, text):
        """The text with this runner's own folder as <root> and "/" between
        components, also where JSON escaped it."""
        native_root = self.native(self.root)
        for form in (native_root, json.dumps(native_root)[1:-1]):
            text = text.replace(form, "<root>")
        text = text.replace("\\\\", "/").replace("\\", "/")
        # Times the two runs need not share: when each request was signed,
        # the clocks as the stand-in saw them then, and the clock offset
        # worked out from them, which a second's tick may move by one.
        return re.sub(r'("sentTs":|/"skewSeconds/": |/"serverTs/": |"clockOffset":)-?[0-9]+', r"\1<time>", text)


class LinuxRunner(Runner):
    def game_parent(self):
        # A Wine prefix in the home, as Linux detection looks there.
        return os.path.join(self.root, "home", ".wine", "drive_c", "Program Files (x86)")

    def command(self):
        return [LINUX_RUNNER]

    def environment(self):
        env = dict(os.environ)
        home = os.path.join(self.root, "home")
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   PATH=self.search_path())
        # The key file, never the desktop's keyring: nothing here may depend
        # on which one the machine runs.
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.pop("XDG_RUNTIME_DIR", None)
        return env


class WindowsRunner(Runner):
    def game_parent(self):
        # The same place under the root as the Linux runner's, so that both
        # name it alike; Windows detection does not look there.
        return os.path.join(self.root, "home", ".wine", "drive_c", "Program Files (x86)")

    def native(self, path):
        return "Z:" + path.replace("/", "\\")

    def command(self):
        return [EMULATOR, WINDOWS_RUNNER]

    def environment(self):
        env = dict(os.environ)
        env["BROKERLY_TEST_APPDATA"] = self.native(os.path.join(self.root, "AppData", "Roaming"))
        env["PATH"] = self.search_path()
        return env


def settings_for(runner, base_url):
    return {
        "apiUrl": base_url,
        "keyId": KEY_ID,
        "secret": SECRET,
        "savedVariablesPath": runner.native(runner.saved_variables),
        "game": "forever",
        "region": "eu",
        "autoUpload": False,
    }


class RunnerParity(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="brokerly-parity-")
        cls.standin = StandIn(SOURCE_DIR, AUTHORITY_DIR, os.path.join(cls.folder, "standin"), int(SITE_PORT))
        cls.standin.set_key(KEY_ID, SECRET)
        cls.linux = LinuxRunner("linux", os.path.join(cls.folder, "linux"))
        cls.windows = WindowsRunner("windows", os.path.join(cls.folder, "windows"))
        for runner in (cls.linux, cls.windows):
            status, out, err = runner.run("save_settings", {"settings": settings_for(runner, cls.standin.base_url)})
            assert status == 0, (runner.name, out, err)

    @classmethod
    def tearDownClass(cls):
        cls.standin.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def both(self, name, args_for=lambda runner: {}, **options):
        """Runs the command on both runners and asserts the same normalised
        answer; returns it."""
        answers = []
        self.last_outputs = []
        for runner in (self.linux, self.windows):
            status, out, err = runner.run(name, args_for(runner), **options)
            self.last_outputs.append(out)
            answers.append((status, runner.normalise(out), runner.normalise(err)))
        self.assertEqual(answers[0], answers[1], "%s: linux and windows differ" % name)
        return answers[0]

    def test_settings_read_back_alike_and_the_secret_is_stored_protected(self):
        status, out, _ = self.both("get_settings")
        self.assertEqual(status, 0)
        self.assertNotIn(SECRET, out)
        for path in (os.path.join(self.linux.root, "home", ".config", "com.brokerly.sync", "settings.json"),
                     os.path.join(self.windows.root, "AppData", "Roaming", "com.brokerly.sync", "settings.json")):
            with open(path, encoding="utf-8") as f:
                stored = json.load(f)
            self.assertNotEqual(stored["secret"], SECRET, path)
            self.assertTrue(stored["secret"], path)
        self.both("save_settings", lambda r: {"settings": dict(settings_for(r, self.standin.base_url), apiUrl="http://x")})

    def test_game_files_are_found_read_and_refused_alike(self):
        for runner in (self.linux, self.windows):
            write_atomically(runner.saved_variables, 'BrokerlyDB = { note = "é€😀" }\n')
        # Detection searches different places on each system (the Windows
        # forms have tests of their own); the Linux runner finds its game in
        # the home's Wine prefix, the Windows one answers a list as well.
        status, out, _ = self.windows.run("detect_saved_variables")
        self.assertEqual(status, 0)
        self.assertIsInstance(json.loads(out), list)
        status, out, _ = self.linux.run("detect_saved_variables")
        self.assertEqual(status, 0)
        self.assertEqual(json.loads(self.linux.normalise(out)),
                         ["<root>/home/.wine/drive_c/Program Files (x86)/World of Warcraft/_retail_/WTF/Account/%s/SavedVariables/Brokerly.lua" % ACCOUNT])
        self.both("read_scan_file", lambda r: {"path": r.native(r.saved_variables)})
        for runner in (self.linux, self.windows):
            status, out, _ = runner.run("read_scan_file", {"path": runner.native(runner.saved_variables)})
            self.assertEqual((status, json.loads(out)), (0, 'BrokerlyDB = { note = "é€😀" }\n'), runner.name)
        self.both("read_scan_file", lambda r: {"path": r.native(os.path.join(r.root, "Brokerly.lua"))})
        self.both("read_scan_file", lambda r: {"path": r.native(os.path.join(r.saved_variables_dir, "Other.lua"))})
        self.both("price_table_path")

    def test_a_file_replaced_by_rename_is_reported_alike(self):
        def replace_file(runner):
            def replace():
                time.sleep(1)
                write_atomically(runner.saved_variables, "BrokerlyDB = { n = 2 }\n")
            return replace

        answers = []
        for runner in (self.linux, self.windows):
            status, out, err = runner.run("watch_file", {"path": runner.native(runner.saved_variables)}, linger=5,
                                          on_answer=replace_file(runner))
            answers.append((status, runner.normalise(out), runner.normalise(err)))
        self.assertEqual(answers[0], answers[1])
        self.assertEqual(answers[0][1].splitlines(),
                         ["null", 'event scan-file-changed "<root>/%s"' % os.path.relpath(
                             self.linux.saved_variables, self.linux.root)])

    def test_signed_uploads_check_out_alike_and_the_clock_is_corrected(self):
        before = len(self.standin.requests())
        self.both("check_key")
        for name in ("upload_scan", "upload_observations", "upload_ledger", "upload_sightings", "upload_pvp_points"):
            status, _, err = self.both(name, lambda r: {"body": '{"scan":"é€😀","n":1}'})
            self.assertEqual(status, 0, err)
            self.assertEqual([abs(json.loads(out)["clockOffset"]) <= 1 for out in self.last_outputs], [True, True])
        signed = self.standin.requests()[before:]
        self.assertEqual(len(signed), 12)
        self.assertTrue(all(entry["verified"] for entry in signed), [e["verify_error"] for e in signed])
        # A server clock an hour ahead: the first try is refused, the second
        # is signed with the corrected time.
        with open(os.path.join(self.standin.state_dir, "clock.json"), "w") as f:
            json.dump({"offset": 3600}, f)
        try:
            status, _, err = self.both("upload_scan", lambda r: {"body": '{"scan":1}'})
            self.assertEqual(status, 0, err)
            self.assertEqual([abs(json.loads(out)["clockOffset"] - 3600) <= 1 for out in self.last_outputs],
                             [True, True])
        finally:
            os.remove(os.path.join(self.standin.state_dir, "clock.json"))
        clocked = [e for e in self.standin.requests()[before + 12:] if e["path"] == "/v1/upload"]
        self.assertEqual([e["verified"] for e in clocked], [True] * 4)

    def test_price_tables_are_written_alike_and_lua_loads_them(self):
        self.standin.set_route("GET /v1/markets", {"status": 200, "body": json.dumps(
            {"markets": [{"id": "eu.forever", "game": "forever"}]})})
        self.standin.set_route("GET /v1/pricetable/eu.forever", {"status": 200, "body": TABLE})
        status, out, err = self.both("refresh_price_tables", lambda r: {"watch": None, "region": None})
        self.assertEqual(status, 0, err)
        written = []
        for runner in (self.linux, self.windows):
            path = os.path.join(runner.addon_dir, "Brokerly_Data.lua")
            with open(path, "rb") as f:
                written.append(f.read())
            loaded = subprocess.run(["lua5.1", "-e", "dofile([==[%s]==]) assert(type(BrokerlyData) == 'table')" % path],
                                    capture_output=True, text=True)
            self.assertEqual(loaded.returncode, 0, loaded.stderr)
        self.assertEqual(written[0], written[1])

    def test_the_service_site_commands_answer_alike(self):
        self.both("check_for_update")
        self.both("pair_poll")
        self.both("pair_cancel")
        status, out, _ = self.windows.run("pair_start")
        self.assertEqual(status, 0)
        status, linux_out, err = self.linux.run("pair_start")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(sorted(json.loads(out)), sorted(json.loads(linux_out)))
        self.assertEqual(self.linux.opened(), [json.loads(linux_out)["url"]])
        self.both("open_site_url", lambda r: {"url": "https://elsewhere.example/page"})
        self.both("notify_user", lambda r: {"kind": "key-refused"})
        self.both("notify_user", lambda r: {"kind": "something"})

    def test_autostart_is_set_and_cleared_alike(self):
        for enabled in (True, False):
            status, out, _ = self.both("set_autostart", lambda r: {"enabled": enabled})
            self.assertEqual((status, out.strip()), (0, json.dumps(enabled)))
            status, out, _ = self.both("get_autostart")
            self.assertEqual((status, out.strip()), (0, json.dumps(enabled)))

    def test_unknown_commands_and_bad_arguments_are_refused_alike(self):
        self.both("no_such_command")
        self.both("read_scan_file", lambda r: {"path": 5})
        self.both("save_settings", lambda r: {"settings": {"apiUrl": 1}})


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

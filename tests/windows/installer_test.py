#!/usr/bin/env python3
"""The installer under Wine, in a fresh prefix of the test's own: a silent
install puts the program, its loader, the Start menu entry and the uninstall
entry in place; the installed program starts (and, with no WebView2 runtime
under Wine, ends with its start-up error); the silent uninstall found in the
uninstall entry takes all of it away again, the logon entry too, and keeps
the user's settings. An older version installed elsewhere is replaced in its
own folder, and a file of the user's own there outlives the uninstall.

usage: installer_test.py WINE WINESERVER MAKENSIS SCRIPT INSTALLER LOADER VERSION
"""

import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

WINE, WINESERVER, MAKENSIS, SCRIPT, INSTALLER, LOADER, VERSION = sys.argv[1:8]

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.brokerly.sync"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
INSTALLED_FILES = ["brokerly-sync.exe", "WebView2Loader.dll", "uninstall.exe"]
START_ERROR = "error while running Brokerly sync: "
OLD_VERSION = "0.0.1"
STEP_TIMEOUT = 180
REG_VALUE = re.compile(r"^\s+(\S+)\s+(REG_\w+)\s*(.*?)\s*$")


class Prefix:
    """A Wine prefix in a folder of its own, with the user's home beside it so
    that nothing reaches the real home (Wine's menu entries among them)."""

    def __init__(self, root: Path):
        home = root / "home"
        home.mkdir()
        (root / "prefix").mkdir()
        self.env = dict(
            os.environ,
            HOME=str(home),
            WINEPREFIX=str(root / "prefix"),
            WINEDEBUG="-all",
            # No Mono or Gecko (Wine would fetch them) and no desktop menu
            # entries for the Start menu's shortcuts.
            WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=",
        )
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)

    def start(self) -> None:
        # One server for the whole test, rather than one started for every
        # program, which would take Wine's background programs with it.
        subprocess.run(
            [WINESERVER, "-p"],
            env=self.env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            timeout=STEP_TIMEOUT,
            check=True,
        )
        self.wine("wineboot", "--init")

    def close(self) -> None:
        subprocess.run([WINESERVER, "-k"], env=self.env, stdin=subprocess.DEVNULL, timeout=STEP_TIMEOUT, check=False)

    def wine(self, *args: str, check: bool = True) -> subprocess.CompletedProcess:
        # Output through a file, not a pipe: Wine's background programs,
        # started by whichever program needs them first, inherit it and
        # outlive the program, and a pipe would stay open as long as they do.
        with tempfile.TemporaryFile() as output:
            result = subprocess.run(
                [WINE, *args], env=self.env, stdin=subprocess.DEVNULL, stdout=output, stderr=output, timeout=STEP_TIMEOUT
            )
            output.seek(0)
            result.stdout = output.read().decode(errors="replace")
        if check and result.returncode != 0:
            raise AssertionError(f"wine {' '.join(args)} exited {result.returncode}: {result.stdout}")
        return result

    def expand(self, variable: str) -> str:
        return self.wine("cmd", "/c", f"echo %{variable}%").stdout.strip()

    def unix_path(self, windows_path: str) -> Path:
        return Path(self.wine("winepath", "-u", windows_path).stdout.strip())

    def registry_values(self, key: str) -> dict[str, str] | None:
        result = self.wine("reg", "query", key, check=False)
        if result.returncode != 0:
            return None
        return {m[1]: m[3] for m in map(REG_VALUE.match, result.stdout.splitlines()) if m}

    def run_setup(self, installer: Path, *args: str) -> None:
        self.wine(str(installer), "/S", *args)

    def run_quiet_uninstall(self) -> None:
        entry = self.registry_values(UNINSTALL_KEY)
        assert entry is not None, "no uninstall entry"
        quoted_program, arguments = re.fullmatch(r'"([^"]+)" (.*)', entry["QuietUninstallString"]).groups()
        self.wine(quoted_program, *arguments.split())
        # The uninstaller hands over to a copy of itself outside the folder it
        # removes and ends at once; the copy's last step removes the entry.
        deadline = time.monotonic() + STEP_TIMEOUT
        while self.registry_values(UNINSTALL_KEY) is not None and time.monotonic() < deadline:
            time.sleep(0.5)


def make_installer(folder: Path, version: str, program: Path) -> Path:
    installer = folder / f"brokerly-sync-{version}-setup.exe"
    subprocess.run(
        [
            MAKENSIS,
            "-V2",
            "-INPUTCHARSET",
            "UTF8",
            f"-DVERSION={version}",
            f"-DPROGRAM={program}",
            f"-DLOADER={LOADER}",
            f"-DOUTFILE={installer}",
            SCRIPT,
        ],
        check=True,
        timeout=STEP_TIMEOUT,
    )
    return installer


class Installer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="brokerly-installer-")
        cls.addClassCleanup(cls.scratch.cleanup)
        root = Path(cls.scratch.name)
        cls.prefix = Prefix(root)
        cls.addClassCleanup(cls.prefix.close)
        cls.prefix.start()
        cls.old_program = root / "old-brokerly-sync.exe"
        cls.old_program.write_bytes(b"the program of an older version")
        cls.old_installer = make_installer(root, OLD_VERSION, cls.old_program)

        local = cls.prefix.expand("LOCALAPPDATA")
        cls.default_location = local + r"\Programs\Brokerly sync"
        roaming = cls.prefix.unix_path(cls.prefix.expand("APPDATA"))
        cls.shortcut = roaming / "Microsoft/Windows/Start Menu/Programs/Brokerly sync.lnk"
        cls.settings = roaming / "com.brokerly.sync/settings.json"
        cls.settings.parent.mkdir(parents=True)
        cls.settings.write_text('{"game": "retail", "region": "eu"}')

    def assert_installed(self, location: str, version: str) -> Path:
        folder = self.prefix.unix_path(location)
        for name in INSTALLED_FILES:
            self.assertTrue((folder / name).is_file(), name)
        self.assertTrue(self.shortcut.is_file())
        uninstaller = f'"{location}\\uninstall.exe"'
        expected = {
            "DisplayName": "Brokerly sync",
            "DisplayVersion": version,
            "Publisher": "Brokerly",
            "InstallLocation": location,
            "UninstallString": uninstaller,
            "QuietUninstallString": uninstaller + " /S",
            "NoModify": "0x1",
            "NoRepair": "0x1",
        }
        entry = self.prefix.registry_values(UNINSTALL_KEY)
        self.assertIsNotNone(entry, "no uninstall entry")
        self.assertEqual({name: entry.get(name) for name in expected}, expected)
        return folder

    def assert_uninstalled(self, folder: Path, left: list[str] | None = None):
        """What is left of the program: nothing but the files named in left,
        and no folder at all when there are none."""
        if left:
            self.assertEqual(sorted(p.name for p in folder.iterdir()), left)
        else:
            self.assertFalse(folder.exists(), sorted(p.name for p in folder.iterdir()) if folder.exists() else None)
        self.assertFalse(self.shortcut.exists())
        self.assertIsNone(self.prefix.registry_values(UNINSTALL_KEY))
        self.assertEqual(self.settings.read_text(), '{"game": "retail", "region": "eu"}')

    def test_install_start_and_uninstall(self):
        self.prefix.run_setup(Path(INSTALLER))
        folder = self.assert_installed(self.default_location, VERSION)

        with self.subTest("the installed program starts"):
            started = self.prefix.wine(str(folder / "brokerly-sync.exe"), check=False)
            self.assertEqual(started.returncode, 1, started.stdout)
            self.assertIn(START_ERROR, started.stdout)

        # The logon entry that the program writes when the user asks for it.
        program = f'"{self.default_location}\\brokerly-sync.exe" --hidden'
        self.prefix.wine("reg", "add", RUN_KEY, "/v", "com.brokerly.sync", "/d", program, "/f")
        self.prefix.run_quiet_uninstall()
        self.assert_uninstalled(folder)
        self.assertNotIn("com.brokerly.sync", self.prefix.registry_values(RUN_KEY) or {})

    def test_upgrade_replaces_an_older_version_in_its_folder(self):
        location = r"C:\Games\Brokerly"
        self.prefix.run_setup(self.old_installer, "/D=" + location)
        folder = self.assert_installed(location, OLD_VERSION)
        self.assertEqual((folder / "brokerly-sync.exe").read_bytes(), self.old_program.read_bytes())
        # Something of the user's own in the folder, which no uninstall takes.
        (folder / "notes.txt").write_text("mine")

        self.prefix.run_setup(Path(INSTALLER))
        self.assert_installed(location, VERSION)
        self.assertEqual((folder / "brokerly-sync.exe").read_bytes()[:2], b"MZ")
        self.assertFalse(self.prefix.unix_path(self.default_location).exists())

        self.prefix.run_quiet_uninstall()
        self.assert_uninstalled(folder, left=["notes.txt"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

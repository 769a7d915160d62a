#!/usr/bin/env python3
"""Every program of the Windows build imports only DLLs that every Windows 10
and later has, so that it starts on a bare system where nothing but the
program was installed; Wine would answer a missing one with a builtin and
hide the fault. The window alone may import the WebView2 loader, which the
installer puts beside it.

Usage: imported_dlls_test.py <objdump> <program.exe>...
"""

import re
import subprocess
import sys
from pathlib import Path

SYSTEM_DLLS = {
    "advapi32.dll",
    "bcrypt.dll",
    "comctl32.dll",
    "comdlg32.dll",
    "crypt32.dll",
    "gdi32.dll",
    "kernel32.dll",
    "msvcrt.dll",
    "ncrypt.dll",
    "ole32.dll",
    "oleaut32.dll",
    "secur32.dll",
    "shcore.dll",
    "shell32.dll",
    "shlwapi.dll",
    "user32.dll",
    "userenv.dll",
    "uxtheme.dll",
    "version.dll",
    "winhttp.dll",
    "ws2_32.dll",
}

# Beside the program, from the installer.
SHIPPED_DLLS = {
    "brokerly-sync.exe": {"webview2loader.dll"},
}

DLL_NAME = re.compile(r"^\s*DLL Name:\s*(\S+)\s*$", re.MULTILINE)


def imported_dlls(objdump: str, program: Path) -> set[str]:
    listing = subprocess.run([objdump, "-p", str(program)], check=True, capture_output=True, text=True).stdout
    return {name.lower() for name in DLL_NAME.findall(listing)}


def main() -> int:
    objdump, *programs = sys.argv[1:]
    if not programs:
        print("no programs to check", file=sys.stderr)
        return 1
    faults = []
    for program in map(Path, programs):
        allowed = SYSTEM_DLLS | SHIPPED_DLLS.get(program.name.lower(), set())
        imports = imported_dlls(objdump, program)
        if not imports:
            faults.append(f"{program.name}: objdump lists no imported DLL at all")
        for dll in sorted(imports - allowed):
            faults.append(f"{program.name} imports {dll}, which a bare Windows does not have")
    for fault in faults:
        print(fault)
    print(f"{len(programs)} programs checked")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

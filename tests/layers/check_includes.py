#!/usr/bin/env python3
"""Checks that every #include under src/ points down the layers.

    check_includes.py SRC_DIR          checks the tree; exit 1 on an upward include
    check_includes.py --self-check SRC_DIR
                                       plants upward includes in copies of the
                                       tree and expects each to be caught

The order is core <- platform <- subsystems <- shell <- shell/gtk. Among the
subsystems a folder may use only what its library links (the CMakeLists
beside it); the table below is those link lines, followed to the end. The
system libraries each layer may include are in the second table, so that a
library whose link line does not name curl cannot include it either.
"""

from __future__ import annotations

import re
import shutil
import sys
import tempfile
from pathlib import Path

# What each folder's library may use, besides its own folder.
MAY_USE = {
    "core": set(),
    "platform": {"core"},
    "settings": {"core", "platform"},
    "gamefiles": {"core", "platform"},
    "opener": {"core", "platform"},
    "service": {"core", "platform", "settings"},
    "pairing": {"core", "platform", "settings", "opener", "service"},
    "pricetables": {"core", "platform", "settings", "gamefiles", "service"},
}
MAY_USE["shell"] = set(MAY_USE)
MAY_USE["shell/gtk"] = MAY_USE["shell"] | {"shell"}
# src/main.cpp starts the window.
MAY_USE["main"] = MAY_USE["shell/gtk"] | {"shell/gtk"}

# System headers that only some layers may include: (pattern, layers).
SYSTEM_HEADERS = [
    (r"curl/", {"service"}),
    (r"zlib\.h$", {"service", "pricetables"}),
    (r"openssl/", {"service", "platform"}),
    (r"libsecret/", {"platform"}),
    (r"(gtk|gdk|gio|glib|libsoup|webkit2|jsc|libayatana-appindicator)[-/.]", {"shell/gtk"}),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".in"}


def layer_of_file(relative: Path) -> str:
    parts = relative.parts
    if len(parts) == 1:
        return "main"
    if parts[0] == "shell" and len(parts) > 2 and parts[1] == "gtk":
        return "shell/gtk"
    return parts[0]


def layer_of_include(target: str) -> str | None:
    parts = target.split("/")
    if len(parts) < 2:
        return None
    if parts[0] == "shell" and len(parts) > 2 and parts[1] == "gtk":
        return "shell/gtk"
    return parts[0] if parts[0] in MAY_USE else None


def problems_in(path: Path, src: Path) -> list[str]:
    relative = path.relative_to(src)
    layer = layer_of_file(relative)
    if layer not in MAY_USE:
        return [f"{relative}: in no layer; add its folder to the layer table"]
    found = []
    for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
        match = INCLUDE.match(line)
        if not match:
            continue
        quote, target = match.groups()
        where = f"{relative}:{number}: {layer} includes {target}"
        if quote == '"':
            if ".." in target.split("/"):
                found.append(f"{where} (through '..'; name it from src/)")
                continue
            target_layer = layer_of_include(target)
            if target_layer and target_layer != layer and target_layer not in MAY_USE[layer]:
                found.append(f"{where}, which is not below it")
        else:
            for pattern, layers in SYSTEM_HEADERS:
                if re.match(pattern, target) and layer not in layers:
                    found.append(f"{where}, a system library its layer does not link")
    return found


def check(src: Path) -> list[str]:
    found = []
    for path in sorted(src.rglob("*")):
        if path.is_file() and path.suffix in SOURCE_SUFFIXES:
            found += problems_in(path, src)
    return found


# Each plant: (file to add under src/, its one line). Every one must be caught.
PLANTS = [
    ("core/planted.h", '#include "platform/read_file.h"'),
    ("platform/linux/planted.cpp", '#include "settings/settings_store.h"'),
    ("settings/planted.cpp", '#include "service/https_client.h"'),
    ("gamefiles/planted.cpp", '#include "shell/app_state.h"'),
    ("pricetables/planted.cpp", '#include "pairing/pairing_state.h"'),
    ("shell/planted.cpp", '#include "shell/gtk/window.h"'),
    ("opener/planted.cpp", '#include "../shell/host.h"'),
    ("gamefiles/planted_system.cpp", "#include <curl/curl.h>"),
]


def self_check(src: Path) -> list[str]:
    failures = []
    if check(src):
        failures.append("the tree itself fails; fix it before the self-check means anything")
    for name, line in PLANTS:
        with tempfile.TemporaryDirectory() as scratch:
            copy = Path(scratch) / "src"
            shutil.copytree(src, copy)
            planted = copy / name
            planted.parent.mkdir(parents=True, exist_ok=True)
            planted.write_text(line + "\n", encoding="utf-8")
            caught = [problem for problem in check(copy) if problem.startswith(name + ":")]
            if not caught:
                failures.append(f"not caught: {line} in src/{name}")
    return failures


def main(arguments: list[str]) -> int:
    if arguments[:1] == ["--self-check"] and len(arguments) == 2:
        failures = self_check(Path(arguments[1]))
        for failure in failures:
            print(failure, file=sys.stderr)
        return 1 if failures else 0
    if len(arguments) == 1:
        problems = check(Path(arguments[0]))
        for problem in problems:
            print(problem, file=sys.stderr)
        return 1 if problems else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Checks that every #include under src/ points down the layers.

    check_includes.py SRC_DIR          checks the tree; exit 1 on an upward include
    check_includes.py --self-check SRC_DIR
                                       plants upward includes in copies of the
                                       tree and expects each to be caught

The order is core <- platform <- subsystems <- shell <- shell/gtk and
shell/webview2. A folder
may include only what its library links, directly or not, as read from the
link lines of the CMakeLists files under src/, and only from its own layer
or below; a link line that points up the order fails too. The system
libraries each layer may include are in the table below, so that a library
whose link line does not name curl cannot include it either.
"""

from __future__ import annotations

import re
import shutil
import sys
import tempfile
from pathlib import Path

# The fixed order of the layers; every other folder is a subsystem, between
# platform and shell. Among the subsystems, the link lines decide.
RANK = {"core": 0, "platform": 1, "shell": 3, "shell/gtk": 4, "shell/webview2": 4, "main": 5}
# The windows, each the only folder that includes its toolkit.
WINDOWS = ("gtk", "webview2")
SUBSYSTEM_RANK = 2

ADD_LIBRARY = re.compile(r"add_library\(\s*([\w-]+)")
LINK_LIBRARIES = re.compile(r"target_link_libraries\(\s*([\w-]+)([^)]*)\)")


def rank(layer: str) -> int:
    return RANK.get(layer, SUBSYSTEM_RANK)


def folder_links(src: Path) -> dict[str, set[str]]:
    """For each folder with a library, the folders whose libraries it links.
    Each window's folder names its library brokerly_window: a name may have
    more than one folder."""
    owners: dict[str, set[str]] = {}
    links = {}
    texts = {}
    for path in sorted(src.rglob("CMakeLists.txt")):
        folder = path.parent.relative_to(src).as_posix()
        text = re.sub(r"#[^\n]*", "", path.read_text(encoding="utf-8"))
        texts[folder] = text
        for library in ADD_LIBRARY.findall(text):
            owners.setdefault(library, set()).add(folder)
    for folder, text in texts.items():
        if folder == ".":
            continue
        links.setdefault(folder, set())
        for library, rest in LINK_LIBRARIES.findall(text):
            if folder not in owners.get(library, ()):
                continue
            for used in re.findall(r"[\w-]+", rest):
                links[folder] |= owners.get(used, set()) - {folder}
    return links


def may_use(src: Path) -> tuple[dict[str, set[str]], list[str]]:
    """What each layer may include (all it links, directly or not), and any
    link line that itself points up the fixed order."""
    links = folder_links(src)
    problems = [
        f"{folder}/CMakeLists.txt: links {used}, which is above it"
        for folder, used_folders in sorted(links.items())
        for used in sorted(used_folders)
        if rank(used) > rank(folder)
    ]
    allowed = {}
    for folder in links:
        seen, stack = set(), list(links[folder])
        while stack:
            used = stack.pop()
            if used not in seen:
                seen.add(used)
                stack.extend(links.get(used, ()))
        allowed[folder] = {used for used in seen if rank(used) <= rank(folder) and used != folder}
    # src/main.cpp starts the window.
    allowed["main"] = set()
    for window in WINDOWS:
        allowed["main"] |= allowed.get(f"shell/{window}", set())
    return allowed, problems


# System headers that only some layers may include: (pattern, layers).
SYSTEM_HEADERS = [
    (r"curl/", {"platform"}),
    (r"zlib\.h$", {"service", "pricetables"}),
    (r"openssl/", {"platform"}),
    (r"^(windows|winsock2|ws2tcpip|wincrypt|bcrypt|dpapi|shlobj|shellapi|schannel|security|sspi|winhttp|knownfolders)\.h$", {"platform", "shell/webview2"}),
    (r"^(objbase|shlwapi|shobjidl|WebView2)\.h$", {"shell/webview2"}),
    (r"libsecret/", {"platform"}),
    (r"^proxy\.h$", {"platform"}),
    (r"(gtk|gdk|gio|glib|libsoup|webkit2|jsc|libayatana-appindicator)[-/.]", {"shell/gtk"}),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".in"}


def layer_of_file(relative: Path) -> str:
    parts = relative.parts
    if len(parts) == 1:
        return "main"
    if parts[0] == "shell" and len(parts) > 2 and parts[1] in WINDOWS:
        return f"shell/{parts[1]}"
    return parts[0]


def layer_of_include(target: str, allowed: dict[str, set[str]]) -> str | None:
    parts = target.split("/")
    if len(parts) < 2:
        return None
    if parts[0] == "shell" and len(parts) > 2 and parts[1] in WINDOWS:
        return f"shell/{parts[1]}"
    return parts[0] if parts[0] in allowed else None


def problems_in(path: Path, src: Path, allowed: dict[str, set[str]]) -> list[str]:
    relative = path.relative_to(src)
    layer = layer_of_file(relative)
    if layer not in allowed:
        return [f"{relative}: in no layer; give its folder a library"]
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
            target_layer = layer_of_include(target, allowed)
            if target_layer and target_layer != layer and target_layer not in allowed[layer]:
                why = "which is above it" if rank(target_layer) > rank(layer) else "which its library does not link"
                found.append(f"{where}, {why}")
        else:
            for pattern, layers in SYSTEM_HEADERS:
                if re.match(pattern, target) and layer not in layers:
                    found.append(f"{where}, a system library its layer does not link")
    return found


def check(src: Path) -> list[str]:
    allowed, found = may_use(src)
    for path in sorted(src.rglob("*")):
        if path.is_file() and path.suffix in SOURCE_SUFFIXES:
            found += problems_in(path, src, allowed)
    return found


# Each plant: (file under src/, a line to add to it). Every one must be caught.
PLANTS = [
    ("core/planted.h", '#include "platform/read_file.h"'),
    ("platform/linux/planted.cpp", '#include "settings/settings_store.h"'),
    ("settings/planted.cpp", '#include "service/https_client.h"'),
    ("gamefiles/planted.cpp", '#include "shell/app_state.h"'),
    ("pricetables/planted.cpp", '#include "pairing/pairing_state.h"'),
    ("shell/planted.cpp", '#include "shell/gtk/window.h"'),
    ("opener/planted.cpp", '#include "../shell/host.h"'),
    ("gamefiles/planted_system.cpp", "#include <curl/curl.h>"),
    ("shell/planted_window.cpp", "#include <WebView2.h>"),
    ("shell/gtk/planted.cpp", '#include "shell/webview2/window.h"'),
    ("core/CMakeLists.txt", "target_link_libraries(brokerly_base PUBLIC brokerly_settings)"),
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
            with planted.open("a", encoding="utf-8") as out:
                out.write("\n" + line + "\n")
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

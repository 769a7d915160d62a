#!/usr/bin/env python3
"""Writes stand-in bases for WebView2 interfaces, read from the SDK's header.

    make_stubs.py WebView2.h OUTPUT.h INTERFACE...

For each interface I it writes `class Stub<I> : public I` in which every
method of I and of the interfaces it extends (IUnknown's aside) answers
E_NOTIMPL. A test's stand-in view derives from these and overrides only what
the window uses, so that the window's code meets the interfaces exactly as
the SDK declares them.
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

INTERFACE = re.compile(
    r'MIDL_INTERFACE\("[0-9a-fA-F-]+"\)\s*\n\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n\s*\};', re.S
)
METHOD = re.compile(r"virtual\s+(?:/\*.*?\*/\s*)?(\w+)\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0\s*;", re.S)


def interfaces(header: str) -> dict[str, tuple[str, list[tuple[str, str, str]]]]:
    found = {}
    for match in INTERFACE.finditer(header):
        name, base, body = match.groups()
        methods = [(ret, method, " ".join(params.split())) for ret, method, params in METHOD.findall(body)]
        found[name] = (base, methods)
    return found


def stub(name: str, table: dict) -> str:
    chain = []
    current = name
    while current in table:
        chain.append(current)
        current = table[current][0]
    if current != "IUnknown":
        raise SystemExit(f"{name}: its bases end at {current}, not IUnknown")
    lines = [f"class Stub{name} : public {name} {{", "public:"]
    for interface in reversed(chain):
        for ret, method, params in table[interface][1]:
            if ret != "HRESULT":
                raise SystemExit(f"{interface}::{method} answers {ret}")
            lines.append(f"    HRESULT STDMETHODCALLTYPE {method}({params}) override {{ return E_NOTIMPL; }}")
    lines.append("};")
    return "\n".join(lines)


def main(arguments: list[str]) -> int:
    if len(arguments) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    header, output, wanted = Path(arguments[0]), Path(arguments[1]), arguments[2:]
    table = interfaces(header.read_text(encoding="utf-8", errors="replace"))
    missing = [name for name in wanted if name not in table]
    if missing:
        print(f"not in {header}: {', '.join(missing)}", file=sys.stderr)
        return 1
    text = "\n\n".join(stub(name, table) for name in wanted)
    output.write_text(
        "#pragma once\n// Made by tests/webview2/make_stubs.py from the SDK's WebView2.h.\n\n"
        "#include <WebView2.h>\n\n"
        '#pragma GCC diagnostic push\n#pragma GCC diagnostic ignored "-Wunused-parameter"\n\n'
        f"{text}\n\n#pragma GCC diagnostic pop\n",
        encoding="utf-8",
    )
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""scan_text_cases.py WORK [--large]

Writes one SavedVariables file per case under WORK/game/WTF/Account/<case>/
and prints, as JSON, what the page must get for each through
read_scan_file: the SHA-256 of the text's UTF-16 code units and their count,
or the error text. With --large the table also has a 64 MiB file.

The sizes sit around the bridge's threshold (64 KiB, shell::large_text_threshold): below
it a text goes in the call's reply, from it on through the web extension.
"""
import hashlib
import json
import pathlib
import sys

THRESHOLD = 64 * 1024
BOM = "\ufeff"
INVALID = "stream did not contain valid UTF-8"


def sized(head: str, size: int, fill: str = "é𝄞 Гордунни line\r\n") -> bytes:
    """head, then fill repeated, cut and padded with ASCII to exactly size bytes."""
    data = head.encode()
    unit = fill.encode()
    data += unit * ((size - len(data)) // len(unit))
    return data + b"x" * (size - len(data))


def cases(large: bool):
    yield "empty", b""
    yield "byte-order mark alone", BOM.encode()
    yield "mark and line ends kept", (BOM + 'BrokerlyDB = {\r\n["a"] = 1,\n}\r').encode()
    yield "accented and astral", "-- é 中 😀 𝄞\n".encode()
    yield "NUL kept", b"a\x00b"
    yield "just below the threshold, mark", sized(BOM, THRESHOLD - 1)
    yield "at the threshold, mark", sized(BOM, THRESHOLD)
    yield "just above the threshold, mark", sized(BOM, THRESHOLD + 1)
    yield "just above the threshold, no mark", sized("BrokerlyDB = {\n", THRESHOLD + 1)
    yield "astral at both ends", "𝄞".encode() + sized("", THRESHOLD * 2) + "😀".encode()
    yield "mark, then a mark inside", sized(BOM + BOM, THRESHOLD * 5)
    yield "Latin-1 letter", b'BrokerlyDB = { name = "\xe9p\xe9e" }'
    yield "invalid at the end, above the threshold", sized("", THRESHOLD * 3) + b"\xe2\x9a"
    yield "encoded surrogate, above the threshold", b"\xed\xa0\x80" + sized("", THRESHOLD * 2)
    if large:
        line = '{["realm"]="Aggra (Português)",["other"]="Гордунни",["name"]="Thunderfury 𝄞"},\r\n'
        yield "64 MiB, mark", sized(BOM + "BrokerlyDB = {\n", 64 * 1024 * 1024, line)


def expectation(data: bytes):
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return {"error": INVALID}
    units = text.encode("utf-16-le")
    return {"units": len(units) // 2, "sha256": hashlib.sha256(units).hexdigest()}


def main():
    work = pathlib.Path(sys.argv[1])
    table = []
    for number, (name, data) in enumerate(cases("--large" in sys.argv[2:])):
        path = work / "game" / "WTF" / "Account" / f"CASE{number}" / "SavedVariables" / "Brokerly.lua"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        table.append({"name": name, "path": str(path), "bytes": len(data), **expectation(data)})
    json.dump(table, sys.stdout, ensure_ascii=True)


main()

// Runs the real Lua 5.1 interpreter on a SavedVariables text and turns its
// dump of the loaded globals into the reader's value shapes, applying the
// list-versus-map rule to the interpreter's tables.
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { numberKeyText, type LuaValue } from "../../src/logic/lua-reader";

const DUMPER = fileURLToPath(new URL("./lua-dump.lua", import.meta.url));

type Dumped = boolean | { n: string } | { s: string } | { t: [Dumped, Dumped][] };

function dumpedNumber(text: string): number {
  if (text === "inf") return Infinity;
  if (text === "-inf") return -Infinity;
  return Number(text);
}

function fromDump(d: Dumped): LuaValue {
  if (typeof d === "boolean") return d;
  if ("n" in d) return dumpedNumber(d.n);
  if ("s" in d) return Buffer.from(d.s, "hex").toString("utf8");
  const entries = d.t.map(([k, v]) => [fromDump(k), fromDump(v)] as const);
  const n = entries.length;
  const list = n > 0 && entries.every(([k]) => typeof k === "number" && Number.isInteger(k) && k >= 1 && k <= n);
  if (list) {
    const out: LuaValue[] = new Array<LuaValue>(n);
    for (const [k, v] of entries) out[(k as number) - 1] = v;
    return out;
  }
  const map = Object.create(null) as Record<string, LuaValue>;
  for (const [k, v] of entries) map[typeof k === "number" ? numberKeyText(k) : (k as string)] = v;
  return map;
}

/** The globals of `text` as Lua 5.1 loads them; throws with Lua's own message when it cannot. */
export function loadWithLua(text: string): LuaValue {
  const dir = mkdtempSync(join(tmpdir(), "brk-lua-"));
  try {
    const file = join(dir, "Brokerly.lua");
    writeFileSync(file, text, "utf8");
    const run = spawnSync("lua5.1", [DUMPER, file], { encoding: "utf8", timeout: 15000, maxBuffer: 1 << 28 });
    if (run.error) throw run.error;
    if (run.status !== 0) throw new Error(`lua5.1 failed: ${run.stderr.trim()}`);
    return fromDump(JSON.parse(run.stdout) as Dumped);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

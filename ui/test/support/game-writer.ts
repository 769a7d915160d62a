// Writes values the way the game writes SavedVariables: tab indents,
// `["key"] = value,` fields and list elements followed by `-- [n]`.
import type { LuaValue } from "../../src/logic/lua-reader";

/** A number written with a chosen literal, such as "0x1F" or "5.". */
export class NumberLiteral {
  constructor(
    readonly value: number,
    readonly text: string,
  ) {}
}

/** A table with keys in written order; numeric keys stay numbers. */
export type Entries = ReadonlyArray<readonly [string | number, Written]>;
export class MapTable {
  constructor(readonly entries: Entries) {}
}

export type Written = null | boolean | number | string | NumberLiteral | Written[] | MapTable;

export interface WriteOptions {
  /** Line feeds inside strings as a backslash and a raw line feed instead of "\n". */
  rawLineFeeds?: boolean;
}

export function quote(text: string, options: WriteOptions = {}): string {
  let out = '"';
  for (const ch of text) {
    const c = ch.codePointAt(0) as number;
    if (ch === '"') out += '\\"';
    else if (ch === "\\") out += "\\\\";
    else if (ch === "\n") out += options.rawLineFeeds ? "\\\n" : "\\n";
    else if (ch === "\r") out += "\\r";
    else if (c < 32 || c === 127) out += "\\" + String(c).padStart(3, "0");
    else out += ch;
  }
  return out + '"';
}

function numberText(value: number): string {
  return Object.is(value, -0) ? "-0" : String(value);
}

function key(k: string | number, options: WriteOptions): string {
  return typeof k === "number" ? `[${numberText(k)}]` : `[${quote(k, options)}]`;
}

export function writeValue(value: Written, indent = "", options: WriteOptions = {}): string {
  if (value === null) return "nil";
  if (typeof value === "boolean") return value ? "true" : "false";
  if (typeof value === "number") return numberText(value);
  if (typeof value === "string") return quote(value, options);
  if (value instanceof NumberLiteral) return value.text;
  const inner = indent + "\t";
  let out = "{\n";
  if (Array.isArray(value)) {
    value.forEach((item, i) => {
      out += `${inner}${writeValue(item, inner, options)}, -- [${i + 1}]\n`;
    });
  } else {
    for (const [k, v] of value.entries) out += `${inner}${key(k, options)} = ${writeValue(v, inner, options)},\n`;
  }
  return out + indent + "}";
}

export function writeSavedVariables(globals: Entries, options: WriteOptions = {}): string {
  let out = "";
  for (const [name, value] of globals) out += `${String(name)} = ${writeValue(value, "", options)}\n`;
  return out;
}

/** What the reader should make of a written value. */
export function expectedValue(value: Written): LuaValue {
  if (value instanceof NumberLiteral) return value.value;
  if (Array.isArray(value))
    return value.length === 0 ? (Object.create(null) as Record<string, LuaValue>) : value.map(expectedValue);
  if (value instanceof MapTable) {
    if (value.entries.length === 0) return Object.create(null) as Record<string, LuaValue>;
    const list = value.entries.every(([k], i) => k === i + 1);
    if (list) return value.entries.map(([, v]) => expectedValue(v));
    const map = Object.create(null) as Record<string, LuaValue>;
    for (const [k, v] of value.entries) map[String(k)] = expectedValue(v);
    return map;
  }
  return value;
}

/** Map order: canonical whole-number keys 0..4294967294 ascending, then the rest as first written. */
export function expectedKeyOrder(keys: readonly string[]): string[] {
  const seen = new Set<string>();
  const numeric: string[] = [];
  const other: string[] = [];
  for (const k of keys) {
    if (seen.has(k)) continue;
    seen.add(k);
    if (/^(?:0|[1-9]\d*)$/.test(k) && Number(k) <= 4294967294) numeric.push(k);
    else other.push(k);
  }
  numeric.sort((a, b) => Number(a) - Number(b));
  return [...numeric, ...other];
}

// Reader for the subset of Lua that the game writes into SavedVariables
// files: global assignments of nested table constructors. The file can be
// tens of megabytes, so this is one left-to-right pass over character codes
// with an explicit stack for tables (no recursion, no regular expressions)
// and with strings taken as slices of the input wherever no escape forces a
// copy. Because all of its state is that stack and a position, a read can
// stop between two fields and go on later, which lets the page read a large
// file in slices and keep the window responsive meanwhile.

export type LuaValue = null | boolean | number | string | LuaList | LuaMap;
export type LuaList = readonly LuaValue[];

/**
 * A table that is not a list. It is a plain object without prototype, so the
 * language's own property order is the map order we need: canonical
 * whole-number keys from 0 to 4294967294 ascending, then the other keys in
 * order of first appearance.
 */
export interface LuaMap {
  readonly [key: string]: LuaValue;
}

export const MAX_INPUT_BYTES = 67108864;
const MAX_DEPTH = 32;
const NAME_WINDOW = 128;
const NAMED_FIELD_WINDOW = 160;

export class LuaReadError extends Error {
  override name = "LuaReadError";
}

export function isMap(value: LuaValue | undefined): value is LuaMap {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function isList(value: LuaValue | undefined): value is LuaList {
  return Array.isArray(value);
}

/** The key text a bracketed number becomes. */
export function numberKeyText(value: number): string {
  // Shortest round-trip form; whole numbers below 1e21 come out as plain digits
  // and negative zero as "0".
  return String(value);
}

function fail(offset: number, reason: string): never {
  throw new LuaReadError(`lua parse error at ${offset}: ${reason}`);
}

function isHighSurrogate(c: number): boolean {
  return c >= 0xd800 && c <= 0xdbff;
}

/** UTF-8 length of the text's code units from `from` up to `to`, stopping early once it passes `limit`. */
function utf8Length(text: string, from: number, to: number, limit: number): number {
  let bytes = 0;
  for (let i = from; i < to; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (isHighSurrogate(c) && i + 1 < to) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        bytes += 4;
        i++;
      } else bytes += 3;
    } else bytes += 3;
    if (bytes > limit) return bytes;
  }
  return bytes;
}

/** Whether the text surely fits (false), surely does not (true), or must be counted (null). */
function lengthDecidedAlready(text: string, limit: number): boolean | null {
  if (text.length > limit) return true;
  if (text.length * 3 <= limit) return false;
  return null;
}

function utf8LengthExceeds(text: string, limit: number): boolean {
  return lengthDecidedAlready(text, limit) ?? utf8Length(text, 0, text.length, limit) > limit;
}

function tooLong(): LuaReadError {
  return new LuaReadError(`lua parse error: input exceeds ${MAX_INPUT_BYTES} bytes`);
}

function isWhitespace(c: number): boolean {
  if (c <= 32) return c === 32 || (c >= 9 && c <= 13);
  if (c < 0xa0) return false;
  return (
    c === 0xa0 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === 0xfeff
  );
}

function isNameStart(c: number): boolean {
  return (c >= 97 && c <= 122) || (c >= 65 && c <= 90) || c === 95;
}

function isNameChar(c: number): boolean {
  return (c >= 97 && c <= 122) || (c >= 65 && c <= 90) || (c >= 48 && c <= 57) || c === 95;
}

function isDigit(c: number): boolean {
  return c >= 48 && c <= 57;
}

function isHexDigit(c: number): boolean {
  return (c >= 48 && c <= 57) || (c >= 97 && c <= 102) || (c >= 65 && c <= 70);
}

const enum Ch {
  Tab = 9,
  LineFeed = 10,
  DoubleQuote = 34,
  SingleQuote = 39,
  Comma = 44,
  Minus = 45,
  Point = 46,
  Semicolon = 59,
  Equals = 61,
  OpenBracket = 91,
  Backslash = 92,
  CloseBracket = 93,
  OpenBrace = 123,
  CloseBrace = 125,
}

/** One table under construction. */
interface Frame {
  /** The values while every key so far matched its position; null once it became a map. */
  list: LuaValue[] | null;
  map: Record<string, LuaValue> | null;
  fields: number;
  positional: number;
  key: string | number;
  awaitingKey: boolean;
}

function newMap(): Record<string, LuaValue> {
  return Object.create(null) as Record<string, LuaValue>;
}

function addField(frame: Frame, key: string | number, value: LuaValue): void {
  frame.fields++;
  let map = frame.map;
  if (map === null) {
    const list = frame.list as LuaValue[];
    if (key === frame.fields) {
      list.push(value);
      return;
    }
    map = newMap();
    for (let i = 0; i < list.length; i++) map[String(i + 1)] = list[i];
    frame.map = map;
    frame.list = null;
  }
  map[typeof key === "number" ? numberKeyText(key) : key] = value;
}

function finishTable(frame: Frame): LuaValue {
  if (frame.map !== null) return frame.map;
  if (frame.fields > 0) return frame.list as LuaValue[];
  return newMap();
}

/** Asked at the start of every field and between globals: false stops the read there, to go on later. */
type GoOn = (() => boolean) | null;

class Reader {
  private p = 0;
  private depth = 0;
  /** Position of the next backslash at or after the last search; the text's length when there is none. */
  private nextBackslash = -1;
  private readonly n: number;
  readonly root = newMap();
  /** The tables open in the global being read, innermost last; empty between globals. */
  private readonly stack: Frame[] = [];
  /** The global whose table is open. */
  private global = "";

  constructor(private readonly s: string) {
    this.n = s.length;
  }

  /** Reads on until the text is read (true) or `goOn` answers false (false). */
  run(goOn: GoOn): boolean {
    for (;;) {
      if (this.stack.length > 0) {
        const value = this.readFields(goOn);
        if (value === undefined) return false;
        this.root[this.global] = value;
      }
      this.skipTrivia();
      if (this.p >= this.n) return true;
      if (goOn !== null && !goOn()) return false;
      const name = this.readName();
      if (name === null) fail(this.p, "expected identifier");
      this.skipTrivia();
      this.expect(Ch.Equals, "=");
      this.skipTrivia();
      if (this.s.charCodeAt(this.p) === Ch.OpenBrace) {
        this.global = name;
        this.stack.push(this.openTable());
      } else {
        this.root[name] = this.readScalar();
      }
    }
  }

  private skipTrivia(): void {
    const s = this.s;
    const n = this.n;
    let p = this.p;
    while (p < n) {
      const c = s.charCodeAt(p);
      if (isWhitespace(c)) {
        p++;
      } else if (c === Ch.Minus && s.charCodeAt(p + 1) === Ch.Minus) {
        const end = s.indexOf("\n", p + 2);
        p = end < 0 ? n : end + 1;
      } else {
        break;
      }
    }
    this.p = p;
  }

  private expect(code: number, text: string): void {
    if (this.s.charCodeAt(this.p) !== code) fail(this.p, `expected "${text}"`);
    this.p++;
  }

  private readName(): string | null {
    const s = this.s;
    const start = this.p;
    if (!isNameStart(s.charCodeAt(start))) return null;
    const limit = Math.min(this.n, start + NAME_WINDOW);
    let p = start + 1;
    while (p < limit && isNameChar(s.charCodeAt(p))) p++;
    this.p = p;
    return s.slice(start, p);
  }

  /** Whether a named field (`name =`) starts here, within the look-ahead window. */
  private atNamedField(): boolean {
    const s = this.s;
    const start = this.p;
    if (!isNameStart(s.charCodeAt(start))) return false;
    const limit = Math.min(this.n, start + NAMED_FIELD_WINDOW);
    let p = start + 1;
    while (p < limit && isNameChar(s.charCodeAt(p))) p++;
    const nameEnd = p;
    while (p < limit && isWhitespace(s.charCodeAt(p))) p++;
    if (p >= limit || s.charCodeAt(p) !== Ch.Equals) return false;
    const length = nameEnd - start;
    if (length === 3 && s.startsWith("nil", start)) return false;
    if (length === 4 && s.startsWith("true", start)) return false;
    if (length === 5 && s.startsWith("false", start)) return false;
    return true;
  }

  private openTable(): Frame {
    this.depth++;
    if (this.depth > MAX_DEPTH) fail(this.p, `table nesting deeper than ${MAX_DEPTH}`);
    this.p++;
    return { list: [], map: null, fields: 0, positional: 1, key: 0, awaitingKey: false };
  }

  /**
   * Reads the fields of the open tables until the outermost one closes and
   * answers it, or until `goOn` stops the read at the start of a field
   * (undefined). Between fields the open tables and the position are the
   * whole state, so the next call goes on where this one stopped.
   */
  private readFields(goOn: GoOn): LuaValue | undefined {
    const s = this.s;
    const stack = this.stack;
    let frame = stack[stack.length - 1];
    for (;;) {
      // At the start of a field of `frame`, or at its closing brace.
      this.skipTrivia();
      if (goOn !== null && !goOn()) return undefined;
      if (this.p >= this.n) fail(this.p, "unterminated table");
      let c = s.charCodeAt(this.p);
      let value: LuaValue;
      if (c === Ch.CloseBrace) {
        this.p++;
        this.depth--;
        value = finishTable(frame);
        stack.pop();
        if (stack.length === 0) return value;
        frame = stack[stack.length - 1];
      } else {
        if (c === Ch.OpenBracket && s.charCodeAt(this.p + 1) !== Ch.OpenBracket) {
          this.p++;
          this.skipTrivia();
          frame.awaitingKey = true;
        } else if (this.atNamedField()) {
          frame.key = this.readName() as string;
          this.skipTrivia();
          this.expect(Ch.Equals, "=");
          this.skipTrivia();
        } else {
          frame.key = frame.positional++;
        }
        if (s.charCodeAt(this.p) === Ch.OpenBrace) {
          frame = this.openTable();
          stack.push(frame);
          continue;
        }
        value = this.readScalar();
      }
      // Hand the finished value to the table it belongs to.
      for (;;) {
        if (!frame.awaitingKey) {
          addField(frame, frame.key, value);
          this.skipTrivia();
          c = s.charCodeAt(this.p);
          if (c === Ch.Comma || c === Ch.Semicolon) this.p++;
          break;
        }
        if (typeof value !== "string" && typeof value !== "number") fail(this.p, "bad table key");
        frame.awaitingKey = false;
        frame.key = value;
        this.skipTrivia();
        this.expect(Ch.CloseBracket, "]");
        this.skipTrivia();
        this.expect(Ch.Equals, "=");
        this.skipTrivia();
        if (s.charCodeAt(this.p) === Ch.OpenBrace) {
          frame = this.openTable();
          stack.push(frame);
          break;
        }
        value = this.readScalar();
      }
    }
  }

  private readScalar(): LuaValue {
    const s = this.s;
    const p = this.p;
    const c = s.charCodeAt(p);
    if (c === Ch.DoubleQuote || c === Ch.SingleQuote) return this.readShortString(c);
    if (c === Ch.OpenBracket && s.charCodeAt(p + 1) === Ch.OpenBracket) return this.readLongString();
    if (c === 116 && s.startsWith("true", p) && !isNameChar(s.charCodeAt(p + 4))) {
      this.p = p + 4;
      return true;
    }
    if (c === 102 && s.startsWith("false", p) && !isNameChar(s.charCodeAt(p + 5))) {
      this.p = p + 5;
      return false;
    }
    if (c === 110 && s.startsWith("nil", p) && !isNameChar(s.charCodeAt(p + 3))) {
      this.p = p + 3;
      return null;
    }
    const number = this.readNumber(c);
    if (number === undefined) fail(p, "unexpected token");
    return number;
  }

  private readNumber(first: number): number | undefined {
    const s = this.s;
    const start = this.p;
    let q = start;
    let c = first;
    const negative = c === Ch.Minus;
    if (negative) c = s.charCodeAt(++q);
    if (c === 48 && (s.charCodeAt(q + 1) | 32) === 120 && isHexDigit(s.charCodeAt(q + 2))) {
      let e = q + 3;
      while (isHexDigit(s.charCodeAt(e))) e++;
      const value = parseInt(s.slice(q + 2, e), 16);
      this.p = e;
      return negative ? -value : value;
    }
    let e: number;
    if (isDigit(c)) {
      e = q + 1;
      let whole = c - 48;
      for (;;) {
        const d = s.charCodeAt(e);
        if (!isDigit(d)) break;
        whole = whole * 10 + (d - 48);
        e++;
      }
      const next = s.charCodeAt(e);
      if (next !== Ch.Point && (next | 32) !== 101 && e - q <= 15) {
        // Plain whole number that is exact in a double: no need for a slice.
        this.p = e;
        return negative ? -whole : whole;
      }
      if (next === Ch.Point) {
        e++;
        while (isDigit(s.charCodeAt(e))) e++;
      }
      e = this.skipExponent(e);
    } else if (c === Ch.Point && isDigit(s.charCodeAt(q + 1))) {
      e = q + 2;
      while (isDigit(s.charCodeAt(e))) e++;
      e = this.skipExponent(e);
    } else {
      return undefined;
    }
    this.p = e;
    return Number(s.slice(start, e));
  }

  private skipExponent(e: number): number {
    const s = this.s;
    if ((s.charCodeAt(e) | 32) !== 101) return e;
    let f = e + 1;
    const sign = s.charCodeAt(f);
    if (sign === 43 || sign === Ch.Minus) f++;
    if (!isDigit(s.charCodeAt(f))) return e;
    while (isDigit(s.charCodeAt(f))) f++;
    return f;
  }

  private readShortString(quote: number): string {
    const s = this.s;
    const n = this.n;
    const quoteText = quote === Ch.DoubleQuote ? '"' : "'";
    let p = this.p + 1;
    let out = "";
    let close = -1;
    for (;;) {
      // Jump to the closing quote or the next escape, whichever comes first.
      // Both positions are remembered, so each part of the text is searched
      // only once however many escapes a string holds.
      if (close < p) {
        close = s.indexOf(quoteText, p);
        if (close < 0) close = n;
      }
      if (this.nextBackslash < p) {
        const found = s.indexOf("\\", p);
        this.nextBackslash = found < 0 ? n : found;
      }
      const backslash = this.nextBackslash;
      if (backslash >= close) {
        if (close === n) fail(n, "unterminated string");
        this.p = close + 1;
        return out === "" ? s.slice(p, close) : out + s.slice(p, close);
      }
      if (backslash > p) out += s.slice(p, backslash);
      p = backslash;
      const e = s.charCodeAt(p + 1);
      let consumed = 2;
      switch (e) {
        case 110:
          out += "\n";
          break;
        case 116:
          out += "\t";
          break;
        case 114:
          out += "\r";
          break;
        case Ch.Backslash:
          out += "\\";
          break;
        case Ch.DoubleQuote:
          out += '"';
          break;
        case Ch.SingleQuote:
          out += "'";
          break;
        case Ch.LineFeed:
          out += "\n";
          break;
        case 97:
          out += "\x07";
          break;
        case 98:
          out += "\b";
          break;
        case 102:
          out += "\f";
          break;
        case 118:
          out += "\v";
          break;
        default: {
          if (!isDigit(e)) fail(p, "bad escape");
          let code = e - 48;
          while (consumed < 4 && isDigit(s.charCodeAt(p + consumed))) {
            code = code * 10 + (s.charCodeAt(p + consumed) - 48);
            consumed++;
          }
          out += String.fromCharCode(code);
        }
      }
      p += consumed;
    }
  }

  private readLongString(): string {
    const open = this.p;
    const end = this.s.indexOf("]]", open + 2);
    if (end < 0) fail(open, "unterminated long string");
    this.p = end + 2;
    return this.s.slice(open + 2, end);
  }
}

/**
 * Reads a SavedVariables text into the map of its globals. Fails with a
 * `LuaReadError` whose message says where and why.
 */
export function readSavedVariables(text: string): LuaMap {
  if (utf8LengthExceeds(text, MAX_INPUT_BYTES)) throw tooLong();
  const reader = new Reader(text);
  reader.run(null);
  return reader.root;
}

/** Code units measured for the size limit between two questions to go on: well under a millisecond's work. */
const MEASURE_SLICE = 1 << 14;

/**
 * A read of a SavedVariables text that can stop and go on later: each `step`
 * reads until the text is read or until `goOn` answers false, which it asks
 * between fields (and, while the size is checked, between runs of 16,384
 * code units). It gives exactly `readSavedVariables`'s tree or error.
 */
export class SavedVariablesRead {
  private readonly reader: Reader;
  /** Code units measured so far for the size limit; the text's length once it is known to fit. */
  private measured: number;
  private bytes = 0;
  private done = false;

  constructor(private readonly text: string) {
    this.reader = new Reader(text);
    this.measured = lengthDecidedAlready(text, MAX_INPUT_BYTES) === false ? text.length : 0;
  }

  /** Reads on: true once the whole text is read, false when `goOn` stopped it. Fails with a `LuaReadError`. */
  step(goOn: () => boolean): boolean {
    const text = this.text;
    const n = text.length;
    if (n > MAX_INPUT_BYTES) throw tooLong();
    while (this.measured < n) {
      if (!goOn()) return false;
      let end = Math.min(n, this.measured + MEASURE_SLICE);
      // A pair of surrogates is measured in one piece.
      while (end < n && isHighSurrogate(text.charCodeAt(end - 1))) end++;
      this.bytes += utf8Length(text, this.measured, end, MAX_INPUT_BYTES - this.bytes);
      if (this.bytes > MAX_INPUT_BYTES) throw tooLong();
      this.measured = end;
    }
    this.done = this.reader.run(goOn);
    return this.done;
  }

  /** The globals, once `step` has answered true. */
  get tree(): LuaMap {
    if (!this.done) throw new Error("the read has not finished");
    return this.reader.root;
  }
}

/** How long a slice of reading holds the page before it lets the window paint. */
const SLICE_MS = 40;
/** Questions to go on between two looks at the clock. */
const FIELDS_PER_LOOK = 64;

/**
 * `readSavedVariables` a slice at a time: whenever it has worked for about
 * 40 ms it awaits `pause`, so the page can paint and take input.
 */
export async function readSavedVariablesInSlices(text: string, pause: () => Promise<void>): Promise<LuaMap> {
  const read = new SavedVariablesRead(text);
  for (;;) {
    const until = Date.now() + SLICE_MS;
    let countdown = 0;
    const goOn = (): boolean => {
      if (--countdown > 0) return true;
      countdown = FIELDS_PER_LOOK;
      return Date.now() < until;
    };
    if (read.step(goOn)) return read.tree;
    await pause();
  }
}

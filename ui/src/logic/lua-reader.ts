// Reader for the subset of Lua that the game writes into SavedVariables
// files: global assignments of nested table constructors. The file can be
// tens of megabytes, so this is one left-to-right pass over character codes
// with an explicit stack for tables (no recursion, no regular expressions)
// and with strings taken as slices of the input wherever no escape forces a
// copy. Because all of its state is that stack and a position, a read can
// stop between two fields and go on later, which lets the page read a large
// file in slices and keep the window responsive meanwhile.
//
// A large file comes as its UTF-8 bytes, and the reader decodes them a
// piece at a time into a window of text that moves along the file: text
// already read is dropped between fields, and a token that runs past the
// window's end makes it take the next piece. The page then never holds the
// whole file as one string (building one of 64 MiB holds the page for half
// a second), and error positions still count code units of the whole text.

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
/** The text of a file given as bytes that are not UTF-8 (the wording the core uses for the same fault). */
export const NOT_UTF8_TEXT = "stream did not contain valid UTF-8";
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

/** A SavedVariables text: the text itself, or its UTF-8 bytes in one array or several in order. */
export type LuaSource = string | Uint8Array | readonly Uint8Array[];

/** How the window over a text given as bytes moves (smaller in tests, to move it often). */
export interface WindowSizes {
  /** Bytes decoded at once when the window moves on: a few milliseconds of work. */
  pieceBytes: number;
  /** Code units the window keeps ahead of a field's start. */
  lookahead: number;
  /**
   * Whether a piece runs on to the end of its line. The game writes a field
   * a line, so a window of whole lines is almost never joined to the next
   * piece: each piece is the window by itself, with no copy.
   */
  wholeLines: boolean;
}

const WINDOW_SIZES: WindowSizes = { pieceBytes: 1 << 20, lookahead: 0, wholeLines: true };

/** Where a piece that should end near `from` ends: after the line feed at or after `from - 1`, within a few pieces. */
function lineEndNear(bytes: Uint8Array, from: number, pieceBytes: number): number {
  if (from >= bytes.length) return bytes.length;
  const limit = Math.min(bytes.length, from + 3 * pieceBytes);
  const lineFeed = bytes.subarray(from - 1, limit).indexOf(Ch.LineFeed);
  return lineFeed < 0 ? limit : from + lineFeed;
}

const encoder = new TextEncoder();
const plainDecoder = new TextDecoder();

/**
 * The text made anew. Engines keep a string cut from one with wide
 * characters wide, and every window after it would be too, at twice the
 * memory and a slower search; a decoded copy is narrow when its characters
 * allow. The text is well formed: a window's rest starts at a token and ends
 * where a piece ends.
 */
function plainCopy(text: string): string {
  return text === "" ? text : plainDecoder.decode(encoder.encode(text));
}

/** The next piece of text, never empty; null once the text is all given. */
type NextPiece = () => string | null;

/** Pieces of the text that `chunks` encode in order, decoded strictly: a byte-order mark stays, bytes that are not UTF-8 fail. */
function utf8Pieces(chunks: readonly Uint8Array[], { pieceBytes, wholeLines }: WindowSizes): NextPiece {
  const decoder = new TextDecoder("utf-8", { ignoreBOM: true, fatal: true });
  // Each chunk is let go of once decoded: the rest of the read should not hold tens of megabytes.
  const unread: (Uint8Array | null)[] = [...chunks];
  let index = 0;
  let at = 0;
  return () => {
    try {
      while (index < unread.length) {
        const chunk = unread[index] as Uint8Array;
        if (at >= chunk.length) {
          unread[index++] = null;
          at = 0;
          continue;
        }
        const end = wholeLines
          ? lineEndNear(chunk, at + pieceBytes, pieceBytes)
          : Math.min(chunk.length, at + pieceBytes);
        const piece = decoder.decode(chunk.subarray(at, end), { stream: true });
        at = end;
        if (piece !== "") return piece;
      }
      if (index > unread.length) return null;
      index++;
      // Fails on a character cut off at the end.
      const rest = decoder.decode();
      return rest === "" ? null : rest;
    } catch {
      throw new LuaReadError(NOT_UTF8_TEXT);
    }
  };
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
  /** The window of text being read, and its length. */
  private s: string;
  private n: number;
  /** Position in the window. */
  private p = 0;
  /** Code units of the whole text before the window's start. */
  private base = 0;
  private depth = 0;
  /** Position of the next backslash at or after the last search; the window's length when there is none in it. */
  private nextBackslash = -1;
  /** When the window grew after a search found no backslash: where that search ended, so the next goes on from there. */
  private backslashFreeTo = 0;
  readonly root = newMap();
  /** The tables open in the global being read, innermost last; empty between globals. */
  private readonly stack: Frame[] = [];
  /** The global whose table is open. */
  private global = "";
  private pieces = 0;
  /** Whether the window has taken a piece since it last moved: it then holds more than one. */
  private grown = false;

  /** Reads `first`, then the pieces `next` gives (null when `first` is the whole text). */
  constructor(
    first: string,
    private next: NextPiece | null,
    private readonly lookahead = 0,
  ) {
    this.s = first;
    this.n = first.length;
  }

  /** Pieces taken into the window so far. */
  get piecesTaken(): number {
    return this.pieces;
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
      this.moveWindow();
      if (this.p >= this.n) return true;
      if (goOn !== null && !goOn()) return false;
      const name = this.readName();
      if (name === null) this.fail(this.p, "expected identifier");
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

  private fail(at: number, reason: string): never {
    throw new LuaReadError(`lua parse error at ${this.base + at}: ${reason}`);
  }

  /**
   * Appends the next piece to the window and answers it; null at the end of
   * the text. Positions in the window stay what they were.
   */
  private grow(): string | null {
    if (this.next === null) return null;
    const piece = this.next();
    if (piece === null) {
      this.next = null;
      return null;
    }
    if (this.nextBackslash === this.n) {
      this.backslashFreeTo = this.n;
      this.nextBackslash = -1;
    }
    if (this.n > 0) this.grown = true;
    this.s += piece;
    this.n = this.s.length;
    this.pieces++;
    return piece;
  }

  /** Grows the window until it holds position `at`, or the text ends first. */
  private reach(at: number): void {
    while (at >= this.n && this.grow() !== null);
  }

  /** The code unit at `at`, growing the window to it; NaN past the end of the text. */
  private at(at: number): number {
    this.reach(at);
    return this.s.charCodeAt(at);
  }

  /**
   * Where `what` next starts at or after `from`, growing the window until it
   * is found; -1 when the text has none. Each new piece is searched by
   * itself, so a search across many pieces costs what they hold.
   */
  private find(what: string, from: number): number {
    const found = this.s.indexOf(what, from);
    if (found >= 0 || this.next === null) return found;
    // The units before a new piece that `what` can start in.
    let overlap = this.s.slice(Math.max(from, this.n - what.length + 1));
    for (;;) {
      const before = this.n;
      const piece = this.grow();
      if (piece === null) return -1;
      const at = (overlap + piece).indexOf(what);
      if (at >= 0) return before - overlap.length + at;
      overlap = what.length > 1 ? (overlap + piece).slice(1 - what.length) : "";
    }
  }

  /**
   * Between two fields: once more than half of a window that grew is read,
   * or little of it is left, drops what has been read and takes the next
   * pieces if needed. Only here and in trivia do positions change. Without
   * the first rule, tokens that each make the window grow (strings of
   * megabytes) would keep it growing, and every piece would copy all of it
   * again.
   */
  private moveWindow(): void {
    if (this.next === null || ((!this.grown || this.p <= this.n >> 1) && this.n - this.p >= this.lookahead)) return;
    const p = this.p;
    this.grown = false;
    this.s = plainCopy(this.s.slice(p));
    this.base += p;
    this.n -= p;
    this.p = 0;
    this.nextBackslash = this.nextBackslash >= p ? this.nextBackslash - p : -1;
    this.backslashFreeTo = Math.max(0, this.backslashFreeTo - p);
    while (this.n < this.lookahead && this.grow() !== null);
  }

  /** Drops the whole window once it is read: trivia can run for megabytes. */
  private dropWindow(): void {
    this.base += this.n;
    this.s = "";
    this.n = 0;
    this.p = 0;
    this.nextBackslash = -1;
    this.backslashFreeTo = 0;
    this.grown = false;
  }

  private skipTrivia(): void {
    let p = this.p;
    for (;;) {
      const s = this.s;
      const n = this.n;
      while (p < n && isWhitespace(s.charCodeAt(p))) p++;
      if (p >= n) {
        if (this.next === null) break;
        this.dropWindow();
        p = 0;
        if (this.grow() !== null) continue;
        break;
      }
      if (s.charCodeAt(p) !== Ch.Minus || this.at(p + 1) !== Ch.Minus) break;
      const end = this.find("\n", p + 2);
      p = end < 0 ? this.n : end + 1;
    }
    this.p = p;
  }

  private expect(code: number, text: string): void {
    if (this.at(this.p) !== code) this.fail(this.p, `expected "${text}"`);
    this.p++;
  }

  private readName(): string | null {
    const start = this.p;
    if (!isNameStart(this.at(start))) return null;
    const end = this.nameEnd(start, NAME_WINDOW);
    this.p = end;
    return this.s.slice(start, end);
  }

  /** Where the name that starts at `start` ends, looking no further than `window` units from its start. */
  private nameEnd(start: number, window: number): number {
    const limit = start + window;
    let p = start + 1;
    for (;;) {
      const s = this.s;
      const stop = Math.min(this.n, limit);
      while (p < stop && isNameChar(s.charCodeAt(p))) p++;
      if (p < this.n || p >= limit || this.grow() === null) return p;
    }
  }

  /** Whether a named field (`name =`) starts here, within the look-ahead window. */
  private atNamedField(): boolean {
    const start = this.p;
    if (!isNameStart(this.at(start))) return false;
    const limit = start + NAMED_FIELD_WINDOW;
    const nameEnd = this.nameEnd(start, NAMED_FIELD_WINDOW);
    let p = nameEnd;
    while (p < limit && isWhitespace(this.at(p))) p++;
    if (p >= limit || this.at(p) !== Ch.Equals) return false;
    const s = this.s;
    const length = nameEnd - start;
    if (length === 3 && s.startsWith("nil", start)) return false;
    if (length === 4 && s.startsWith("true", start)) return false;
    if (length === 5 && s.startsWith("false", start)) return false;
    return true;
  }

  private openTable(): Frame {
    this.depth++;
    if (this.depth > MAX_DEPTH) this.fail(this.p, `table nesting deeper than ${MAX_DEPTH}`);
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
    const stack = this.stack;
    let frame = stack[stack.length - 1];
    for (;;) {
      // At the start of a field of `frame`, or at its closing brace.
      this.skipTrivia();
      this.moveWindow();
      if (goOn !== null && !goOn()) return undefined;
      if (this.p >= this.n) this.fail(this.p, "unterminated table");
      let c = this.s.charCodeAt(this.p);
      let value: LuaValue;
      if (c === Ch.CloseBrace) {
        this.p++;
        this.depth--;
        value = finishTable(frame);
        stack.pop();
        if (stack.length === 0) return value;
        frame = stack[stack.length - 1];
      } else {
        if (c === Ch.OpenBracket && this.at(this.p + 1) !== Ch.OpenBracket) {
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
        if (this.s.charCodeAt(this.p) === Ch.OpenBrace) {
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
          c = this.s.charCodeAt(this.p);
          if (c === Ch.Comma || c === Ch.Semicolon) this.p++;
          break;
        }
        if (typeof value !== "string" && typeof value !== "number") this.fail(this.p, "bad table key");
        frame.awaitingKey = false;
        frame.key = value;
        this.skipTrivia();
        this.expect(Ch.CloseBracket, "]");
        this.skipTrivia();
        this.expect(Ch.Equals, "=");
        this.skipTrivia();
        if (this.s.charCodeAt(this.p) === Ch.OpenBrace) {
          frame = this.openTable();
          stack.push(frame);
          break;
        }
        value = this.readScalar();
      }
    }
  }

  private readScalar(): LuaValue {
    const p = this.p;
    const c = this.at(p);
    if (c === Ch.DoubleQuote || c === Ch.SingleQuote) return this.readShortString(c);
    if (c === Ch.OpenBracket && this.at(p + 1) === Ch.OpenBracket) return this.readLongString();
    if (c === 116 && this.wordAt("true", p)) {
      this.p = p + 4;
      return true;
    }
    if (c === 102 && this.wordAt("false", p)) {
      this.p = p + 5;
      return false;
    }
    if (c === 110 && this.wordAt("nil", p)) {
      this.p = p + 3;
      return null;
    }
    const number = this.readNumber(c);
    if (number === undefined) this.fail(p, "unexpected token");
    return number;
  }

  /** Whether `word` stands at `p`, not followed by a name character. */
  private wordAt(word: string, p: number): boolean {
    const after = p + word.length;
    this.reach(after);
    return this.s.startsWith(word, p) && !isNameChar(this.s.charCodeAt(after));
  }

  /**
   * The number at the position, or undefined. One whose scan looked past
   * the window's end is read again in a larger window.
   */
  private readNumber(first: number): number | undefined {
    // A sign or a point needs the character after it to start a number.
    if (first === Ch.Minus || first === Ch.Point) this.reach(this.p + 2);
    for (;;) {
      const end = this.numberEnd(first);
      const had = this.n;
      if (!this.numberLookedPastWindow(end)) return this.takeNumber(end);
      // Twice as far as the number ran, so that a very long one is scanned a few times, not once a piece.
      this.reach(end + 2 + (end - this.p));
      if (this.n === had) return this.takeNumber(end);
    }
  }

  /** Whether the scan of a number that ends at `end` looked past the window: it looks at `end`, and two further after an "e" or an "x". */
  private numberLookedPastWindow(end: number): boolean {
    if (end >= this.n) return true;
    const stop = this.s.charCodeAt(end) | 32;
    return (stop === 101 || stop === 120) && end + 2 >= this.n;
  }

  /** Where the number at the position ends (the position itself when none starts there). */
  private numberEnd(first: number): number {
    const s = this.s;
    let q = this.p;
    let c = first;
    if (c === Ch.Minus) c = s.charCodeAt(++q);
    if (c === 48 && (s.charCodeAt(q + 1) | 32) === 120 && isHexDigit(s.charCodeAt(q + 2))) {
      let e = q + 3;
      while (isHexDigit(s.charCodeAt(e))) e++;
      return e;
    }
    let e: number;
    if (isDigit(c)) {
      e = q + 1;
      while (isDigit(s.charCodeAt(e))) e++;
      if (s.charCodeAt(e) === Ch.Point) {
        e++;
        while (isDigit(s.charCodeAt(e))) e++;
      }
    } else if (c === Ch.Point && isDigit(s.charCodeAt(q + 1))) {
      e = q + 2;
      while (isDigit(s.charCodeAt(e))) e++;
    } else {
      return this.p;
    }
    return this.skipExponent(e);
  }

  private takeNumber(end: number): number | undefined {
    const s = this.s;
    const start = this.p;
    if (end === start) return undefined;
    this.p = end;
    const negative = s.charCodeAt(start) === Ch.Minus;
    const q = negative ? start + 1 : start;
    if (end - q > 2 && (s.charCodeAt(q + 1) | 32) === 120) {
      const value = parseInt(s.slice(q + 2, end), 16);
      return negative ? -value : value;
    }
    if (end - q <= 15) {
      // A plain whole number that is exact in a double needs no slice.
      let whole = 0;
      let i = q;
      for (; i < end; i++) {
        const d = s.charCodeAt(i);
        if (!isDigit(d)) break;
        whole = whole * 10 + (d - 48);
      }
      if (i === end) return negative ? -whole : whole;
    }
    return Number(s.slice(start, end));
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
    const quoteText = quote === Ch.DoubleQuote ? '"' : "'";
    let p = this.p + 1;
    let out = "";
    let close = -1;
    for (;;) {
      // Jump to the closing quote or the next escape, whichever comes first.
      // Both positions are remembered, so each part of the text is searched
      // only once however many escapes a string holds. The quote is looked
      // for first, growing the window to it; the escape only up to it.
      if (close < p) {
        close = this.find(quoteText, p);
        if (close < 0) close = this.n;
      }
      const s = this.s;
      const n = this.n;
      if (this.nextBackslash < p) {
        const found = s.indexOf("\\", Math.max(p, this.backslashFreeTo));
        this.nextBackslash = found < 0 ? n : found;
      }
      const backslash = this.nextBackslash;
      if (backslash >= close) {
        if (close === n) this.fail(n, "unterminated string");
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
          if (!isDigit(e)) this.fail(p, "bad escape");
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
    const end = this.find("]]", open + 2);
    if (end < 0) this.fail(open, "unterminated long string");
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
  const reader = new Reader(text, null);
  reader.run(null);
  return reader.root;
}

/** Code units measured for the size limit between two questions to go on: well under a millisecond's work. */
const MEASURE_SLICE = 1 << 14;

/**
 * A read of a SavedVariables text or of its UTF-8 bytes that can stop and
 * go on later: each `step` reads until the text is read or until `goOn`
 * answers false, which it asks between fields (and, while the size of a
 * text is checked, between runs of 16,384 code units). It gives exactly
 * `readSavedVariables`'s tree or error for the same text.
 */
export class SavedVariablesRead {
  private readonly reader: Reader;
  /** The text whose size is still to be checked, or null. */
  private readonly text: string | null;
  /** Code units measured so far for the size limit. */
  private measured = 0;
  private bytes = 0;
  /** Bytes given are measured as they are: the text they decode to is as long. */
  private readonly tooManyBytes: boolean;
  private done = false;

  constructor(source: LuaSource, sizes: WindowSizes = WINDOW_SIZES) {
    if (typeof source === "string") {
      this.text = lengthDecidedAlready(source, MAX_INPUT_BYTES) === false ? null : source;
      this.tooManyBytes = false;
      this.reader = new Reader(source, null);
    } else {
      const chunks = source instanceof Uint8Array ? [source] : source;
      this.text = null;
      this.tooManyBytes = chunks.reduce((sum, chunk) => sum + chunk.length, 0) > MAX_INPUT_BYTES;
      this.reader = new Reader("", utf8Pieces(chunks, sizes), sizes.lookahead);
    }
  }

  /** Reads on: true once the whole text is read, false when `goOn` stopped it. Fails with a `LuaReadError`. */
  step(goOn: () => boolean): boolean {
    if (this.tooManyBytes) throw tooLong();
    const text = this.text;
    if (text !== null) {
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
    }
    this.done = this.reader.run(goOn);
    return this.done;
  }

  /** Pieces of a text given as bytes decoded so far: each is about a megabyte of work. */
  get piecesTaken(): number {
    return this.reader.piecesTaken;
  }

  /** The globals, once `step` has answered true. */
  get tree(): LuaMap {
    if (!this.done) throw new Error("the read has not finished");
    return this.reader.root;
  }
}

/** How long a slice of reading holds the page before it lets the window paint. */
const SLICE_MS = 40;
/** Questions to go on between two looks at the clock, unless a piece of the text was decoded meanwhile. */
const FIELDS_PER_LOOK = 64;

/**
 * `readSavedVariables` of a text or of its UTF-8 bytes, a slice at a time:
 * whenever it has worked for about 40 ms it awaits `pause`, so the page can
 * paint and take input.
 */
export async function readSavedVariablesInSlices(source: LuaSource, pause: () => Promise<void>): Promise<LuaMap> {
  const read = new SavedVariablesRead(source);
  for (;;) {
    const until = Date.now() + SLICE_MS;
    let countdown = 0;
    let pieces = read.piecesTaken;
    // A few fields can be megabytes of strings, so a new piece is a reason to look too.
    const goOn = (): boolean => {
      if (--countdown > 0 && read.piecesTaken === pieces) return true;
      countdown = FIELDS_PER_LOOK;
      pieces = read.piecesTaken;
      return Date.now() < until;
    };
    if (read.step(goOn)) return read.tree;
    await pause();
  }
}

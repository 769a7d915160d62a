import { readFileSync } from "node:fs";
import fc from "fast-check";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  isList,
  isMap,
  NOT_UTF8_TEXT,
  readSavedVariables,
  readSavedVariablesInSlices,
  SavedVariablesRead,
  type LuaList,
  type LuaMap,
  type LuaSource,
  type LuaValue,
  type WindowSizes,
} from "../src/logic/lua-reader";
import {
  MapTable,
  NumberLiteral,
  expectedKeyOrder,
  expectedValue,
  writeSavedVariables,
  type Written,
} from "./support/game-writer";
import { loadWithLua } from "./support/lua51";

function map(entries: Record<string, LuaValue>): LuaMap {
  return Object.assign(Object.create(null) as Record<string, LuaValue>, entries);
}

function x(text: string): LuaValue {
  return readSavedVariables(text).x;
}

/** Asserts the same values and the same key order throughout. */
function expectSameTree(actual: LuaValue, expected: LuaValue): void {
  expect(actual).toEqual(expected);
  const walk = (a: LuaValue, e: LuaValue): void => {
    if (isMap(a) && isMap(e)) {
      expect(Object.keys(a)).toEqual(Object.keys(e));
      for (const k of Object.keys(e)) walk(a[k], e[k]);
    } else if (isList(a) && isList(e)) {
      e.forEach((v, i) => walk(a[i], v));
    }
  };
  walk(actual, expected);
}

const nest = (depth: number) => "{".repeat(depth) + "}".repeat(depth);

// Whole files: [case, text, globals].
const FILE_CASES: [string, string, Record<string, LuaValue>][] = [
  ["empty text", "", {}],
  ["only blanks and comments", "  \t\r\n-- note\n-- last line without line feed", {}],
  ["byte-order mark", "\uFEFFx = 1", { x: 1 }],
  ["unicode blanks", "\u00A0\u2003x\u3000=\u202F1\u2028", { x: 1 }],
  ["two globals without separator", "x = 1 y = 2", { x: 1, y: 2 }],
  ["later assignment wins", "x = 1\ny = 2\nx = 3", { x: 3, y: 2 }],
  ["words", "x = true y = false z = nil", { x: true, y: false, z: null }],
  ["block comment is a line comment", "x = { --[[ note\n7 --]]\n}", { x: [7] }],
];

// Values of one global: [case, text after "x = ", value].
const VALUE_CASES: [string, string, LuaValue][] = [
  ["list with nil", "{ nil, 2 }", [null, 2]],
  ["empty table as map", "{}", map({})],
  ["list without separators", "{1 2 3}", [1, 2, 3]],
  ["trailing and semicolon separators", "{1; 2, 3,}", [1, 2, 3]],
  ["bracketed positions in order", '{ [1] = "a", [2] = "b" }', ["a", "b"]],
  ["list written the game's way", '{\n\t"a", -- [1]\n\t"b", -- [2]\n}', ["a", "b"]],
  ["positional after bracketed 1", '{ [1] = "a", "b" }', map({ "1": "b" })],
  ["positions out of order", '{ [2] = "b", [1] = "a" }', map({ "1": "a", "2": "b" })],
  ["positional and named", '{ "a", x = 1 }', map({ "1": "a", x: 1 })],
  ["keyword names", "{ end = 1, local = 2, nilx = 3 }", map({ end: 1, local: 2, nilx: 3 })],
  ["text key that looks like a number", '{ ["1"] = "a" }', map({ "1": "a" })],
  ["prototype key is ordinary data", '{ ["__proto__"] = 1 }', map({ ["__proto__"]: 1 })],
  ["spaces inside brackets", '{ [ "a" ] = 1, [ 2 ] = 2 }', map({ a: 1, "2": 2 })],
  [
    "number keys as shortest text",
    "{ [1.5] = 1, [1e3] = 2, [-0] = 3, [1e21] = 4 }",
    map({ "1.5": 1, "1000": 2, "0": 3, "1e+21": 4 }),
  ],
  ["decimal escapes", '"\\65\\066"', "AB"],
  ["escape takes three digits at most", '"\\0651"', "A1"],
  ["escape above 255", '"\\999"', "\u03E7"],
  ["named escapes", '"\\n\\t\\r\\\\\\"\\\'\\a\\b\\f\\v"', "\n\t\r\\\"'\x07\b\f\v"],
  ["escaped line feed", '"a\\\nb"', "a\nb"],
  ["raw line feed", '"a\nb"', "a\nb"],
  ["other quote inside", `'say "hi"'`, 'say "hi"'],
  ["long string keeps leading line feed", "[[\nabc]]", "\nabc"],
  ["long string verbatim", '[[a\\n"b]]', 'a\\n"b'],
  ["leading point", ".5", 0.5],
  ["trailing point", "5.", 5],
  ["exponent", "1e3", 1000],
  ["hex", "0x1F", 31],
  ["upper-case hex", "0XfF", 255],
  ["negative hex", "-0x10", -16],
  ["negative fraction", "-.25e1", -2.5],
  ["negative zero", "-0", -0],
  ["overflow to infinity", "1e400", Infinity],
  ["long whole number", "9007199254740993", 9007199254740992],
];

const longName = "a".repeat(150);
// Failures: [case, text, message].
const FAILURE_CASES: [string, string, string][] = [
  ["semicolon between globals", "x = 1; y = 2", "lua parse error at 5: expected identifier"],
  ["number as a name", "1 = 2", "lua parse error at 0: expected identifier"],
  ["local statement", "local x = 1", 'lua parse error at 6: expected "="'],
  ["missing equals", "x 1", 'lua parse error at 2: expected "="'],
  ["top-level name cut at 128", `${"a".repeat(129)} = 1`, 'lua parse error at 128: expected "="'],
  ["end of text for a value", "x = ", "lua parse error at 4: unexpected token"],
  ["blank after minus", "x = - 1", "lua parse error at 4: unexpected token"],
  ["bare name as value", "x = y", "lua parse error at 4: unexpected token"],
  ["word followed by a name character", "x = truex", "lua parse error at 4: unexpected token"],
  ["0x without digits leaves the x", "x = { 0x, 1 }", "lua parse error at 7: unexpected token"],
  ["unterminated string", 'x = "abc', "lua parse error at 8: unterminated string"],
  ["quote of the other kind does not close", "x = 'abc\"", "lua parse error at 9: unterminated string"],
  ["hex escape", 'x = "a\\x41"', "lua parse error at 6: bad escape"],
  ["unicode escape", 'x = "\\u{41}"', "lua parse error at 5: bad escape"],
  ["backslash at the end", 'x = "a\\', "lua parse error at 6: bad escape"],
  ["unterminated long string", "x = [[abc]", "lua parse error at 4: unterminated long string"],
  ["long string with level", "x = [==[a]==]", "lua parse error at 4: unexpected token"],
  ["unterminated table", "x = {", "lua parse error at 5: unterminated table"],
  ["unterminated table after a field", "x = { 1,\n-- more", "lua parse error at 16: unterminated table"],
  ["doubled separator", "x = { 1,, 2 }", "lua parse error at 8: unexpected token"],
  ["leading separator", "x = { , 1 }", "lua parse error at 6: unexpected token"],
  ["boolean key", "x = { [true] = 1 }", "lua parse error at 11: bad table key"],
  ["table key", "x = { [{}] = 1 }", "lua parse error at 9: bad table key"],
  ["nil key", "x = { [nil] = 1 }", "lua parse error at 10: bad table key"],
  ["missing close bracket", 'x = { ["a" = 1 }', 'lua parse error at 11: expected "]"'],
  ["missing equals after key", 'x = { ["a"] 1 }', 'lua parse error at 12: expected "="'],
  ["word as field name", "x = { true = 1 }", "lua parse error at 11: unexpected token"],
  ["nil as field name", "x = { nil = 1 }", "lua parse error at 10: unexpected token"],
  ["missing field value", "x = { a = }", "lua parse error at 10: unexpected token"],
  ["field name cut at 128", `x = { ${longName} = 1 }`, 'lua parse error at 134: expected "="'],
  ["name beyond the field window", `x = { ${"a".repeat(170)} = 1 }`, "lua parse error at 6: unexpected token"],
  ["33 nested tables", `x = ${nest(33)}`, "lua parse error at 36: table nesting deeper than 32"],
  [
    "33 nested tables across globals stay 32",
    `y = ${nest(32)} x = { ${nest(32)} }`,
    "lua parse error at 106: table nesting deeper than 32",
  ],
  ["block comment's second line", "x = 1 --[[ note\n y = 2 ]]", "lua parse error at 23: expected identifier"],
];

describe("readSavedVariables", () => {
  // Whole files.
  it.each(FILE_CASES)("reads %s", (_name, text, expected) => {
    expect(readSavedVariables(text)).toEqual(map(expected));
  });

  // Values of one global.
  it.each(VALUE_CASES)("reads %s", (_name, text, expected) => {
    expectSameTree(x(`x = ${text}`), expected);
  });

  it("orders map keys: canonical whole numbers ascending, then first appearance", () => {
    const tree = x(
      'x = { b = 1, [1.5] = 2, [1433] = 3, ["k"] = 4, [-1] = 5, [4294967295] = 6, [4294967294] = 7, [0] = 8, ["07"] = 9, [2] = 10, b = 11 }',
    );
    expect(Object.keys(tree as LuaMap)).toEqual([
      "0",
      "2",
      "1433",
      "4294967294",
      "b",
      "1.5",
      "k",
      "-1",
      "4294967295",
      "07",
    ]);
    expect((tree as LuaMap).b).toBe(11);
  });

  it("reads 32 nested tables", () => {
    let value = x(`x = ${"{".repeat(32)}1${"}".repeat(32)}`);
    let depth = 0;
    for (; isList(value); depth++) value = value[0];
    expect([depth, value]).toEqual([32, 1]);
  });

  it.each(FAILURE_CASES)("fails on %s", (_name, text, message) => {
    expect(() => readSavedVariables(text)).toThrow(message);
    try {
      readSavedVariables(text);
    } catch (error) {
      expect((error as Error).message).toBe(message);
    }
  });

  it("refuses more than 64 MiB of UTF-8 before reading", () => {
    const cap = 67108864;
    const message = "lua parse error: input exceeds 67108864 bytes";
    expect(readSavedVariables("x = 1" + " ".repeat(cap - 5))).toEqual(map({ x: 1 }));
    expect(() => readSavedVariables("x = 1" + " ".repeat(cap - 4))).toThrow(message);
    // Two bytes per character: the limit counts UTF-8 bytes, not characters.
    expect(readSavedVariables("--" + "\u00e9".repeat(cap / 2 - 1))).toEqual(map({}));
    expect(() => readSavedVariables("--" + "\u00e9".repeat(cap / 2))).toThrow(message);
    expect(() => readSavedVariables("{" + " ".repeat(cap))).toThrow(message);
  });
});

// ---------------------------------------------------------------------------
// Reading in slices

/**
 * Reads with a stop after every `fieldsPerStep` questions to go on, so the
 * read stops and goes on at every boundary it has; answers the tree and the
 * number of steps, or throws what the read threw.
 */
function readStopping(text: LuaSource, fieldsPerStep: number, sizes?: WindowSizes): { tree: LuaMap; steps: number } {
  const read = new SavedVariablesRead(text, sizes);
  for (let steps = 1; ; steps++) {
    let left = fieldsPerStep;
    if (read.step(() => left-- > 0)) return { tree: read.tree, steps };
  }
}

/** What the read at once gives: the tree, or the error's message. */
function atOnce(text: string): LuaMap | string {
  try {
    return readSavedVariables(text);
  } catch (error) {
    return (error as Error).message;
  }
}

function stopping(text: LuaSource, fieldsPerStep: number, sizes?: WindowSizes): LuaMap | string {
  try {
    return readStopping(text, fieldsPerStep, sizes).tree;
  } catch (error) {
    return (error as Error).message;
  }
}

const SLICED_CASES: [string, string][] = [
  ...FILE_CASES.map(([name, text]): [string, string] => [name, text]),
  ...VALUE_CASES.map(([name, text]): [string, string] => [name, `x = ${text}`]),
  ...FAILURE_CASES.map(([name, text]): [string, string] => [name, text]),
  ["several globals with tables", 'a = { 1, { 2, { 3 } }, b = { c = "d" } }\nb = 7\nc = { ["k"] = { 8 }, }'],
  ["error after the first global's table", "a = { 1, 2 } b = { 3, , 4 }"],
];

describe("SavedVariablesRead", () => {
  it.each(SLICED_CASES)("stopped at every boundary gives what one read gives: %s", (_name, text) => {
    const expected = atOnce(text);
    for (const fieldsPerStep of [1, 2, 3]) {
      const actual = stopping(text, fieldsPerStep);
      if (typeof expected === "string") expect(actual).toBe(expected);
      else expectSameTree(actual as LuaMap, expected);
    }
  });

  it("stops between fields, not only between globals", () => {
    expect(readStopping("x = { 1, 2, { 3, 4 } }", 1).steps).toBeGreaterThanOrEqual(6);
  });

  it("reads the realistic fixture file in many steps to the same tree", () => {
    const fixture = readFileSync(new URL("./fixtures/Brokerly.lua", import.meta.url), "utf8");
    const { tree, steps } = readStopping(fixture, 5);
    expect(steps).toBeGreaterThan(20);
    expectSameTree(tree, readSavedVariables(fixture));
  });

  it("checks the 64 MiB limit in slices, with surrogate pairs across their edges", () => {
    const cap = 67108864;
    const message = "lua parse error: input exceeds 67108864 bytes";
    // "--a" puts every pair at an odd position, so pairs straddle the even
    // slice edges; each pair is 4 bytes, each lone "a" 1.
    const pairs = 8 * 1024 * 1024;
    const head = "--a" + "\u{1F600}".repeat(pairs);
    const fits = head + "a".repeat(cap - 3 - 4 * pairs);
    expect(readStopping(fits, 1).tree).toEqual(map({}));
    expect(() => readStopping(fits + "a", 1)).toThrow(message);
    expect(() => readStopping("x = 1" + " ".repeat(cap - 4), 1)).toThrow(message);
    expect(() => readStopping("--" + "\u00e9".repeat(cap / 2), 1)).toThrow(message);
  });
});

const utf8 = (text: string): Uint8Array => new TextEncoder().encode(text);

// Windows that move at every few bytes, so that every kind of token and
// trivia runs past a window's end somewhere.
const TINY_WINDOWS: WindowSizes[] = [
  { pieceBytes: 1, lookahead: 1, wholeLines: false },
  { pieceBytes: 2, lookahead: 3, wholeLines: false },
  { pieceBytes: 3, lookahead: 1, wholeLines: false },
  { pieceBytes: 7, lookahead: 2, wholeLines: false },
  { pieceBytes: 64, lookahead: 16, wholeLines: false },
  { pieceBytes: 1, lookahead: 0, wholeLines: true },
  { pieceBytes: 2, lookahead: 0, wholeLines: true },
  { pieceBytes: 5, lookahead: 1, wholeLines: true },
];

/** The bytes in arrays of `size` bytes each, as the window's extension hands a large file over. */
function chunked(bytes: Uint8Array, size: number): Uint8Array[] {
  const chunks: Uint8Array[] = [];
  for (let at = 0; at < bytes.length; at += size) chunks.push(bytes.subarray(at, at + size));
  return chunks;
}

function expectSameOutcome(actual: LuaMap | string, expected: LuaMap | string): void {
  if (typeof expected === "string") expect(actual).toBe(expected);
  else expectSameTree(actual as LuaMap, expected);
}

describe("SavedVariablesRead of UTF-8 bytes", () => {
  const multiByteCases: [string, string][] = [
    ["letters of two, three and four bytes", 'x = { "é", "€", "😀", ["Гордунни"] = "𝄞" } -- 中'],
    ["an error after astral characters", 'x = { "😀😀", , }'],
    ["a string past the window's end", `x = "${"é".repeat(50)}\n${"a".repeat(50)}"`],
    ["a byte-order mark and a mark inside", '\uFEFFx = "\uFEFF"'],
  ];

  it.each([...SLICED_CASES, ...multiByteCases])(
    "gives what one read of the text gives, in any window: %s",
    (_name, text) => {
      const expected = atOnce(text);
      for (const sizes of TINY_WINDOWS) {
        expectSameOutcome(stopping(utf8(text), Infinity, sizes), expected);
        expectSameOutcome(stopping(utf8(text), 1, sizes), expected);
      }
      // In arrays that cut characters of several bytes apart.
      for (const size of [1, 3, 7])
        for (const sizes of [TINY_WINDOWS[5], undefined])
          expectSameOutcome(stopping(chunked(utf8(text), size), 1, sizes), expected);
    },
  );

  it("reads the realistic fixture file through a moving window, stopping often", () => {
    const fixture = readFileSync(new URL("./fixtures/Brokerly.lua", import.meta.url));
    const expected = readSavedVariables(fixture.toString("utf8"));
    for (const sizes of [
      { pieceBytes: 5, lookahead: 3, wholeLines: false },
      { pieceBytes: 4096, lookahead: 0, wholeLines: true },
      undefined,
    ])
      expectSameTree(readStopping(fixture, 3, sizes).tree, expected);
  });

  it.each([
    ["invalid in the middle", Uint8Array.of(0x78, 0x3d, 0x22, 0xff, 0x22)],
    ["a character cut off at the end", utf8('x = "é').subarray(0, 6)],
    ["an encoded surrogate", Uint8Array.of(0xed, 0xa0, 0x80)],
  ])("refuses bytes that are not UTF-8: %s", (_name, bytes) => {
    for (const sizes of [TINY_WINDOWS[0], undefined]) {
      expect(stopping(bytes, Infinity, sizes)).toBe(NOT_UTF8_TEXT);
      expect(stopping(chunked(bytes, 1), Infinity, sizes)).toBe(NOT_UTF8_TEXT);
    }
  });

  it("refuses more than 64 MiB of bytes before reading them", () => {
    const cap = 67108864;
    const bytes = new Uint8Array(cap + 1).fill(0x20);
    bytes.set(utf8("x = 1"));
    expect(stopping(bytes.subarray(0, cap), Infinity)).toEqual(map({ x: 1 }));
    expect(stopping(bytes, Infinity)).toBe("lua parse error: input exceeds 67108864 bytes");
    expect(stopping(chunked(bytes, cap / 2), Infinity)).toBe("lua parse error: input exceeds 67108864 bytes");
    expect(stopping([], Infinity)).toEqual(map({}));
  });
});

describe("readSavedVariablesInSlices", () => {
  afterEach(() => vi.restoreAllMocks());

  const bigTable =
    "x = {\n" + Array.from({ length: 3000 }, (_, i) => `\t{ ["n"] = ${i}, ["s"] = "v${i}" },\n`).join("") + "}\n";

  it("pauses whenever a slice has run its time, and gives the same tree", async () => {
    // Every look at the clock finds it 5 ms later: a slice ends after a few looks.
    let clock = 0;
    vi.spyOn(Date, "now").mockImplementation(() => (clock += 5));
    const pause = vi.fn(async () => undefined);
    const tree = await readSavedVariablesInSlices(bigTable, pause);
    expect(pause.mock.calls.length).toBeGreaterThan(10);
    expectSameTree(tree, readSavedVariables(bigTable));
  });

  it("looks at the clock after every piece of bytes, however few fields hold them", async () => {
    // Eight lines of a 2 MiB string each: ten fields in all, and eight pieces.
    let clock = 0;
    vi.spyOn(Date, "now").mockImplementation(() => (clock += 25));
    const pause = vi.fn(async () => undefined);
    const long = `"${"a".repeat(2 << 20)}",\n`;
    const text = `x = {\n${long.repeat(8)}}`;
    const tree = await readSavedVariablesInSlices(utf8(text), pause);
    expect(pause.mock.calls.length).toBeGreaterThanOrEqual(5);
    expect((tree.x as LuaList).length).toBe(8);
  });

  it("fails as one read does, after its pauses", async () => {
    let clock = 0;
    vi.spyOn(Date, "now").mockImplementation(() => (clock += 5));
    const pause = vi.fn(async () => undefined);
    const broken = bigTable.replace('["n"] = 2999', '["n"] = ');
    await expect(readSavedVariablesInSlices(broken, pause)).rejects.toThrow(atOnce(broken) as string);
    expect(pause).toHaveBeenCalled();
  });
});

// ---------------------------------------------------------------------------
// Agreement with the real interpreter

const LUA_KEYWORDS = new Set(
  "and break do else elseif end false for function if in local nil not or repeat return then true until while".split(
    " ",
  ),
);

describe("agreement with Lua 5.1", () => {
  it.each([
    ["numbers", "x = { .5, 5., 1e3, 0x1F, -0x10, -0, 1e400, 1.7976931348623157e308, 5e-324, 007 }"],
    ["escapes", 'x = { "\\65\\066", "\\0651", "\\n\\t\\r\\\\\\"\\\'\\a\\b\\f\\v", "a\\\nb", "a\\0b" }'],
    ["quotes", `x = { 'a"b', "a'b", [[a"'\\n]] }`],
    ["bracketed positions", '{ [1] = "a", [2] = "b" }'],
    ["mixed keys", 'x = { "a", x = 1, ["y z"] = 2, [1.5] = 3, [-1] = 4, [1e3] = 5 }'],
    ["empty tables", "x = { {}, { {} } }"],
    ["semicolons", "x = { 1; 2; y = 3; }"],
    ["globals and comments", "-- header\nx = 1 -- one\ny = 'two' --[ not a block\nz = { -- [1]\n}"],
    ["32 nested tables", `x = ${"{".repeat(32)}1${"}".repeat(32)}`],
  ])("agrees on %s", (_name, text) => {
    const source = text.startsWith("{") ? `x = ${text}` : text;
    expect(readSavedVariables(source)).toEqual(loadWithLua(source));
  });

  it("agrees on the realistic fixture file", () => {
    const fixture = readFileSync(new URL("./fixtures/Brokerly.lua", import.meta.url), "utf8");
    expect(readSavedVariables(fixture)).toEqual(loadWithLua(fixture));
  });

  const stringUnits = fc.constantFrom(
    "a",
    "Z",
    " ",
    "0",
    '"',
    "'",
    "\\",
    "\n",
    "\r",
    "\t",
    "\x07",
    "]]",
    "--",
    "\u00e9",
    "\u20ac",
    "\u{1F600}",
    "=",
    "{",
  );
  const text = fc.string({ unit: stringUnits, maxLength: 12 });
  const wholeNumber = fc.integer({ min: -1_000_000_000, max: 1_000_000_000 });
  const number: fc.Arbitrary<Written> = fc.oneof(
    wholeNumber,
    fc.double({ noNaN: true, noDefaultInfinity: true }),
    fc.nat({ max: 0xffffffff }).map((n) => new NumberLiteral(n, `0x${n.toString(16).toUpperCase()}`)),
    fc.nat({ max: 0xffff }).map((n) => new NumberLiteral(-n, `-0x${n.toString(16)}`)),
    fc.nat({ max: 999 }).map((n) => new NumberLiteral(n + 0.5, `${n}.5`)),
    fc.nat({ max: 999 }).map((n) => new NumberLiteral(n, `${n}.`)),
    fc.nat({ max: 999 }).map((n) => new NumberLiteral(n / 1000, `.${String(n).padStart(3, "0")}`)),
  );
  const scalar: fc.Arbitrary<Written> = fc.oneof(fc.boolean(), number, text);
  const mapKey = fc.oneof(
    fc.stringMatching(/^[a-zA-Z_][a-zA-Z0-9_ ]{0,8}$/),
    wholeNumber,
    fc.integer({ min: 4294967290, max: 4294967300 }),
    fc.double({ noNaN: true, noDefaultInfinity: true, min: -1e6, max: 1e6 }),
  );

  const { value } = fc.letrec<{ value: Written; table: Written }>((tie) => ({
    value: fc.oneof({ depthSize: "small", withCrossShrink: true }, scalar, tie("table")),
    table: fc.oneof(
      fc.array(tie("value"), { maxLength: 5 }),
      fc
        .uniqueArray(fc.tuple(mapKey, tie("value")), {
          maxLength: 5,
          selector: ([k]) => (typeof k === "number" ? String(k) : k),
        })
        // A map whose keys are 1..n in written order is a list; keep those to the list case.
        .filter(
          (entries) =>
            entries.length === 0 ||
            !entries.every(([k]) => typeof k === "number" && Number.isInteger(k) && k >= 1 && k <= entries.length),
        )
        .map((entries) => new MapTable(entries)),
    ),
  }));
  const globalName = fc.stringMatching(/^[A-Za-z_][A-Za-z0-9_]{0,6}$/).filter((name) => !LUA_KEYWORDS.has(name));
  const globals = fc.uniqueArray(fc.tuple(globalName, value), {
    minLength: 1,
    maxLength: 3,
    selector: ([name]) => name,
  });

  it("reads random game-written files like Lua 5.1 does", () => {
    fc.assert(
      fc.property(globals, fc.boolean(), (entries, rawLineFeeds) => {
        const source = writeSavedVariables(entries, { rawLineFeeds });
        const tree = readSavedVariables(source);
        // Against the model, with the order of map keys ...
        const expected = map(Object.fromEntries(entries.map(([k, v]) => [k, expectedValue(v)])));
        expectSameTree(tree, expected);
        const checkOrder = (w: Written, actual: LuaValue): void => {
          if (w instanceof MapTable && isMap(actual)) {
            expect(Object.keys(actual)).toEqual(expectedKeyOrder(w.entries.map(([k]) => String(k))));
            for (const [k, v] of w.entries) checkOrder(v, actual[String(k)]);
          } else if (Array.isArray(w) && isList(actual)) w.forEach((v, i) => checkOrder(v, actual[i]));
        };
        for (const [k, v] of entries) checkOrder(v, tree[k]);
        // ... and against the interpreter.
        expect(tree).toEqual(loadWithLua(source));
      }),
      { numRuns: 60 },
    );
  });

  it("reads random game-written files in slices as at once", () => {
    fc.assert(
      fc.property(globals, fc.integer({ min: 1, max: 4 }), (entries, fieldsPerStep) => {
        const source = writeSavedVariables(entries);
        expectSameTree(readStopping(source, fieldsPerStep).tree, readSavedVariables(source));
      }),
      { numRuns: 60 },
    );
  });

  it("reads random game-written files as bytes through any window as at once", () => {
    fc.assert(
      fc.property(globals, fc.constantFrom(...TINY_WINDOWS), (entries, sizes) => {
        const source = writeSavedVariables(entries);
        expectSameTree(readStopping(utf8(source), 2, sizes).tree, readSavedVariables(source));
      }),
      { numRuns: 60 },
    );
  });
});

import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { RECORD_KINDS } from "../src/flows/upload-records";
import { type UploadReply } from "../src/logic/explain";
import { PRODUCTION_PROGRAM } from "../src/logic/program";
import { hashTag } from "../src/logic/hash-tag";
import { readSavedVariables, type LuaMap } from "../src/logic/lua-reader";
import {
  addonSwitches,
  alreadyDelivered,
  brokerlyDb,
  cleanedText,
  extractLedger,
  extractObservations,
  extractPvpPoints,
  extractSightings,
  isInterfaceText,
  ledgerFailure,
  ledgerOutcome,
  ledgerUpload,
  observationsOutcome,
  observationsTag,
  observationsUpload,
  pvpPointsOutcome,
  pvpPointsUpload,
  sightingsOutcome,
  sightingsUpload,
  type LedgerUpload,
  type ObservationsUpload,
  type PendingUpload,
  type ReplyOutcome,
  type SightingsUpload,
} from "../src/logic/other-records";
import { extractScans, newestScan, scanKey, scanPayload } from "../src/logic/scan-records";

const fixture = readFileSync(new URL("./fixtures/Brokerly.lua", import.meta.url), "utf8");
const NOW = 1800007200;

/** `BrokerlyDB` of a text as the upload cycle reads it: none when the text cannot be read. */
function dbOf(text: string): LuaMap | null {
  try {
    return brokerlyDb(readSavedVariables(text));
  } catch {
    return null;
  }
}

/** The command and storage key of a record kind, from the upload engine's table. */
function row(command: string): { command: string; storageKey: string } {
  const kind = RECORD_KINDS.find((k) => k.command === command);
  return { command: kind?.command ?? "", storageKey: kind?.storageKey ?? "" };
}

const LEDGER_BODY =
  '{"v":1,"game":"forever","entries":[' +
  '{"t":1800000000,"k":"sale","name":"Linen Cloth","q":2,"p":0,"id":2589,"cut":15},' +
  '{"t":1800000100,"k":"post","name":"Copper Ore","q":20,"p":1234,"dep":60}]}';
const RECORDS =
  '[{"k":"drop","s":1234,"i":2589,"h":1700002800,"c":3,"n":"Defias Thug","z":40,"zn":"Westfall","sz":"Sentinel Hill","q":5,"o":0,"p":12,"x":7},' +
  '{"k":"object","s":7,"i":2770,"h":1699999200,"c":1},' +
  '{"k":"drop","s":7,"i":2770,"h":1699999200,"c":1,"n":"Right-click to open"},' +
  '{"k":"container","s":5,"i":0,"h":1699999200,"c":1,"n":"[Sturdy Box]","o":12},' +
  '{"k":"vendor","s":66,"i":159,"h":1699999200,"c":5,"n":"InnkeeperFarley"}]';
const QUESTS =
  '[{"id":100,"h":1700002800,"t":"The Killing Fields","l":12,"g":555,"gk":"obj","gn":"Farmer Saldean",' +
  '"e":556,"ek":"npc","en":"Salma","z":40,"zn":"Westfall","m":1500,"x":840,"r":[5,7],"c":[3],' +
  '"o":[{"n":"Harvest Golem slain","q":20},{"n":"Wheat"}],"d":1},' +
  '{"id":102,"h":1699999200,"t":"Short"}]';
const OBSERVATIONS_BODY =
  `{"v":1,"addon":"2.4.1","game":"forever","observedAt":${NOW},"build":"1.16.0 (54321)",` +
  `"records":${RECORDS},"quests":${QUESTS},"locale":"enUS"}`;
const SIGHTINGS_BODY =
  '{"v":1,"region":"eu","items":[{"n":"1433","f":"Horde"},' +
  '{"n":"Arthas-Stormreaver","r":"pvp","f":"Alliance","c":"PALADIN","l":60},{"n":"Jaina"}]}';
const PVP_BODY =
  '{"v":1,"game":"forever","chars":[{"n":"Arthas","region":"us","log":[' +
  '{"t":1800000000,"ev":"login","lv":60,"e":5,"w":1},{"t":1800000200,"ev":"end","h":3}],' +
  '"r":"normal","f":"Alliance","c":"PALADIN","l":60}]}';

describe("a realistic SavedVariables file, end to end", () => {
  it("gives the exact scan keys and bodies", () => {
    const scans = extractScans(fixture);
    expect(scans.map(scanKey)).toEqual([
      "EU|Stormreaver|Alliance|1800000000.7",
      "eu|Nethergarde|Horde|1800003600",
      "eu|Nethergarde|Neutral|1800000000",
    ]);
    expect(newestScan(scans)?.realm).toBe("Nethergarde");
    expect(scans.map((scan) => scanPayload(scan, "forever", "us"))).toEqual([
      '{"v":1,"addon":"2.4.1","game":"forever","region":"eu","realm":"Stormreaver","faction":"alliance",' +
        '"observedAt":1800000000,"full":true,"build":"1.16.0 (54321)","auctions":[[2589,20,1500,1800,1],[2592,5,0,900,0]]}',
      '{"v":1,"addon":"unknown","game":"forever","region":"eu","realm":"Nethergarde","faction":"horde",' +
        '"observedAt":1800003600,"full":false,"auctions":[]}',
      null,
    ]);
  });

  it("gives the exact bodies and tags of the other records", () => {
    const ledger = ledgerUpload(dbOf(fixture), "anything but classic-era");
    expect({ ...row("upload_ledger"), ...ledger }).toEqual({
      command: "upload_ledger",
      storageKey: "brk.ledger",
      body: LEDGER_BODY,
      tag: hashTag(LEDGER_BODY),
      count: 2,
    });

    const context = { addon: "2.4.1", gameSetting: "forever", build: "1.16.0 (54321)", nowSeconds: NOW + 0.9 };
    const observations = observationsUpload(dbOf(fixture), context);
    expect({ ...row("upload_observations"), ...observations }).toEqual({
      command: "upload_observations",
      storageKey: "brk.observations",
      body: OBSERVATIONS_BODY,
      tag: hashTag(`[${RECORDS},${QUESTS}]`),
      records: 5,
      quests: 2,
    });

    const sightings = sightingsUpload(dbOf(fixture), "eu");
    expect({ ...row("upload_sightings"), ...sightings }).toEqual({
      command: "upload_sightings",
      storageKey: "brk.sightings",
      body: SIGHTINGS_BODY,
      tag: hashTag(SIGHTINGS_BODY),
      count: 3,
    });

    expect({ ...row("upload_pvp_points"), ...pvpPointsUpload(dbOf(fixture), "forever") }).toEqual({
      command: "upload_pvp_points",
      storageKey: "brk.pvpPoints",
      body: PVP_BODY,
      tag: hashTag(PVP_BODY),
    });
  });

  it("tags item sources by content only", () => {
    const a = observationsUpload(dbOf(fixture), { addon: "2.4.1", gameSetting: "forever", build: "1", nowSeconds: 1 });
    const b = observationsUpload(dbOf(fixture), { addon: "9", gameSetting: "classic-era", build: null, nowSeconds: 2 });
    expect(a?.tag).toBe(b?.tag);
    const { records, quests } = extractObservations(fixture);
    expect(a?.tag).toBe(observationsTag(records, quests));
    expect(a?.body).not.toBe(b?.body);
    expect(b?.body).toBe(
      `{"v":1,"addon":"9","game":"classic-era","observedAt":2,"records":${RECORDS},"quests":${QUESTS},"locale":"enUS"}`,
    );
    expect(alreadyDelivered(a as PendingUpload, b?.tag ?? null)).toBe(true);
    expect(alreadyDelivered(a as PendingUpload, null)).toBe(false);
  });
});

const db = (inner: string) => `BrokerlyDB = { ${inner} }`;

describe("switches and when records are sent", () => {
  it.each<[string, string, object]>([
    ["no settings", db(""), { contribute: true, observe: true, pvpPoints: true, watchSync: true }],
    [
      "all off",
      db("settings = { contribute = false, observe = false, pvpPoints = false, watchSync = false }"),
      { contribute: false, observe: false, pvpPoints: false, watchSync: false },
    ],
    [
      "only false switches off",
      db('settings = { contribute = nil, observe = 0, pvpPoints = "false" }'),
      { contribute: true, observe: true, pvpPoints: true, watchSync: true },
    ],
    [
      "settings as a list",
      db("settings = { false }"),
      { contribute: true, observe: true, pvpPoints: true, watchSync: true },
    ],
    ["unreadable file", "BrokerlyDB = {", { contribute: true, observe: true, pvpPoints: true, watchSync: true }],
  ])("%s", (_name, text, expected) => {
    expect(addonSwitches(text)).toEqual(expected);
  });

  it("sends nothing from an unreadable file or a file without records", () => {
    const context = { addon: "a", gameSetting: "forever", build: null, nowSeconds: 1 };
    for (const text of [
      "BrokerlyDB = {",
      db(""),
      db("ledger = {}, observations = {}, sightings = {}, pvpPoints = {}"),
    ]) {
      expect([
        ledgerUpload(dbOf(text), "forever"),
        observationsUpload(dbOf(text), context),
        sightingsUpload(dbOf(text), "us"),
        pvpPointsUpload(dbOf(text), "forever"),
      ]).toEqual([null, null, null, null]);
    }
  });

  it("honours the addon's switches and the region", () => {
    const off = fixture
      .replace('["observe"] = true', '["observe"] = false')
      .replace('["pvpPoints"] = true', '["pvpPoints"] = false');
    const context = { addon: "a", gameSetting: "forever", build: null, nowSeconds: 1 };
    expect(observationsUpload(dbOf(off), context)).toBeNull();
    expect(pvpPointsUpload(dbOf(off), "forever")).toBeNull();
    expect(ledgerUpload(dbOf(off), "classic-era")?.body).toBe(LEDGER_BODY.replace('"forever"', '"classic-era"'));
    expect(sightingsUpload(dbOf(off), "us")?.count).toBe(3);
    for (const region of ["kr", "EU", ""]) expect(sightingsUpload(dbOf(fixture), region)).toBeNull();
  });
});

describe("record rules", () => {
  it.each<[string, unknown, string | undefined]>([
    ["coloured item link", "|cff0070dd|Hitem:19019::::::::60:::::|h[Thunderfury]|h|r", "[Thunderfury]"],
    ["texture and atlas", "|TInterface\\Icons\\X:0|tGold |A:atlas:12:12|aCoin", "Gold Coin"],
    ["control characters", "\x01Line\x7fone\n", "Lineone"],
    ["only markup", "|cffffffff|r", undefined],
    ["not text", 5, undefined],
    ["cut at 80", "a".repeat(100), "a".repeat(80)],
    ["no half character at the cut", "a".repeat(79) + "\u{1F600}", "a".repeat(79)],
  ])("cleans %s", (_name, value, expected) => {
    expect(cleanedText(value as string)).toBe(expected);
  });

  it.each<[string, boolean]>([
    ["3 / 10", true],
    ["50%", true],
    ["brokerly options", true],
    ["Press Escape", true],
    ["Shift-click to link", true],
    ["Pass", true],
    ["Passage", false],
    ["Copper Vein", false],
  ])("interface text %s: %s", (text, expected) => {
    expect(isInterfaceText(text)).toBe(expected);
  });

  it("caps and orders the lists", () => {
    const many = (n: number, make: (i: number) => string) => Array.from({ length: n }, (_, i) => make(i)).join(",");
    const text = db(
      `ledger = { ${many(3005, (i) => `{ t = ${i + 1}, k = "buy", name = "n", q = 1 }`)} },` +
        `sightings = { ${many(5003, (i) => `["Name${i}"] = {}`)} },` +
        `pvpPoints = { ${many(32, (i) => `["C${i}"] = { region = "us", log = { ${many(i === 0 ? 500 : 1, (j) => `{ t = ${1700000000 + j}, ev = "login" }`)} } }`)} }`,
    );
    const ledger = extractLedger(text);
    expect([ledger.length, ledger[2999].t]).toEqual([3000, 3000]);
    const sightings = extractSightings(text);
    expect([sightings.length, sightings[0].n, sightings[4999].n]).toEqual([5000, "Name0", "Name4999"]);
    const chars = extractPvpPoints(text);
    expect([chars.length, chars[0].log.length, chars[0].log[0].t, chars[29].n]).toEqual([30, 400, 1700000100, "C29"]);
  });

  it("drops what fails the rules", () => {
    const text = db(
      'observations = { { k = "drop", s = 1, i = 1, h = 4102444801, c = 1 }, { k = "drop", s = -1, i = 1, h = 1, c = 1 } },' +
        'quests = { { id = 1, h = 1, t = "T", r = { 1, 2, 3, 4, 5, 6, 7, 8, 9 }, g = 0, gk = "obj", d = 2 } },' +
        'locale = "en_US"',
    );
    expect(extractObservations(text)).toEqual({
      records: [],
      quests: [{ id: 1, h: 0, t: "T", r: [1, 2, 3, 4, 5, 6, 7, 8] }],
      locale: null,
    });
    expect(extractObservations(db('locale = "EN"')).locale).toBeNull();
  });
});

// ---------------------------------------------------------------------------
// Replies

function reply(status: number, body: object | string = ""): UploadReply {
  return { status, body: typeof body === "string" ? body : JSON.stringify(body), sentTs: 1, clockOffset: 0 };
}

const ledger: LedgerUpload = { body: "{}", tag: "T", count: 2 };
const observations: ObservationsUpload = {
  body: "{}",
  tag: "T",
  records: 1234,
  quests: 2,
};
const sightings: SightingsUpload = {
  body: "{}",
  tag: "T",
  count: 3,
};
const pvp: PendingUpload = { body: "{}", tag: "T" };

const ok = (text: string) => ({ text, cls: "ok" });
const err = (text: string) => ({ text, cls: "err" });
const plain = (text: string) => ({ text, cls: null });
const grouping = (n: number) => n.toLocaleString("en-US");

describe("reply rules", () => {
  it.each<[string, ReplyOutcome, object]>([
    [
      "ledger unlinked, first time",
      ledgerOutcome(reply(200, { linked: false }), ledger, "old"),
      {
        log: [plain("ledger: this key is not paired with an account, so your sales stay in game only")],
        store: "unlinked",
      },
    ],
    [
      "ledger unlinked again",
      ledgerOutcome(reply(200, { linked: false }), ledger, "unlinked"),
      { log: [], store: "unlinked" },
    ],
    [
      "ledger stored",
      ledgerOutcome(reply(200, { linked: true, stored: 1 }), ledger, null),
      { log: [ok("ledger: 2 entries sent, 1 new on your account page")], store: "T" },
    ],
    [
      "ledger without stored",
      ledgerOutcome(reply(200, {}), ledger, null),
      { log: [ok("ledger: 2 entries sent, 0 new on your account page")], store: "T" },
    ],
    [
      "ledger 200 not JSON",
      ledgerOutcome(reply(200, "<html>"), ledger, null),
      { log: [err("ledger not sent: the reply is not JSON")], store: null },
    ],
    [
      "ledger refused",
      ledgerOutcome(reply(400, { error: "bad ledger" }), ledger, null),
      { log: [err("ledger refused: bad ledger")], store: "T" },
    ],
    ["ledger 404", ledgerOutcome(reply(404, "gone"), ledger, null), { log: [], store: null }],
    [
      "ledger 503",
      ledgerOutcome(reply(503), ledger, null),
      { log: [err("ledger not sent (HTTP 503): no response body; will retry")], store: null },
    ],
    ["ledger failure", ledgerFailure("network down"), { log: [err("ledger not sent: network down")], store: null }],

    [
      "item sources with reply counts",
      observationsOutcome(reply(202, { records: 4321, dropped: 3 }), observations, grouping),
      { log: [ok("item sources: 4,321 lines and 2 quests sent (3 skipped)")], store: "T" },
    ],
    [
      "item sources without reply counts",
      observationsOutcome(reply(202, { dropped: 0 }), { ...observations, quests: 0 }, grouping),
      { log: [ok("item sources: 1,234 lines sent")], store: "T" },
    ],
    [
      "item sources refused",
      observationsOutcome(reply(400, { error: "no" }), observations),
      { log: [err("item sources refused: no")], store: "T" },
    ],
    [
      "item sources 404 retries",
      observationsOutcome(reply(404, { error: "not found" }), observations),
      { log: [err("item sources not sent (HTTP 404): not found; will retry")], store: null },
    ],

    [
      "players seen",
      sightingsOutcome(reply(200, { added: 2 }), sightings),
      { log: [ok("players seen: 3 names sent, 2 new to the PvP ladder")], store: "T" },
    ],
    [
      "players seen refused",
      sightingsOutcome(reply(400, "bad"), sightings),
      { log: [err("players seen refused: bad")], store: "T" },
    ],
    ["players seen 404", sightingsOutcome(reply(404), sightings), { log: [], store: null }],
    [
      "players seen 500",
      sightingsOutcome(reply(500, { error: "boom" }), sightings),
      { log: [err("players seen not sent (HTTP 500): boom; will retry")], store: null },
    ],

    [
      "rank points",
      pvpPointsOutcome(reply(200, { added: 4, characters: 1 }), pvp, PRODUCTION_PROGRAM.siteHost),
      { log: [ok("rank points: 4 new reading(s) for 1 character(s)")], store: "T" },
    ],
    [
      "rank points refused and deferred",
      pvpPointsOutcome(reply(200, { refused: 1, deferred: 3 }), pvp, PRODUCTION_PROGRAM.siteHost),
      {
        log: [
          ok("rank points: 0 new reading(s) for 0 character(s)"),
          plain(
            `rank points: 1 character(s) already carry another account's Rank Points on ${PRODUCTION_PROGRAM.siteHost}; theirs stay until that account stops sending for two weeks`,
          ),
          plain("rank points: 3 reading(s) held back for now; sent again later"),
        ],
        store: null,
      },
    ],
    [
      "rank points refused for good",
      pvpPointsOutcome(reply(400, { error: "x" }), pvp, PRODUCTION_PROGRAM.siteHost),
      { log: [err("rank points refused: x")], store: "T" },
    ],
    ["rank points 404", pvpPointsOutcome(reply(404), pvp, PRODUCTION_PROGRAM.siteHost), { log: [], store: null }],
    [
      "rank points 429",
      pvpPointsOutcome(reply(429, { error: "slow down" }), pvp, PRODUCTION_PROGRAM.siteHost),
      { log: [err("rank points not sent (HTTP 429): slow down; will retry")], store: null },
    ],
  ])("%s", (_name, outcome, expected) => {
    expect(outcome).toEqual(expected);
  });
});

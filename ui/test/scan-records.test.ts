import { describe, expect, it } from "vitest";
import {
  decodeListings,
  extractScans,
  newestScan,
  scanKey,
  scanPayload,
  type ScanEntry,
} from "../src/logic/scan-records";

describe("decodeListings", () => {
  it.each<[string, string, number[][]]>([
    [
      "separators doubled, class capped",
      "12:1:100:200:3;;13:2:5:6:7",
      [
        [12, 1, 100, 200, 3],
        [13, 2, 5, 6, 4],
      ],
    ],
    ["empty field reads 0", "12:1::200:3", [[12, 1, 0, 200, 3]]],
    ["blank field reads 0", "12:1: \t:200:3", [[12, 1, 0, 200, 3]]],
    ["blanks around fields", " 12 : 1 :100: 200 :3 ", [[12, 1, 100, 200, 3]]],
    ["leading and trailing separators", ";12:1:100:200:3;", [[12, 1, 100, 200, 3]]],
    ["prefixed bases and exponents", "0x0C:0b1:0O17:1e3:+2.0", [[12, 1, 15, 1000, 2]]],
    [
      "upper ends of the ranges",
      "2147483647:10000:10000000000000:10000000000000:9007199254740991",
      [[2147483647, 10000, 10000000000000, 10000000000000, 4]],
    ],
    ["empty data", "", []],
    ["four fields", "12:1:100:200", []],
    ["six fields", "12:1:100:200:3:9", []],
    ["item id 0", "0:1:100:200:3", []],
    ["item id too large", "2147483648:1:100:200:3", []],
    ["count 0", "12:0:100:200:3", []],
    ["count too large", "12:10001:100:200:3", []],
    ["amount too large", "12:1:10000000000001:200:3", []],
    ["second amount too large", "12:1:100:10000000000001:3", []],
    ["negative field", "12:1:-5:200:3", []],
    ["fraction", "12:1:1.5:200:3", []],
    ["not a number", "12:1:abc:200:3", []],
    ["signed hexadecimal", "12:1:-0x10:200:3", []],
    ["prefix without digits", "12:1:0x:200:3", []],
    ["infinity", "12:1:Infinity:200:3", []],
    ["class beyond 2^53 - 1", "12:1:100:200:9007199254740992", []],
    [
      "one bad listing among good ones",
      "12:1:100:200:3;12:1:x:2:3;14:3:1:2:0",
      [
        [12, 1, 100, 200, 3],
        [14, 3, 1, 2, 0],
      ],
    ],
  ])("%s", (_name, data, expected) => {
    expect(decodeListings(data)).toEqual(expected);
  });
});

const scanFile = `
BrokerlyDB = {
	["scans"] = {
		{
			["realm"] = "Stormreaver",
			["faction"] = "Alliance",
			["region"] = "EU",
			["data"] = "12:1:100:200:3;;13:2:5:6:7",
			["ts"] = 1800000000.7,
			["build"] = "1.16.0 (54321)",
			["addon"] = "1.2.3",
			["full"] = false,
		}, -- [1]
		"not a scan", -- [2]
		{
			["realm"] = "",
			["faction"] = "Horde",
			["region"] = "us",
			["data"] = "",
			["ts"] = 1800000001,
		}, -- [3]
		{
			["realm"] = "Classic Beta PvE",
			["faction"] = "Horde",
			["region"] = "xx",
			["data"] = "",
			["ts"] = 1800000005,
			["extra"] = 1,
		}, -- [4]
		{
			["realm"] = "Nogrange",
			["faction"] = "Neutral",
			["region"] = "us",
			["data"] = "1:1:1:1:1",
			["ts"] = 1800000005,
		}, -- [5]
		{
			["realm"] = "Nodata",
			["faction"] = "Horde",
			["region"] = "us",
			["ts"] = 1800000009,
		}, -- [6]
		{
			["realm"] = "Textts",
			["faction"] = "Horde",
			["region"] = "us",
			["data"] = "",
			["ts"] = "1800000009",
		}, -- [7]
	},
}
`;

describe("extractScans", () => {
  it("keeps valid entries in file order", () => {
    const scans = extractScans(scanFile);
    expect(scans.map((s) => s.realm)).toEqual(["Stormreaver", "Classic Beta PvE", "Nogrange"]);
    expect(scans[1]).toEqual({ realm: "Classic Beta PvE", faction: "Horde", region: "xx", data: "", ts: 1800000005 });
  });

  it.each([
    ["scans as a map", 'BrokerlyDB = { ["scans"] = { [2] = { realm = "a" } } }'],
    ["no BrokerlyDB", "Other = { scans = {} }"],
    ["BrokerlyDB not a table", 'BrokerlyDB = "x"'],
    ["no scans", "BrokerlyDB = { }"],
  ])("finds no scans with %s", (_name, text) => {
    expect(extractScans(text)).toEqual([]);
  });

  it("fails with the reader's message", () => {
    expect(() => extractScans("BrokerlyDB = { scans = {")).toThrow("lua parse error at 24: unterminated table");
  });

  it("finds the newest scan, the first among equal times", () => {
    const scans = extractScans(scanFile);
    expect(newestScan(scans)?.realm).toBe("Classic Beta PvE");
    expect(newestScan([])).toBeNull();
  });
});

const base: ScanEntry = { realm: "Stormreaver", faction: "Alliance", region: "EU", data: "", ts: 1800000000 };

describe("scanKey", () => {
  it("joins the stored values, the time as shortest decimal text", () => {
    expect(scanKey({ ...base, ts: 1700000000.7 })).toBe("EU|Stormreaver|Alliance|1700000000.7");
    expect(scanKey(base)).toBe("EU|Stormreaver|Alliance|1800000000");
  });
});

describe("scanPayload", () => {
  it("writes the members in order, compactly", () => {
    const [scan] = extractScans(scanFile);
    expect(scanPayload(scan, "forever", "us")).toBe(
      '{"v":1,"addon":"1.2.3","game":"forever","region":"eu","realm":"Stormreaver","faction":"alliance",' +
        '"observedAt":1800000000,"full":false,"build":"1.16.0 (54321)","auctions":[[12,1,100,200,3],[13,2,5,6,4]]}',
    );
  });

  it("fills in the defaults and leaves out a missing build", () => {
    expect(scanPayload({ ...base, faction: "HORDE", ts: 1800000000.9 }, "classic-era", "us")).toBe(
      '{"v":1,"addon":"unknown","game":"classic-era","region":"eu","realm":"Stormreaver","faction":"horde",' +
        '"observedAt":1800000000,"full":true,"auctions":[]}',
    );
  });

  it("sends nothing for a faction other than Alliance or Horde", () => {
    expect(scanPayload({ ...base, faction: "Neutral" }, "forever", "us")).toBeNull();
  });

  const launchEu = Date.UTC(2026, 10, 4, 23) / 1000;
  it.each<[string, Partial<ScanEntry>, string, string, string]>([
    ["region in upper case", { region: "EU" }, "forever", "us", "eu"],
    ["region outside the five", { region: "xx" }, "forever", "kr", "kr"],
    ["beta realm", { realm: "Classic Beta PvE" }, "forever", "us", "us"],
    ["beta realm in Classic Era", { realm: "Classic Beta PvE" }, "classic-era", "us", "eu"],
    ["Forever scan before launch", { ts: launchEu - 1 }, "forever", "us", "us"],
    ["Forever scan at launch", { ts: launchEu }, "forever", "us", "eu"],
    ["Classic Era scan before launch", { ts: launchEu - 1 }, "classic-era", "us", "eu"],
  ])("sends the region for %s", (_name, change, game, fallback, region) => {
    const body = JSON.parse(scanPayload({ ...base, ...change }, game, fallback) as string) as { region: string };
    expect(body.region).toBe(region);
  });
});

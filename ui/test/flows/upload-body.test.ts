import { readFileSync } from "node:fs";
import { describe, expect, it, vi } from "vitest";
import { buildScanBody } from "../../src/flows/upload-body";
import { extractScans, scanPayload, type ScanEntry } from "../../src/logic/scan-records";

const fixture = readFileSync(new URL("../fixtures/Brokerly.lua", import.meta.url), "utf8");

/** A packed text of `count` listings with a bad one, an empty piece or odd numbers sprinkled in. */
function packed(count: number): string {
  const pieces: string[] = [];
  for (let i = 0; i < count; i++) {
    if (i % 97 === 0) pieces.push(`0:1:1:1:1`);
    else if (i % 89 === 0) pieces.push("");
    else if (i % 83 === 0) pieces.push(` 0x1F : 1e1 : : 7 : 9`);
    else pieces.push(`${100000 + i}:${1 + (i % 200)}:${i * 1234567}:${(i * 7) % 100000}:${i % 7}`);
  }
  return pieces.join(";") + ";";
}

const large: ScanEntry = { realm: "Stormreaver", faction: "Horde", region: "eu", data: packed(30000), ts: 1800000000 };

describe("buildScanBody", () => {
  const cases: [string, ScanEntry][] = [
    ...extractScans(fixture).map((scan, i): [string, ScanEntry] => [`fixture scan ${i + 1}`, scan]),
    ["a scan of 30,000 listings", large],
    ["a scan with one listing", { ...large, data: "12:1:100:200:3" }],
    ["a scan with no listings", { ...large, data: "" }],
  ];

  it.each(cases)("writes the same body as scanPayload for %s", async (_name, scan) => {
    const expected = scanPayload(scan, "forever", "us");
    const built = await buildScanBody(scan, "forever", "us", async () => {});
    if (expected === null) {
      expect(built).toBeNull();
      return;
    }
    expect(built?.body).toBe(expected);
    expect(built?.listings).toBe((JSON.parse(expected) as { auctions: unknown[] }).auctions.length);
  });

  it("lets the window paint while it works on a large scan", async () => {
    let now = 0;
    const clock = vi.spyOn(Date, "now").mockImplementation(() => (now += 50));
    const pause = vi.fn(async () => {});
    try {
      await buildScanBody(large, "forever", "us", pause);
    } finally {
      clock.mockRestore();
    }
    expect(pause.mock.calls.length).toBeGreaterThan(2);
  });
});

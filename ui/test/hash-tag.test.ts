import { describe, expect, it } from "vitest";
import { hashTag } from "../src/logic/hash-tag";

describe("hashTag", () => {
  it.each([
    ["", "811c9dc5:0"],
    ["abc", "1a47e90b:3"],
    // Lengths count 16-bit code units, and whole units go into the hash.
    ["a", "e40c292c:1"],
    ["\u{1F600}", `${fnvUnits([0xd83d, 0xde00])}:2`],
    ["\u00e9", `${fnvUnits([0xe9])}:1`],
  ])("tags %j as %s", (text, tag) => {
    expect(hashTag(text)).toBe(tag);
  });
});

/** Reference FNV-1a over 16-bit units with BigInt arithmetic. */
function fnvUnits(units: number[]): string {
  let hash = 0x811c9dc5n;
  for (const unit of units) hash = ((hash ^ BigInt(unit)) * 16777619n) % 2n ** 32n;
  return hash.toString(16);
}

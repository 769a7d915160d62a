import { describe, expect, it } from "vitest";
import { timeText } from "../src/logic/time";

describe("timeText", () => {
  const now = new Date(2026, 11, 15, 14, 5, 9).getTime();
  it.each([
    ["now", new Date(2026, 11, 15, 14, 5, 9), "14:05:09"],
    ["early the same day, padded", new Date(2026, 11, 15, 0, 0, 7), "00:00:07"],
    ["late the same day, in 24 hours", new Date(2026, 11, 15, 23, 59, 59), "23:59:59"],
    ["yesterday, with its date", new Date(2026, 11, 14, 23, 59, 59), "2026-12-14 23:59:59"],
    ["another year", new Date(2025, 0, 2, 3, 4, 5), "2025-01-02 03:04:05"],
    ["tomorrow (a clock set back since)", new Date(2026, 11, 16, 0, 0, 0), "2026-12-16 00:00:00"],
  ])("%s", (_name, when, shown) => {
    expect(timeText(when.getTime(), now)).toBe(shown);
  });
});

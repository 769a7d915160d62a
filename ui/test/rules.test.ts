import { describe, expect, it } from "vitest";
import {
  betaRetired,
  gameMismatch,
  gameMismatchMessage,
  gameOfFile,
  inBetaFolder,
  inLiveFolder,
  launchInstant,
  marketRegion,
  moveTarget,
} from "../src/logic/rules";

const ERA = "C:\\Games\\World of Warcraft\\_classic_era_\\WTF\\Account\\ME\\SavedVariables\\Brokerly.lua";
const ERA_PTR = "/games/wow/_CLASSIC_ERA_PTR_/WTF/Account/ME/SavedVariables/Brokerly.lua";
const BETA = "C:\\Games\\World of Warcraft\\_classic_beta_\\WTF\\Account\\ME\\SavedVariables\\Brokerly.lua";
const LIVE = "C:\\Games\\World of Warcraft\\_forever_\\WTF\\Account\\ME\\SavedVariables\\Brokerly.lua";
const PLAIN = "D:\\wow\\WTF\\Account\\ME\\SavedVariables\\Brokerly.lua";

const utc = (text: string) => Date.parse(text);

describe("gameOfFile", () => {
  it.each<[string, string, string | undefined, string | null]>([
    ["Classic Era folder wins over the build", ERA, "1.16.0", "classic-era"],
    ["Classic Era PTR folder in any case", ERA_PTR, undefined, "classic-era"],
    ["folder name only between separators", "D:\\_classic_era_.lua", "1.16.1", "forever"],
    ["build 1.16", PLAIN, "1.16.0", "forever"],
    ["build 1.20 with blanks", PLAIN, "  1.20.3 (1)", "forever"],
    ["build 1.15", PLAIN, "1.15.7", "classic-era"],
    ["build 1.13", PLAIN, "1.13.2", "classic-era"],
    ["build 1.12", PLAIN, "1.12.1", null],
    ["build 11.0", PLAIN, "11.0.2", null],
    ["build without a second point", PLAIN, "1.16", null],
    ["no build", PLAIN, undefined, null],
  ])("%s", (_name, path, build, game) => {
    expect(gameOfFile(path, build)).toBe(game);
  });
});

describe("gameMismatch", () => {
  it.each<[string, string, string | undefined, string, object | null]>([
    [
      "Classic Era folder with Forever setting",
      ERA,
      "1.16.0",
      "forever",
      { fileGame: "classic-era", settingGame: "forever" },
    ],
    [
      "Classic Era build with Forever setting",
      PLAIN,
      "1.15.7",
      "forever",
      { fileGame: "classic-era", settingGame: "forever" },
    ],
    [
      "Forever build with Classic Era setting",
      PLAIN,
      "1.16.0",
      "classic-era",
      { fileGame: "forever", settingGame: "classic-era" },
    ],
    ["retail build", PLAIN, "11.0.2", "forever", null],
    ["old build", PLAIN, "1.12.1", "classic-era", null],
    ["no build", PLAIN, undefined, "forever", null],
    ["matching game", PLAIN, "1.16.0", "forever", null],
    ["unknown setting", ERA, "1.15.7", "retail", null],
  ])("%s", (_name, path, build, setting, expected) => {
    expect(gameMismatch(path, build, setting)).toEqual(expected);
  });

  it("words the mismatch message", () => {
    expect(gameMismatchMessage({ fileGame: "classic-era", settingGame: "forever" })).toBe(
      "This file is from Classic Era, but Game is set to WoW Forever. Change Game below, or choose the other game's " +
        "SavedVariables file, then press Save and start. Nothing was uploaded.",
    );
  });
});

describe("marketRegion", () => {
  it.each<[string, string, string, string, string, string]>([
    ["eu a second before launch", "forever", "eu", "Realm", "2026-11-04T22:59:59Z", "us"],
    ["eu at launch", "forever", "eu", "Realm", "2026-11-04T23:00:00Z", "eu"],
    ["cn a second before its launch", "forever", "cn", "Realm", "2026-11-04T21:59:59Z", "us"],
    ["cn at its launch", "forever", "cn", "Realm", "2026-11-04T22:00:00Z", "cn"],
    ["beta realm at any time", "forever", "eu", "Classic Beta", "2030-01-01T00:00:00Z", "us"],
    ["beta realm with suffix and blanks", "forever", "eu", "  classic BETA PvE", "2030-01-01T00:00:00Z", "us"],
    ["realm that only starts like the beta", "forever", "eu", "Classic Betamax", "2030-01-01T00:00:00Z", "eu"],
    ["beta realm with underscore", "forever", "eu", "Classic Beta_2", "2030-01-01T00:00:00Z", "eu"],
    ["Classic Era keeps its region", "classic-era", "eu", "Classic Beta", "2020-01-01T00:00:00Z", "eu"],
  ])("%s", (_name, game, region, realm, time, expected) => {
    expect(marketRegion(game, region, realm, utc(time))).toBe(expected);
  });

  it("has the launch instants", () => {
    expect(launchInstant("cn")).toBe(utc("2026-11-04T22:00:00Z"));
    for (const region of ["us", "eu", "kr", "tw", "xx"])
      expect(launchInstant(region)).toBe(utc("2026-11-04T23:00:00Z"));
  });
});

describe("beta folder", () => {
  const beta = { game: "forever", region: "cn", savedVariablesPath: BETA };

  it("recognises the folders", () => {
    expect([inBetaFolder(BETA), inBetaFolder(LIVE), inLiveFolder(LIVE), inLiveFolder(BETA)]).toEqual([
      true,
      false,
      true,
      false,
    ]);
    expect(inLiveFolder("/x/_FOREVER_/y")).toBe(true);
    expect(inLiveFolder("/x/a_forever_/y")).toBe(false);
  });

  it.each<[string, object, string, boolean]>([
    ["cn just before its launch", beta, "2026-11-04T21:59:59Z", false],
    ["cn at its launch", beta, "2026-11-04T22:00:00Z", true],
    ["us at the cn launch", { ...beta, region: "us" }, "2026-11-04T22:00:00Z", false],
    ["Classic Era setting", { ...beta, game: "classic-era" }, "2030-01-01T00:00:00Z", false],
    ["live folder", { ...beta, savedVariablesPath: LIVE }, "2030-01-01T00:00:00Z", false],
  ])("retired: %s", (_name, settings, now, expected) => {
    expect(betaRetired(settings as typeof beta, utc(now))).toBe(expected);
  });

  it("moves to the first live candidate once retired", () => {
    const later = utc("2026-12-01T00:00:00Z");
    expect(moveTarget(beta, [ERA, LIVE, LIVE + ".2"], later)).toBe(LIVE);
    expect(moveTarget(beta, [ERA, PLAIN], later)).toBeNull();
    expect(moveTarget(beta, [LIVE], utc("2026-11-01T00:00:00Z"))).toBeNull();
  });
});

import { describe, expect, it } from "vitest";
import { clockNotice, explainRefusal } from "../../src/logic/explain";
import { programWith, type OperatingSystem } from "../../src/logic/program";
import { pathPlaceholder } from "../../src/screen/elements";

const SENT = 1800000000;
const clockRefusal = {
  status: 401,
  body: JSON.stringify({ error: "bad signature", serverTs: SENT + 400 }),
  sentTs: SENT,
  clockOffset: 0,
};

describe("clock advice by system", () => {
  const windowsRemedy =
    "Turn on automatic time (Windows: Settings, Time and language; macOS: System Settings, General, Date and Time), " +
    "then press Upload now.";
  const windowsFix =
    "To fix the clock itself: Windows Settings, Time & language, Date & time, turn on Set time automatically and " +
    "Set time zone automatically (or pick your zone), then Sync now.";
  const linuxRemedy =
    "Turn on automatic time (the desktop's Date & Time settings, or timedatectl set-ntp true in a terminal), " +
    "then press Upload now.";
  const linuxFix =
    "To fix the clock itself: turn on automatic date and time and check the time zone in the desktop's " +
    "Date & Time settings, or run timedatectl set-ntp true in a terminal.";

  it.each<[OperatingSystem, string, string]>([
    ["windows", windowsRemedy, windowsFix],
    ["macos", windowsRemedy, windowsFix],
    ["linux", linuxRemedy, linuxFix],
  ])("%s", (os, remedy, fix) => {
    expect(explainRefusal(clockRefusal, programWith({ os }))).toBe(
      `Your computer clock is 7 minutes behind. ${remedy}`,
    );
    expect(clockNotice(-7200, os)).toBe(
      "this computer's clock is 2 hours ahead of the real time; sync now signs with the server's time, so uploads " +
        `go through. ${fix}`,
    );
  });

  it("other refusals read the same on Linux", () => {
    const program = programWith({ os: "linux", siteHost: "127.0.0.1" });
    expect(explainRefusal({ ...clockRefusal, body: '{"error":"bad signature"}' }, program)).toBe(
      "The secret does not match this key id. Paste the key id and secret again from 127.0.0.1/account, or create a " +
        "new key there.",
    );
  });
});

describe("path placeholder", () => {
  const macAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15) AppleWebKit/605.1.15 (KHTML, like Gecko)";
  const windowsAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko)";
  it.each([
    ["Windows", "windows", windowsAgent, "…\\WTF\\Account\\ACCOUNT\\SavedVariables\\Brokerly.lua"],
    [
      "a Mac user agent",
      "windows",
      macAgent,
      "/Applications/World of Warcraft/…/WTF/Account/ACCOUNT/SavedVariables/Brokerly.lua",
    ],
    ["macOS", "macos", "", "/Applications/World of Warcraft/…/WTF/Account/ACCOUNT/SavedVariables/Brokerly.lua"],
    // The Linux web view may present itself as a Mac browser.
    ["Linux with a Mac-like agent", "linux", macAgent, "…/drive_c/…/WTF/Account/ACCOUNT/SavedVariables/Brokerly.lua"],
  ])("%s", (_name, os, agent, expected) => {
    expect(pathPlaceholder(os, agent)).toBe(expected);
  });
});

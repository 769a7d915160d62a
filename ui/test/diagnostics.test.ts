import { describe, expect, it } from "vitest";
import { diagnosticsText, type CoreDiagnostics, type PageDiagnostics } from "../src/logic/diagnostics";

const KEY_ID = "brk_0123456789abcdef";
const SECRET = "s3cr3t-Value-That-Must-Stay-Home";

const CORE: CoreDiagnostics = {
  version: "0.2.27",
  os: "Debian GNU/Linux 12 (bookworm), Linux 6.1.0",
  webEngine: "WebKitGTK 2.44.1",
  watchedPath: "~/Games/wow/drive_c/World of Warcraft/_retail_/WTF/Account/ME/SavedVariables/Brokerly.lua",
  watching: true,
  clockOffset: -3,
  secretKept: "the desktop keyring",
  proxy: "none",
};

function page(change: Partial<PageDiagnostics> = {}): PageDiagnostics {
  return {
    keyId: KEY_ID,
    typedSecret: "",
    lastUpload: { text: "2 of 2 new scan(s) accepted (manual)", at: Date.UTC(2027, 0, 15, 12, 0, 0) },
    lastRefresh: null,
    logLines: [],
    userAgent: "Mozilla/5.0 AppleWebKit/605.1.15",
    ...change,
  };
}

describe("the diagnostics text", () => {
  it("tells every fact a report needs", () => {
    const text = diagnosticsText(CORE, page());
    for (const expected of [
      "version: 0.2.27",
      "operating system: Debian GNU/Linux 12 (bookworm), Linux 6.1.0",
      "web engine: WebKitGTK 2.44.1 (Mozilla/5.0 AppleWebKit/605.1.15)",
      `SavedVariables file: ${CORE.watchedPath}`,
      "watching: yes",
      "key id: brk_0123…",
      "secret kept by: the desktop keyring",
      "last upload: 2 of 2 new scan(s) accepted (manual) (at 2027-01-15T12:00:00.000Z)",
      "last price-table refresh: none in this session",
      "clock offset: -3 s",
      "proxy: none",
    ]) {
      expect(text).toContain(expected);
    }
  });

  it("keeps the newest 20 log lines, newest first", () => {
    const lines = Array.from({ length: 30 }, (_, i) => `12:00:${String(59 - i).padStart(2, "0")} line ${30 - i}`);
    const text = diagnosticsText(CORE, page({ logLines: lines }));
    const shown = text.split("\n").filter((line) => line.startsWith("  "));
    expect(shown).toHaveLength(20);
    expect(shown[0]).toBe("  12:00:59 line 30");
    expect(shown[19]).toBe("  12:00:40 line 11");
  });

  it.each([
    ["the key id in a log line", { logLines: [`key ${KEY_ID} (laptop) accepted; clock within 0s of the server`] }],
    ["another key id in a log line", { logLines: ["settings saved, key brk_zzzzzzzzzzzzzzzz"] }],
    ["an API key id", { logLines: ["That is an API key brkk_abcdefghijklmnop"] }],
    ["a key id in upper case", { keyId: "BRK_0123456789ABCDEF", logLines: ["key BRK_0123456789ABCDEF refused"] }],
    ["a key id in the last upload", { lastUpload: { text: `stopped: key ${KEY_ID} refused`, at: 0 } }],
  ])("never carries a whole key id: %s", (_name, change) => {
    const text = diagnosticsText(CORE, page(change));
    expect(text).not.toMatch(/brkk?_[A-Za-z0-9]{9,}/i);
    expect(text).not.toContain(KEY_ID);
  });

  it("never carries a secret typed into the form, wherever it turns up", () => {
    const text = diagnosticsText(
      { ...CORE, watchedPath: `~/${SECRET}/Brokerly.lua` },
      page({ typedSecret: ` ${SECRET} `, logLines: [`pasted ${SECRET} by mistake`] }),
    );
    expect(text).not.toContain(SECRET);
    expect(text).toContain("pasted [secret] by mistake");
  });

  it("says when nothing is set", () => {
    const text = diagnosticsText(
      { ...CORE, watchedPath: "", watching: false, secretKept: "no secret stored", clockOffset: 12 },
      page({ keyId: "", lastUpload: null }),
    );
    for (const expected of [
      "SavedVariables file: not set",
      "watching: no",
      "key id: none",
      "secret kept by: no secret stored",
      "last upload: none in this session",
      "clock offset: +12 s",
    ]) {
      expect(text).toContain(expected);
    }
  });
});

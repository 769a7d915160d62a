// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { Failure } from "../support/fake-core";
import { openPage, settle, view } from "./setup";

const FACTS = {
  version: "0.2.27",
  os: "Linux",
  webEngine: "WebKitGTK 2.44.1",
  watchedPath: "~/wow/_retail_/WTF/Account/ME/SavedVariables/Brokerly.lua",
  watching: true,
  clockOffset: 0,
  secretKept: "the key file",
};

describe("Copy diagnostics", () => {
  it("puts the text on the clipboard through the core, without the typed secret or the whole key id", async () => {
    const page = openPage();
    page.state.settings = view({ keyId: "brk_0123456789abcdef", hasSecret: true });
    page.core
      .answer("get_diagnostics", FACTS)
      .answer("proxy_in_use", "http://proxy.example:3128")
      .answer("copy_to_clipboard", null);
    page.screen.appendLog("key brk_0123456789abcdef accepted", "ok");
    page.type("secret", "typed-secret-value-123");
    await page.click("copyDiagnostics");
    await settle();

    const [{ text }] = page.core.callsOf("copy_to_clipboard") as { text: string }[];
    expect(text).toContain("SavedVariables file: ~/wow/_retail_/WTF/Account/ME/SavedVariables/Brokerly.lua");
    expect(text).toMatch(/^ {2}.+ key brk_0123… accepted$/m);
    expect(text).toContain("proxy: http://proxy.example:3128");
    expect(text).not.toContain("typed-secret-value-123");
    expect(text).not.toContain("brk_0123456789abcdef");
    expect(page.byId("diagnosticsOutcome").textContent).toBe("Copied");
  });

  it("says why when the clipboard cannot be had", async () => {
    const page = openPage();
    page.core
      .answer("get_diagnostics", FACTS)
      .answer("proxy_in_use", "none")
      .answer("copy_to_clipboard", new Failure("the desktop has no clipboard"));
    await page.click("copyDiagnostics");
    await settle();
    expect(page.byId("diagnosticsOutcome").textContent).toBe(
      "could not copy the diagnostics: the desktop has no clipboard",
    );
    expect(page.logTexts()[0]).toBe("could not copy the diagnostics: the desktop has no clipboard");
  });
});

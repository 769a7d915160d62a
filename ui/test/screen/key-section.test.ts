// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { KEY, openPage, view, type Page } from "./setup";

const folded = (page: Page): boolean => !page.byId("keySummary").hidden;
const primaries = (page: Page): string[] => [...page.root.querySelectorAll("button.primary")].map((b) => b.id);
const unfoldedParts = (page: Page): boolean[] =>
  [page.byId("connect").parentElement, page.byId("manualKey")].map((part) => part?.hidden === false);

describe("the key section", () => {
  it.each([
    ["a first start", view({ keyId: "", hasSecret: false, savedVariablesPath: "" }), false, ["connect"]],
    ["a key id without its secret", view({ hasSecret: false }), false, ["connect"]],
    ["a key id breaking the rule", view({ keyId: "brk_SHORT" }), false, ["connect"]],
    ["a stored key without a file yet", view({ savedVariablesPath: "" }), true, ["save"]],
    ["a complete setup", view(), true, ["save"]],
  ])("after %s: folded %s, primary %j", (_name, settings, isFolded, primary) => {
    const page = openPage(settings);
    expect(folded(page)).toBe(isFolded);
    expect(unfoldedParts(page)).toEqual([!isFolded, !isFolded]);
    expect(primaries(page)).toEqual(primary);
    // Folded or not, the key fields stay in the document.
    expect(page.byId("keyId")).toBeDefined();
    expect(page.byId("secret")).toBeDefined();
  });

  it("folds to one line naming the stored key, and Connect again opens it with Connect as the primary button", async () => {
    const page = openPage();
    expect(page.byId("keySummary").textContent).toBe(`Connected as ${KEY} · Connect again`);
    await page.click("connectAgain");
    expect(folded(page)).toBe(false);
    expect(unfoldedParts(page)).toEqual([true, true]);
    expect(primaries(page)).toEqual(["connect"]);
    expect(document.activeElement).toBe(page.byId("connect"));
  });

  it("folds once pairing has stored a key, whatever fills the form", async () => {
    const page = openPage(view({ keyId: "", hasSecret: false }));
    page.core.answer("save_settings", view());
    page.screen.showStoredKey(KEY);
    expect(folded(page)).toBe(false);
    await page.screen.saveFormSettings();
    expect(folded(page)).toBe(true);
    expect(primaries(page)).toEqual(["save"]);
  });

  it("opens when the stored key is refused, by a key test or an upload", async () => {
    const page = openPage();
    page.actions.invokeSigned.mockResolvedValue({
      status: 401,
      body: '{"error":"unknown key"}',
      sentTs: 0,
      clockOffset: 0,
    });
    await page.click("testKey");
    expect(folded(page)).toBe(false);
    expect(primaries(page)).toEqual(["connect"]);

    const again = openPage();
    again.screen.unfoldKey();
    expect(folded(again)).toBe(false);
  });

  it("gives focus inside the section to Connect again when it folds", async () => {
    const page = openPage(view({ hasSecret: false }));
    page.byId("secret").focus();
    page.core.answer("save_settings", view());
    await page.screen.saveFormSettings();
    expect(document.activeElement).toBe(page.byId("connectAgain"));
  });
});

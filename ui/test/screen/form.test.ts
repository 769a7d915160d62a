// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { KEYRING_WAIT } from "../../src/screen/form";
import { Failure } from "../support/fake-core";
import { KEY, openPage, PATH, view } from "./setup";

const API_KEY_MESSAGE =
  "That is an API key (brkk_...), which is for the developer API. Sync needs an upload key: on brokerly.app/account, " +
  "use the Upload keys card, press Create key, and paste the key id (brk_ and 16 letters and digits) and its secret here.";

describe("saving the form", () => {
  it("fills the form from the settings and saves it back as a trimmed record", async () => {
    const page = openPage(
      view({ apiUrl: "https://api.example.test", game: "classic-era", region: "kr", autoUpload: false }),
    );
    expect(page.byId<HTMLInputElement>("keyId").value).toBe(KEY);
    expect(page.byId<HTMLInputElement>("secret").placeholder).toBe("(stored; leave blank to keep)");
    expect(page.byId<HTMLInputElement>("path").value).toBe(PATH);
    expect(page.byId<HTMLSelectElement>("game").value).toBe("classic-era");
    expect(page.byId<HTMLSelectElement>("region").value).toBe("kr");
    expect(page.byId<HTMLInputElement>("auto").checked).toBe(false);

    page.type("keyId", `  ${KEY}\t`);
    page.type("secret", "  s3cret  ");
    page.type("path", ` ${PATH} `);
    page.byId<HTMLSelectElement>("game").value = "forever";
    page.byId<HTMLInputElement>("auto").checked = true;
    expect(await page.screen.saveFormSettings()).toBe(true);

    expect(page.core.callsOf("save_settings")).toEqual([
      {
        settings: {
          apiUrl: "https://api.example.test",
          keyId: KEY,
          secret: "s3cret",
          savedVariablesPath: PATH,
          game: "forever",
          region: "kr",
          autoUpload: true,
        },
      },
    ]);
    // The core's answer becomes the page's settings and is shown: the secret field empties.
    expect(page.state.settings).toEqual({ ...view({ apiUrl: "https://api.example.test", region: "kr" }) });
    expect(page.byId<HTMLInputElement>("secret").value).toBe("");
    expect(page.logTexts()).toEqual(["settings saved"]);
    expect(page.logClasses()).toEqual(["none"]);
  });

  it.each([
    ["a trimmed brk_ id", `  ${KEY}  `, "s", PATH, null],
    [
      "upper-case letters",
      "brk_0123456789ABCDEF",
      "s",
      PATH,
      "The key id was not saved. " +
        'The key id should be brk_ followed by 16 lowercase letters and digits; "brk_0123456789ABCDEF" is not. ' +
        "Copy it from the Upload keys card on brokerly.app/account.",
    ],
    ["an API key", "BRKK_0123456789abcdef", "s", PATH, `The key id was not saved. ${API_KEY_MESSAGE}`],
    ["no key id", "   ", "s", PATH, "Enter the upload key id (brk_ and 16 letters and digits), then save."],
    [
      "no secret",
      KEY,
      "",
      PATH,
      "Enter the secret shown when the upload key was created, then save. If it was not kept, create a new key.",
    ],
    ["no path", KEY, "s", "  ", "Choose the SavedVariables file (Brokerly.lua) with Detect or Browse, then save."],
  ])("Save and start with %s", async (_name, keyId, secret, path, problem) => {
    const page = openPage(view({ keyId: "", hasSecret: false, savedVariablesPath: "" }));
    page.type("keyId", keyId);
    page.type("secret", secret);
    page.type("path", path);
    await page.click("save");
    if (problem === null) {
      expect(page.logTexts()).toEqual(["settings saved"]);
      expect(page.actions.startWatching).toHaveBeenCalledTimes(1);
      expect(page.byId("status").textContent).toBe("Not configured.");
    } else {
      expect(page.logTexts()).toEqual([`settings saved, but: ${problem}`]);
      expect(page.logClasses()).toEqual(["err"]);
      expect(page.byId("status").querySelector(".err")?.textContent).toBe(problem);
      expect(page.actions.startWatching).not.toHaveBeenCalled();
    }
  });

  it.each([
    {
      name: "a malformed key id keeps the stored key and its secret",
      field: "keyId",
      typed: "brk_0123456789ABCDE",
      saved: { keyId: KEY, secret: "" },
      problem:
        `The key id was not saved, so the stored key ${KEY} stays. The key id should be brk_ followed by 16 lowercase ` +
        'letters and digits; "brk_0123456789ABCDE" is not. Copy it from the Upload keys card on brokerly.app/account.',
    },
    {
      name: "a path of the wrong shape keeps the stored path",
      field: "path",
      typed: "C:\\Games\\World of Warcraft\\Brokerly.lua",
      saved: { savedVariablesPath: PATH },
      problem:
        "The file was not saved, so the stored one stays. It must be a Brokerly.lua in " +
        "WTF/Account/<account>/SavedVariables/: use Detect or Browse.",
    },
  ])("$name; the other fields are saved", async ({ field, typed, saved, problem }) => {
    const page = openPage();
    page.type(field, typed);
    page.byId<HTMLSelectElement>("region").value = "us";
    page.type("secret", "typed-secret");
    await page.click("save");
    expect(page.core.callsOf("save_settings")[0].settings).toMatchObject({ ...saved, region: "us" });
    expect(page.state.settings).toEqual(view({ region: "us" }));
    expect(page.logTexts()).toEqual(expect.arrayContaining([`settings saved, but: ${problem}`]));
    expect(page.byId("status").querySelector(".problem")?.textContent).toBe(problem);
    // What was typed stays in the field, in sight, so the typo can be mended.
    expect(page.byId<HTMLInputElement>(field).value).toBe(typed);
    expect(page.byId("keySummary").hidden).toBe(field === "keyId");
  });

  it("reports a refused save and keeps what was typed", async () => {
    const page = openPage();
    page.core.answer("save_settings", new Failure("apiUrl must start with https://"));
    page.type("path", "D:\\elsewhere\\Brokerly.lua");
    expect(await page.screen.saveFormSettings()).toBe(false);
    expect(page.logTexts()).toEqual(["could not save settings: apiUrl must start with https://"]);
    expect(page.logClasses()).toEqual(["err"]);
    expect(page.byId<HTMLInputElement>("path").value).toBe("D:\\elsewhere\\Brokerly.lua");
    expect(page.state.settings).toEqual(view());
  });

  it("keeps a game or region the lists do not offer", async () => {
    const page = openPage(view({ game: "retail", region: "<b>oc</b>" }));
    expect(page.byId<HTMLSelectElement>("game").value).toBe("retail");
    expect(page.byId<HTMLSelectElement>("region").selectedOptions[0].textContent).toBe("<b>oc</b>");
    await page.screen.saveFormSettings();
    expect(page.core.callsOf("save_settings")[0].settings).toMatchObject({ game: "retail", region: "<b>oc</b>" });
    page.screen.fillForm(view());
    expect([...page.byId<HTMLSelectElement>("game").options].map((o) => o.value)).toEqual(["forever", "classic-era"]);
  });

  it("Enter in a text field presses Save and start", async () => {
    const page = openPage();
    const enter = () => new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
    const event = enter();
    page.byId("path").dispatchEvent(event);
    page.byId("keyId").dispatchEvent(enter());
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(event.defaultPrevented).toBe(true);
    // The second Enter came while the first save ran.
    expect(page.core.callsOf("save_settings")).toHaveLength(1);
    expect(page.actions.startWatching).toHaveBeenCalledTimes(1);
  });
});

describe("a save that waits for the desktop keyring", () => {
  afterEach(() => vi.useRealTimers());

  /** A page whose save answers after `ms`, with what beside the buttons said just before and after. */
  async function saveTaking(ms: number, failing = false) {
    vi.useFakeTimers();
    const page = openPage();
    page.core.answer("save_settings", async () => {
      await new Promise((resolve) => setTimeout(resolve, ms));
      return failing ? new Failure("the key file could not be set up: disk full") : view();
    });
    const saved = page.screen.saveFormSettings();
    await vi.advanceTimersByTimeAsync(ms - 1);
    const during = page.byId("formOutcome").textContent;
    await vi.advanceTimersByTimeAsync(1);
    return { result: await saved, during, after: page.byId("formOutcome").textContent, page };
  }

  it("says nothing when the keyring answers within a moment", async () => {
    expect(await saveTaking(399)).toMatchObject({ result: true, during: "", after: "" });
  });

  it.each([
    ["a save that goes through", false, true],
    ["a save that fails", true, false],
  ])("asks to unlock the keyring while it waits, and ends the notice with %s", async (_name, failing, result) => {
    const { during, after, ...rest } = await saveTaking(20_000, failing);
    expect(rest.result).toBe(result);
    expect(during).toBe(KEYRING_WAIT);
    expect(after).toBe("");
  });
});

describe("the secret's placeholder", () => {
  it.each([
    ["stored secret, same id", true, KEY, "(stored; leave blank to keep)"],
    ["stored secret, same id with blanks", true, ` ${KEY} `, "(stored; leave blank to keep)"],
    ["stored secret, other id", true, "brk_ffffffffffffffff", "(required for a different key id)"],
    ["stored secret, emptied id", true, "", "(required for a different key id)"],
    ["no stored secret", false, "brk_ffffffffffffffff", ""],
  ])("%s", (_name, hasSecret, typed, placeholder) => {
    const page = openPage(view({ hasSecret }));
    page.type("keyId", typed);
    expect(page.byId<HTMLInputElement>("secret").placeholder).toBe(placeholder);
  });

  it("comes back when the stored id is typed again", () => {
    const page = openPage();
    page.type("keyId", "brk_ffffffffffffffff");
    page.type("keyId", KEY);
    expect(page.byId<HTMLInputElement>("secret").placeholder).toBe("(stored; leave blank to keep)");
  });

  it("shows a key stored by pairing", () => {
    const page = openPage(view({ keyId: "", hasSecret: false }));
    page.type("secret", "typed");
    page.screen.showStoredKey("brk_aaaaaaaaaaaaaaaa");
    expect(page.byId<HTMLInputElement>("keyId").value).toBe("brk_aaaaaaaaaaaaaaaa");
    expect(page.byId<HTMLInputElement>("secret").value).toBe("");
    expect(page.byId<HTMLInputElement>("secret").placeholder).toBe("(stored; leave blank to keep)");
  });
});

describe("the path field", () => {
  it("has the whole path in its tooltip, filled, detected or typed", async () => {
    const page = openPage();
    const path = page.byId<HTMLInputElement>("path");
    expect(path.title).toBe(view().savedVariablesPath);
    page.core.answer("detect_saved_variables", ["/g/WTF/Account/ME/SavedVariables/Brokerly.lua"]);
    await page.click("detect");
    expect(path.title).toBe("/g/WTF/Account/ME/SavedVariables/Brokerly.lua");
    page.type("path", "");
    expect(path.hasAttribute("title")).toBe(false);
  });
});

// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { errText, markup } from "../../src/logic/markup";
import { Failure } from "../support/fake-core";
import { openPage, settle, view } from "./setup";

describe("Detect", () => {
  it.each([
    ["no candidate", [], ["no Brokerly.lua found under the usual World of Warcraft folders; use Browse"], "err", ""],
    ["one candidate", ["/g/a/Brokerly.lua"], ["found /g/a/Brokerly.lua"], "none", "/g/a/Brokerly.lua"],
    [
      "three candidates",
      ["/g/new/Brokerly.lua", "/g/b/Brokerly.lua", "/g/c/Brokerly.lua"],
      ["found 3 candidates, using the first: /g/new/Brokerly.lua"],
      "none",
      "/g/new/Brokerly.lua",
    ],
  ])("%s", async (_name, paths, log, cls, field) => {
    const page = openPage(view({ savedVariablesPath: "" }));
    page.core.answer("detect_saved_variables", paths);
    await page.click("detect");
    expect(page.logTexts()).toEqual(log);
    expect(page.logClasses()).toEqual([cls]);
    expect(page.byId<HTMLInputElement>("path").value).toBe(field);
    expect(page.core.callsOf("save_settings")).toEqual([]);
  });

  it("leaves the path as it was when the command fails", async () => {
    const page = openPage();
    page.core.answer("detect_saved_variables", new Failure("Permission denied (os error 13)"));
    await page.click("detect");
    expect(page.byId<HTMLInputElement>("path").value).toBe(view().savedVariablesPath);
    expect(page.logTexts()).toEqual(["could not look for Brokerly.lua: Permission denied (os error 13)"]);
  });
});

describe("Browse", () => {
  it.each([
    ["a chosen file", "/home/me/Brokerly.lua", "/home/me/Brokerly.lua", []],
    ["cancel", null, view().savedVariablesPath, []],
    [
      "a failing dialog",
      new Failure("no display"),
      view().savedVariablesPath,
      ["could not open the file dialog: no display"],
    ],
  ])("%s", async (_name, result, field, log) => {
    const page = openPage();
    page.core.dialogResult = result;
    await page.click("browse");
    expect(page.core.calls).toEqual([{ name: "openFileDialog", args: { nearPath: view().savedVariablesPath } }]);
    expect(page.byId<HTMLInputElement>("path").value).toBe(field);
    expect(page.logTexts()).toEqual(log);
  });
});

describe("buttons that save first", () => {
  it.each([
    ["save", (p: ReturnType<typeof openPage>) => p.actions.startWatching, []],
    ["uploadNow", (p: ReturnType<typeof openPage>) => p.actions.runUploadCycle, ["manual"]],
    ["refreshTables", (p: ReturnType<typeof openPage>) => p.actions.refreshTables, ["manual"]],
  ])("%s runs its flow after a save, and not after a refused one", async (id, flow, args) => {
    const page = openPage();
    await page.click(id);
    expect(page.core.names()).toEqual(["save_settings"]);
    expect(flow(page)).toHaveBeenCalledWith(...args);

    const refused = openPage();
    refused.core.answer("save_settings", new Failure("disk full"));
    await refused.click(id);
    expect(flow(refused)).not.toHaveBeenCalled();
    expect(refused.logTexts()).toEqual(["could not save settings: disk full"]);
  });

  it.each(["save", "uploadNow", "testKey", "refreshTables", "detect"])(
    "%s is marked busy while its command runs, keeping its label and the keyboard focus",
    async (id) => {
      const page = openPage();
      let release = (): void => {};
      const held = new Promise<void>((resolve) => (release = resolve));
      page.core.answer("save_settings", async () => {
        await held;
        return view();
      });
      page.core.answer("detect_saved_variables", async () => {
        await held;
        return [];
      });
      const button = page.byId<HTMLButtonElement>(id);
      const label = button.textContent;
      button.focus();
      button.click();
      button.click();
      await settle();
      expect(button.getAttribute("aria-disabled")).toBe("true");
      expect(button.textContent).toBe(label);
      expect(document.activeElement).toBe(button);
      release();
      await settle();
      expect(button.hasAttribute("aria-disabled")).toBe(false);
      expect(document.activeElement).toBe(button);
      expect(page.core.calls).toHaveLength(1);
    },
  );

  it("starts watching once a saved setup becomes complete, whichever button saved it", async () => {
    const page = openPage(view({ hasSecret: false }));
    await page.click("save");
    expect(page.actions.startWatching).not.toHaveBeenCalled();

    page.type("secret", "s3cret");
    await page.click("testKey");
    expect(page.actions.startWatching).toHaveBeenCalledTimes(1);

    // Already watching that file: a further save does not start it again.
    page.state.watchedPath = page.state.settings.savedVariablesPath;
    await page.click("testKey");
    expect(page.actions.startWatching).toHaveBeenCalledTimes(1);
  });

  it("Save and start shows a watch failure in the log and the status", async () => {
    const page = openPage();
    page.actions.startWatching.mockRejectedValue("No such file or directory (os error 2)");
    await page.click("save");
    expect(page.logTexts()).toEqual([
      "could not watch the file: No such file or directory (os error 2)",
      "settings saved",
    ]);
    expect(page.logClasses()[0]).toBe("err");
    expect(page.byId("status").querySelector(".err")?.textContent).toBe("No such file or directory (os error 2)");
  });

  it("a flow that fails outright is logged and frees its button", async () => {
    const page = openPage();
    page.actions.runUploadCycle.mockRejectedValue(new Error("upload cycle is not built yet"));
    await page.click("uploadNow");
    expect(page.logTexts()[0]).toBe("error: upload cycle is not built yet");
    expect(page.byId("uploadNow").hasAttribute("aria-disabled")).toBe(false);
  });
});

describe("Connect", () => {
  it("starts the connect flow once and leaves the button to it", async () => {
    const page = openPage();
    const connect = page.byId<HTMLButtonElement>("connect");
    connect.click();
    connect.click();
    await settle();
    expect(page.actions.connect).toHaveBeenCalledTimes(1);
    expect(connect.getAttribute("aria-disabled")).toBe("true");
    page.screen.setConnectEnabled(true);
    expect(connect.hasAttribute("aria-disabled")).toBe(false);
  });

  it("shows a flow that fails outright in its status line and enables the button", async () => {
    const page = openPage();
    page.actions.connect.mockRejectedValue("connect flow is not built yet");
    await page.click("connect");
    const line = page.byId("connectStatus");
    expect(line.hidden).toBe(false);
    expect(line.querySelector(".err")?.textContent).toBe("connect flow is not built yet");
    expect(page.byId("connect").hasAttribute("aria-disabled")).toBe(false);
  });

  it("shows the flow's status line with escaped values", () => {
    const page = openPage();
    page.screen.setConnectStatus(markup`Approve this code: <b class="code">${"AB<CD>"}</b>`);
    const line = page.byId("connectStatus");
    expect(line.hidden).toBe(false);
    expect(line.querySelector(".code")?.textContent).toBe("AB<CD>");
    page.screen.setTableStatus(errText("<img src=x onerror=alert(1)>"));
    expect(page.byId("tableStatus").querySelector("img")).toBeNull();
    expect(page.byId("tableStatus").textContent).toBe("<img src=x onerror=alert(1)>");
  });

  it("puts a path into the field without saving it", () => {
    const page = openPage();
    page.screen.setPathField("/games/_forever_/Brokerly.lua");
    expect(page.byId<HTMLInputElement>("path").value).toBe("/games/_forever_/Brokerly.lua");
    expect(page.core.calls).toEqual([]);
  });
});

describe("the outcome beside each button", () => {
  type Setup = (page: ReturnType<typeof openPage>) => void;
  const none: Setup = () => {};
  it.each<[string, string, Setup, string, string]>([
    [
      "detect",
      "pathOutcome",
      (p) => p.core.answer("detect_saved_variables", []),
      "no Brokerly.lua found under the usual World of Warcraft folders; use Browse",
      "outcome err",
    ],
    [
      "detect",
      "pathOutcome",
      (p) => p.core.answer("detect_saved_variables", ["/g/a/Brokerly.lua"]),
      "found /g/a/Brokerly.lua",
      "outcome",
    ],
    ["save", "formOutcome", none, "settings saved", "outcome"],
    [
      "save",
      "formOutcome",
      (p) => p.actions.startWatching.mockRejectedValue("No such file or directory (os error 2)"),
      "could not watch the file: No such file or directory (os error 2)",
      "outcome err",
    ],
    [
      "refreshTables",
      "tablesOutcome",
      (p) =>
        p.actions.refreshTables.mockImplementation(async () => {
          p.screen.appendLog("watchlist: 3 item(s) in step with your account");
          p.screen.appendLog("price tables updated: 2 prices, 1 market(s)", "ok");
        }),
      "price tables updated: 2 prices, 1 market(s)",
      "outcome ok",
    ],
    [
      "refreshTables",
      "tablesOutcome",
      (p) =>
        p.actions.refreshTables.mockImplementation(async () => {
          p.screen.appendLog("price tables: Couldn't connect to server", "err");
        }),
      "price tables: Couldn't connect to server",
      "outcome err",
    ],
  ])("%s shows what it came to in %s", async (button, outcome, setup, shown, className) => {
    const page = openPage(view({ hasSecret: true }));
    setup(page);
    await page.click(button);
    expect(page.byId(outcome).textContent).toBe(shown);
    expect(page.byId(outcome).className).toBe(className);
    // The log line stays where it was written.
    expect(page.logTexts()).toContain(shown);
  });

  it("drops the form buttons' outcome when Connect saves the form", async () => {
    const page = openPage(view({ keyId: "" }));
    await page.click("save");
    expect(page.byId("formOutcome").textContent).not.toBe("");
    await page.screen.saveFormSettings();
    expect(page.byId("formOutcome").textContent).toBe("");
  });

  it("clears the last outcome when the button is pressed again", async () => {
    const page = openPage();
    page.core.answer("detect_saved_variables", []);
    await page.click("detect");
    page.core.answer("detect_saved_variables", async () => new Promise(() => {}));
    page.byId("detect").click();
    await settle();
    expect(page.byId("pathOutcome").textContent).toBe("");
  });
});

// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { errText, join, markup, text } from "../../src/logic/markup";
import { openPage } from "./setup";

const HOSTILE = ["<img src=x onerror=alert(1)>", 'Quel\'Thalas & "Co"'];

describe("the log pane", () => {
  it("keeps the newest 100 lines, newest first", () => {
    const page = openPage();
    for (let i = 1; i <= 150; i += 1) page.screen.appendLog(`line ${i}`, i % 2 === 0 ? "ok" : null);
    const texts = page.logTexts();
    expect(texts).toHaveLength(100);
    expect(texts[0]).toBe("line 150");
    expect(texts[99]).toBe("line 51");
    expect(page.logClasses().slice(0, 2)).toEqual(["ok", "none"]);
  });

  it("shows the time of day beside each line and its class", () => {
    const page = openPage();
    page.screen.appendLog("uploaded", "ok");
    page.screen.appendLog("refused", "err");
    const lines = [...page.byId("log").children];
    expect(lines.map((l) => l.className)).toEqual(["err", "ok"]);
    expect(lines[0].querySelector(".time")?.textContent).toMatch(/^\d{2}:\d{2}:\d{2}$/);
  });

  it("sits in the closed Details disclosure and is written while it is closed", () => {
    const page = openPage();
    const details = page.byId<HTMLDetailsElement>("logDetails");
    expect(details.open).toBe(false);
    expect(details.querySelector("summary")?.textContent).toBe("Details");
    expect(details.contains(page.byId("log"))).toBe(true);
    page.screen.appendLog("settings saved");
    expect(page.logTexts()).toEqual(["settings saved"]);
  });

  it.each(HOSTILE)("shows %s literally", (value) => {
    const page = openPage();
    page.screen.appendLog(`uploaded ${value} Alliance`, "ok");
    expect(page.logTexts()).toEqual([`uploaded ${value} Alliance`]);
    expect(page.byId("log").querySelector("img")).toBeNull();
  });

  it.each([
    ["a line at the limit", "e".repeat(1000), "e".repeat(1000)],
    ["a long service error", "e".repeat(5000), "e".repeat(1000) + "…"],
    ["astral characters past the limit", "😀".repeat(1001), "😀".repeat(1000) + "…"],
    ["astral characters within the limit", "😀".repeat(900), "😀".repeat(900)],
  ])("cuts %s to 1000 characters", (_name, line, shown) => {
    const page = openPage();
    page.screen.appendLog(line, "err");
    expect(page.logTexts()).toEqual([shown]);
  });
});

describe("the status area", () => {
  it.each(HOSTILE)("shows a realm called %s literally in the status and the problem box", (realm) => {
    const page = openPage();
    page.screen.setStatus(markup`Watching <b>${realm}</b>`);
    page.screen.setProblem(markup`Scan of ${realm} Horde refused. ${errText(realm)}`);
    const status = page.byId("status");
    expect(status.querySelector("img")).toBeNull();
    expect(status.querySelector(".problem")?.textContent).toBe(`Scan of ${realm} Horde refused. ${realm}`);
    expect(status.querySelector("b")?.textContent).toBe(realm);
  });

  it("keeps the problem box above the status content until it is cleared", () => {
    const page = openPage();
    const status = page.byId("status");
    page.screen.clearProblem();
    expect(status.textContent).toBe("Not configured.");
    page.screen.setProblem(text("Upload refused."));
    expect([...status.children].map((c) => c.className)).toEqual(["problem", "status-content"]);
    expect(status.textContent).toBe("Upload refused.Not configured.");
    page.screen.setStatus(join(text("Watching "), markup`<b>${"/g/Brokerly.lua"}</b>`));
    expect(status.querySelector(".problem")?.textContent).toBe("Upload refused.");
    expect(status.querySelector(".status-content")?.textContent).toBe("Watching /g/Brokerly.lua");
    page.screen.setProblem(text("Upload failed."));
    expect(status.querySelectorAll(".problem")).toHaveLength(1);
    page.screen.clearProblem();
    expect(status.querySelector(".problem")).toBeNull();
    expect(status.textContent).toBe("Watching /g/Brokerly.lua");
  });
});

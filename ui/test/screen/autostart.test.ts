// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { Failure } from "../support/fake-core";
import { openPage, settle, view } from "./setup";

describe("Start with the desktop session", () => {
  it("sits below the automatic-upload box and shows the entry's presence once the core answers", async () => {
    const page = openPage(view(), true);
    const box = page.byId<HTMLInputElement>("autostart");
    expect(box.disabled).toBe(true);
    await settle();
    expect(box.checked).toBe(true);
    expect(box.disabled).toBe(false);
    expect(page.byId("autostart").closest(".check")?.previousElementSibling?.querySelector("#auto")).not.toBeNull();
    expect(page.byId("autostart").nextElementSibling?.textContent).toBe("Start with the desktop session");
  });

  it("stays off and says why on hover when the entry cannot be read", async () => {
    const page = openPage(view(), new Failure("cannot read /home/me/.config/autostart"));
    await settle();
    const box = page.byId<HTMLInputElement>("autostart");
    expect([box.checked, box.disabled]).toEqual([false, true]);
    expect(box.title).toBe("could not read the desktop session start: cannot read /home/me/.config/autostart");
    expect(page.logTexts()).toEqual([]);
  });

  it.each([
    ["turned on", false, true, true, ["starts with the desktop session"], "ok"],
    ["turned off", true, false, false, ["no longer starts with the desktop session"], "ok"],
  ])("%s at once, without saving the form", async (_name, before, wanted, answer, log, cls) => {
    const page = openPage(view(), before);
    await settle();
    page.core.answer("set_autostart", answer);
    await page.click("autostart");
    expect(page.core.callsOf("set_autostart")).toEqual([{ enabled: wanted }]);
    expect(page.core.callsOf("save_settings")).toEqual([]);
    expect(page.byId<HTMLInputElement>("autostart").checked).toBe(answer);
    expect(page.logTexts()).toEqual(log);
    expect(page.logClasses()).toEqual([cls]);
  });

  it("goes back to what it was when the change fails", async () => {
    const page = openPage(view(), false);
    await settle();
    page.core.answer("set_autostart", new Failure("cannot write /home/me/.config/autostart/com.brokerly.sync.desktop"));
    await page.click("autostart");
    const box = page.byId<HTMLInputElement>("autostart");
    expect([box.checked, box.disabled]).toEqual([false, false]);
    expect(page.logTexts()).toEqual([
      "could not change the desktop session start: cannot write /home/me/.config/autostart/com.brokerly.sync.desktop",
    ]);
  });
});

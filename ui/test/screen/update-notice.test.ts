// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { programWith } from "../../src/logic/program";
import { Failure } from "../support/fake-core";
import { openPage, settle, type Page } from "./setup";

const DAY = 24 * 60 * 60 * 1000;

function update(latest: string, extra: Record<string, unknown> = {}) {
  return {
    current: "0.2.27",
    latest,
    newer: latest !== "0.2.27",
    downloadUrl: `https://brokerly.app/download/sync-${latest}.msi`,
    page: `https://brokerly.app/releases/${latest}`,
    released: "2026-12-01",
    ...extra,
  };
}

async function start(page: Page): Promise<void> {
  page.screen.startUpdateChecks();
  await settle();
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
});

describe("the update notice", () => {
  it("shows a newer version and checks again every 24 hours", async () => {
    const page = openPage();
    page.core.answer("check_for_update", update("0.2.28"));
    await start(page);
    const notice = page.byId("update");
    expect(notice.hidden).toBe(false);
    expect(notice.querySelector("p")?.textContent).toBe(
      "Brokerly sync 0.2.28 is available (released 2026-12-01); you are on 0.2.27. Install it over this one; your " +
        "settings and key stay.",
    );
    expect(notice.querySelector("b")?.textContent).toBe("Brokerly sync 0.2.28");
    expect(page.byId("updateOpen").textContent).toBe("Download");
    expect(page.byId("updateLater").textContent).toBe("Later");
    expect(page.logTexts()).toEqual(["sync 0.2.28 is available; you are on 0.2.27"]);
    expect(page.logClasses()).toEqual(["none"]);

    await vi.advanceTimersByTimeAsync(DAY - 1);
    expect(page.core.callsOf("check_for_update")).toHaveLength(1);
    page.core.answer("check_for_update", update("0.2.27"));
    await vi.advanceTimersByTimeAsync(1);
    expect(page.core.callsOf("check_for_update")).toHaveLength(2);
    expect(notice.hidden).toBe(true);
    await vi.advanceTimersByTimeAsync(DAY);
    expect(page.core.callsOf("check_for_update")).toHaveLength(3);
  });

  it("leaves out the release date when there is none and shows versions literally", async () => {
    const page = openPage();
    page.core.answer("check_for_update", update("<i>1.0</i>", { released: "" }));
    await start(page);
    expect(page.byId("update").querySelector("i")).toBeNull();
    expect(page.byId("update").querySelector("p")?.textContent).toBe(
      "Brokerly sync <i>1.0</i> is available; you are on 0.2.27. Install it over this one; your settings and key stay.",
    );
  });

  it("after Later on 0.3.0 stays hidden until another version is the latest", async () => {
    const page = openPage();
    page.core.answer("check_for_update", update("0.3.0"));
    await start(page);
    await page.click("updateLater");
    const notice = page.byId("update");
    expect(notice.hidden).toBe(true);
    expect(page.memory.getItem("brk.updateDismissed")).toBe("0.3.0");

    await vi.advanceTimersByTimeAsync(DAY);
    expect(notice.hidden).toBe(true);
    expect(page.logTexts()).toHaveLength(1);

    page.core.answer("check_for_update", update("0.3.1"));
    await vi.advanceTimersByTimeAsync(DAY);
    expect(notice.hidden).toBe(false);
    expect(page.logTexts()[0]).toBe("sync 0.3.1 is available; you are on 0.2.27");
  });

  it("a version dismissed in an earlier run is not shown", async () => {
    const page = openPage();
    page.memory.setItem("brk.updateDismissed", "0.3.0");
    page.core.answer("check_for_update", update("0.3.0"));
    await start(page);
    expect(page.byId("update").hidden).toBe(true);
    expect(page.logTexts()).toEqual([]);
  });

  it("logs a failed check as skipped and changes nothing", async () => {
    const page = openPage();
    page.core.answer("check_for_update", new Failure("update document names a download outside brokerly.app"));
    await start(page);
    expect(page.byId("update").hidden).toBe(true);
    expect(page.logTexts()).toEqual(["update check skipped: update document names a download outside brokerly.app"]);
    expect(page.logClasses()).toEqual(["none"]);
  });

  it.each([
    ["its page", "https://brokerly.app/releases/0.2.28", "https://brokerly.app/releases/0.2.28"],
    ["the download page when it names none", "", "https://127.0.0.1:8443/download"],
  ])("Download opens %s", async (_name, pageUrl, opened) => {
    const page = openPage(
      undefined,
      undefined,
      programWith({ siteUrl: "https://127.0.0.1:8443", siteHost: "127.0.0.1" }),
    );
    page.core.answer("check_for_update", update("0.2.28", { page: pageUrl })).answer("open_site_url", null);
    await start(page);
    await page.click("updateOpen");
    expect(page.core.callsOf("open_site_url")).toEqual([{ url: opened }]);
    expect(page.byId("update").hidden).toBe(false);
  });

  it("tells where to download when the browser cannot be opened", async () => {
    const page = openPage();
    page.core.answer("check_for_update", update("0.2.28")).answer("open_site_url", new Failure("xdg-open not found"));
    await start(page);
    await page.click("updateOpen");
    expect(page.logTexts()[0]).toBe(
      "could not open the browser: xdg-open not found. Go to https://brokerly.app/download",
    );
    expect(page.logClasses()[0]).toBe("err");
    expect(page.byId("update").hidden).toBe(false);
  });

  it("a second start does not double the daily check", async () => {
    const page = openPage();
    page.core.answer("check_for_update", update("0.2.27"));
    await start(page);
    await start(page);
    await vi.advanceTimersByTimeAsync(DAY);
    expect(page.core.callsOf("check_for_update")).toHaveLength(3);
  });
});

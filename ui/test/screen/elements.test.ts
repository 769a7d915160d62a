// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { PRODUCTION_PROGRAM, programWith } from "../../src/logic/program";
import { openPage } from "./setup";

describe("the page's elements", () => {
  it("shows every element with its text, top to bottom", () => {
    const page = openPage();
    const text = (id: string) => page.byId(id).textContent;
    expect(page.root.querySelector("h1")?.textContent).toBe("Brokerly sync");
    expect(text("version")).toBe(`v${PRODUCTION_PROGRAM.version}`);
    expect(page.root.querySelector(".mark")).not.toBeNull();
    expect(page.byId("update").hidden).toBe(true);
    expect(text("connectBox")).toContain(
      "Press Connect, sign in on brokerly.app in the browser that opens, and approve the code shown here. " +
        "Sync gets its own upload key; nothing to copy.",
    );
    expect(text("connect")).toBe("Connect with brokerly.app");
    expect(page.byId("connectStatus").hidden).toBe(true);
    expect(page.byId<HTMLDetailsElement>("manualKey").open).toBe(false);
    expect(page.byId("manualKey").querySelector("summary")?.textContent).toBe("Enter a key by hand");
    expect(page.byId<HTMLInputElement>("keyId").placeholder).toBe("brk_xxxxxxxxxxxxxxxx");
    expect(page.byId<HTMLInputElement>("secret").type).toBe("password");
    expect(text("secretHint")).toBe(
      "From the Upload keys card on brokerly.app/account. The secret is stored on this machine only.",
    );
    expect(page.byId<HTMLInputElement>("path").placeholder).toBe(
      "…\\WTF\\Account\\ACCOUNT\\SavedVariables\\Brokerly.lua",
    );
    const options = (id: string) =>
      [...page.byId<HTMLSelectElement>(id).options].map((o) => `${o.value}=${o.textContent}`);
    expect(options("game")).toEqual(["forever=World of Warcraft: Forever", "classic-era=Classic Era"]);
    expect(options("region")).toEqual([
      "us=Americas (US)",
      "eu=Europe (EU)",
      "kr=Korea (KR)",
      "tw=Taiwan (TW)",
      "cn=China (CN)",
    ]);
    expect(page.root.textContent).toContain(
      "The game reports its own region with each scan, so this is only a fallback for a scan that does not say: " +
        "pick where you play. Forever has US, EU and CN markets from launch; the beta runs on US servers for " +
        "everyone, so beta scans always go to the US markets.",
    );
    expect(page.root.querySelector('label[for="auto"]')?.textContent).toBe(
      "Upload automatically when the file changes",
    );
    expect(page.byId<HTMLInputElement>("auto").type).toBe("checkbox");
    expect(text("save")).toBe("Save and start");
    expect(text("uploadNow")).toBe("Upload now");
    expect(text("testKey")).toBe("Test key");
    expect(page.byId("testKey").title).toBe("Sends a signed test request; nothing is uploaded");
    expect(text("tableHint")).toBe(
      "Downloaded from brokerly.app and written into the addon so tooltips and crafting margins stay current. " +
        "Refreshed every 30 minutes and after each upload; the game reads the new file at login or /reload.",
    );
    expect(text("refreshTables")).toBe("Update price tables now");
    expect(text("tableStatus")).toBe("Not refreshed yet.");
    expect(text("status")).toBe("Not configured.");
    expect(page.byId("log").children).toHaveLength(0);
    // The top line starts by asking for Connect, as the next step and no error.
    expect(text("overview")).toBe("Not connected yet: press Connect");
    expect(page.byId("overview").dataset.tone).toBe("neutral");
    expect(page.root.querySelector(".app-header")?.nextElementSibling?.id).toBe("overview");

    const headings = [...page.root.querySelectorAll("h2")].map((h) => h.textContent);
    expect(headings).toEqual(["Upload key", "Game client", "Price tables", "Status"]);
    const order = [...page.root.querySelectorAll("[id]")].map((e) => e.id);
    const expectedOrder = [
      "update",
      "connectBox",
      "connect",
      "connectStatus",
      "manualKey",
      "keyId",
      "secret",
      "secretHint",
      "path",
      "detect",
      "browse",
      "game",
      "region",
      "auto",
      "save",
      "uploadNow",
      "testKey",
      "tableHint",
      "refreshTables",
      "tableStatus",
      "status",
      "log",
    ];
    expect(order.filter((id) => expectedOrder.includes(id))).toEqual(expectedOrder);
  });

  it("names the host and version the program was built with", () => {
    const page = openPage(undefined, undefined, programWith({ siteHost: "127.0.0.1", version: "9.8.7" }));
    expect(page.byId("version").textContent).toBe("v9.8.7");
    expect(page.byId("connect").textContent).toBe("Connect with 127.0.0.1");
    for (const id of ["connectBox", "secretHint", "tableHint"]) {
      expect(page.byId(id).textContent).toContain("127.0.0.1");
      expect(page.byId(id).textContent).not.toContain("brokerly.app");
    }
  });

  it("shows a Wine prefix path as the example on Linux", () => {
    const page = openPage(undefined, undefined, programWith({ os: "linux" }));
    expect(page.byId<HTMLInputElement>("path").placeholder).toBe(
      "…/drive_c/…/WTF/Account/ACCOUNT/SavedVariables/Brokerly.lua",
    );
  });

  it("keeps to the content security policy and to keyboard and screen-reader use", () => {
    const page = openPage();
    const all = [...page.root.querySelectorAll("*")];
    expect(all.filter((e) => e.hasAttribute("style"))).toEqual([]);
    expect(all.flatMap((e) => [...e.attributes].filter((a) => a.name.startsWith("on")))).toEqual([]);
    expect(page.root.querySelectorAll("script")).toHaveLength(0);
    // Tab follows the markup's order, which is the visual order.
    expect(all.filter((e) => Number(e.getAttribute("tabindex")) > 0)).toEqual([]);
    for (const label of page.root.querySelectorAll("label")) {
      expect(document.getElementById(label.htmlFor), label.textContent ?? "").not.toBeNull();
    }
    for (const id of ["keyId", "secret", "path", "game", "region", "auto"]) {
      expect(page.root.querySelector(`label[for="${id}"]`), id).not.toBeNull();
    }
    for (const id of ["keyId", "secret"]) {
      expect(page.byId(id).getAttribute("autocomplete")).toBe("off");
      expect(page.byId(id).getAttribute("spellcheck")).toBe("false");
    }
    expect(page.byId("path").getAttribute("spellcheck")).toBe("false");
    for (const id of ["status", "connectStatus", "tableStatus"]) {
      expect(page.byId(id).getAttribute("aria-live")).toBe("polite");
    }
    for (const button of page.root.querySelectorAll("button")) expect(button.type).toBe("button");
  });
});

// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import type { UploadReply } from "../../src/logic/explain";
import { text } from "../../src/logic/markup";
import { Failure } from "../support/fake-core";
import { KEY, openPage, view } from "./setup";

function reply(status: number, body: string | object): UploadReply {
  return { status, body: typeof body === "string" ? body : JSON.stringify(body), sentTs: 1800000000, clockOffset: 0 };
}

describe("Test key", () => {
  it.each([
    [
      "no label, skew -3",
      { skewSeconds: -3 },
      `key ${KEY} accepted; clock within 3s of the server`,
      "Key accepted. Clock within 3s of the server.",
    ],
    [
      "a label",
      { skewSeconds: 12, label: "Desk <PC>" },
      `key ${KEY} (Desk <PC>) accepted; clock within 12s of the server`,
      "Key accepted (Desk <PC>). Clock within 12s of the server.",
    ],
    [
      "a JSON body that is not an object: []",
      "[]",
      `key ${KEY} accepted; clock within 0s of the server`,
      "Key accepted. Clock within 0s of the server.",
    ],
    [
      "a JSON body that is not an object: null",
      "null",
      `key ${KEY} accepted; clock within 0s of the server`,
      "Key accepted. Clock within 0s of the server.",
    ],
    [
      "a JSON body that is not an object: 5",
      "5",
      `key ${KEY} accepted; clock within 0s of the server`,
      "Key accepted. Clock within 0s of the server.",
    ],
    [
      "no skew, empty label",
      { label: "" },
      `key ${KEY} accepted; clock within 0s of the server`,
      "Key accepted. Clock within 0s of the server.",
    ],
  ])("accepted: %s", async (_name, body, log, okPart) => {
    const page = openPage();
    page.screen.setProblem(text("an earlier refusal"));
    page.actions.invokeSigned.mockResolvedValue(reply(200, body));
    await page.click("testKey");
    expect(page.actions.invokeSigned).toHaveBeenCalledWith("check_key");
    expect(page.logTexts()).toEqual([log, "settings saved"]);
    expect(page.logClasses()[0]).toBe("ok");
    const status = page.byId("status");
    expect(status.querySelector(".problem")).toBeNull();
    expect(status.querySelector(".ok")?.textContent).toBe(okPart);
    expect(status.querySelector(".answer")?.textContent).toBe(`${okPart} Uploads from this machine will be taken.`);
  });

  it("keeps the acceptance in sight while a cycle rewrites the status, until a problem or a save", async () => {
    const page = openPage();
    page.actions.invokeSigned.mockResolvedValue(reply(200, { skewSeconds: 1 }));
    await page.click("testKey");
    const status = page.byId("status");
    const answer = () => status.querySelector(".answer")?.textContent ?? null;
    const accepted = "Key accepted. Clock within 1s of the server. Uploads from this machine will be taken.";
    page.screen.setStatus(text("Watching /g/Brokerly.lua · last check 10:48 (startup)."));
    page.screen.clearProblem();
    expect(answer()).toBe(accepted);
    expect(status.querySelector(".status-content")?.textContent).toBe(
      "Watching /g/Brokerly.lua · last check 10:48 (startup).",
    );
    page.screen.setProblem(text("Upload refused."));
    expect(answer()).toBeNull();

    await page.click("testKey");
    expect(answer()).toBe(accepted);
    await page.click("save");
    expect(answer()).toBeNull();
  });

  it("explains a refusal in the problem box", async () => {
    const page = openPage();
    page.actions.invokeSigned.mockResolvedValue(reply(401, { error: "bad signature" }));
    await page.click("testKey");
    expect(page.logTexts()[0]).toBe("key test refused (HTTP 401): bad signature");
    expect(page.logClasses()[0]).toBe("err");
    expect(page.byId("status").querySelector(".problem")?.textContent).toBe(
      "Key test refused. The secret does not match this key id. Paste the key id and secret again from " +
        "brokerly.app/account, or create a new key there.",
    );
  });

  it.each([
    ["a failing command", () => Promise.reject("upload key is not configured"), "upload key is not configured"],
    ["a 200 that is not JSON", () => Promise.resolve(reply(200, "<html>")), "the answer is not JSON"],
  ])("reports %s", async (_name, outcome, failure) => {
    const page = openPage();
    page.actions.invokeSigned.mockImplementation(outcome);
    await page.click("testKey");
    expect(page.logTexts()[0]).toBe(`key test failed: ${failure}`);
    expect(page.byId("status").querySelector(".problem")?.textContent).toBe(
      `Key test failed: ${failure}. Check the internet connection and try again.`,
    );
  });

  it("stops at a key problem without sending anything", async () => {
    const page = openPage(view({ hasSecret: false }));
    await page.click("testKey");
    const message =
      "Enter the secret shown when the upload key was created, then save. If it was not kept, create a new key.";
    expect(page.logTexts()).toEqual([message, `settings saved, but: ${message}`]);
    expect(page.byId("status").querySelector(".err")?.textContent).toBe(message);
    expect(page.actions.invokeSigned).not.toHaveBeenCalled();
  });

  it("stops when the save is refused", async () => {
    const page = openPage();
    page.core.answer("save_settings", new Failure("settings folder is read-only"));
    await page.click("testKey");
    expect(page.actions.invokeSigned).not.toHaveBeenCalled();
    expect(page.logTexts()).toEqual(["could not save settings: settings folder is read-only"]);
  });
});

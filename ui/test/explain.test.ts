import { describe, expect, it } from "vitest";
import { clockNotice, explainRefusal, replyErrorText, type UploadReply } from "../src/logic/explain";
import { PRODUCTION_PROGRAM } from "../src/logic/program";

const SENT = 1800000000;

function reply(status: number, body: string | object): UploadReply {
  return { status, body: typeof body === "string" ? body : JSON.stringify(body), sentTs: SENT, clockOffset: 0 };
}

describe("replyErrorText", () => {
  it.each([
    ["error member", '{"error":"bad signature","serverTs":1}', "bad signature"],
    ["empty error member", '{"error":""}', ""],
    ["object without error", "{}", "{}"],
    ["error that is not text", '{"error":5}', '{"error":5}'],
    ["JSON that is not an object", '["error"]', '["error"]'],
    ["empty body", "", "no response body"],
    ["long plain text", "x".repeat(300), "x".repeat(120)],
  ])("%s", (_name, body, expected) => {
    expect(replyErrorText(body)).toBe(expected);
  });
});

const CLOCK_REMEDY =
  "Turn on automatic time (Windows: Settings, Time and language; macOS: System Settings, General, Date and Time), " +
  "then press Upload now.";
const ERA_MISMATCH_REMEDY = "Set Game in Brokerly sync to the game you scanned in; new scans will then upload.";

describe("explainRefusal", () => {
  it.each<[string, UploadReply, string]>([
    // 401: the clock row comes first.
    [
      "server clock 400 s ahead beats bad signature",
      reply(401, { error: "bad signature", serverTs: SENT + 400 }),
      `Your computer clock is 7 minutes behind. ${CLOCK_REMEDY}`,
    ],
    [
      "clock window without server time",
      reply(401, { error: "Timestamp outside CLOCK WINDOW" }),
      `Your computer clock is more than five minutes off. ${CLOCK_REMEDY}`,
    ],
    [
      "clock window with offset 0",
      reply(401, { error: "clock window", serverTs: SENT }),
      `Your computer clock is 0 minutes ahead. ${CLOCK_REMEDY}`,
    ],
    [
      "halves round up",
      reply(401, { error: "clock window", serverTs: SENT - 90 }),
      `Your computer clock is 2 minutes ahead. ${CLOCK_REMEDY}`,
    ],
    [
      "exactly one minute",
      reply(401, { error: "clock window", serverTs: SENT + 60 }),
      `Your computer clock is 1 minute behind. ${CLOCK_REMEDY}`,
    ],
    [
      "90 s is not a clock problem",
      reply(401, { error: "bad signature", serverTs: SENT + 90 }),
      `The secret does not match this key id. Paste the key id and secret again from ${PRODUCTION_PROGRAM.siteHost}/account, or create a new key there.`,
    ],
    [
      "revoked key",
      reply(401, { error: "Key Unknown or Revoked" }),
      `This key id is unknown or has been revoked. Create a new key on ${PRODUCTION_PROGRAM.siteHost}/account and paste it here.`,
    ],
    [
      "other 401",
      reply(401, ""),
      `The request could not be authenticated. Check the key id and secret against ${PRODUCTION_PROGRAM.siteHost}/account.`,
    ],
    // 400.
    [
      "Classic Era scan sent as Forever",
      reply(400, { error: "Scan from a CLASSIC ERA CLIENT but was Sent As forever" }),
      `This scan came from Classic Era, but the Game setting says Forever. ${ERA_MISMATCH_REMEDY}`,
    ],
    [
      "Forever scans sent as Classic Era",
      reply(400, { error: "scans from a forever client but were sent as classic-era" }),
      `This scan came from Forever, but the Game setting says Classic Era. ${ERA_MISMATCH_REMEDY}`,
    ],
    [
      "invalid realm",
      reply(400, { error: "Invalid realm name" }),
      "The realm name in this scan is not one the server accepts. Run a new scan; if it happens again, write in through the contact form with the realm name.",
    ],
    [
      "old scan",
      reply(400, { error: "scan older than 7 days" }),
      "This scan is older than the server keeps. Run a new scan in game.",
    ],
    [
      "empty error member",
      reply(400, { error: "" }),
      "The server will never accept this scan (bad request). Run a new scan; if it happens again, update sync and the addon.",
    ],
    [
      "empty body",
      reply(400, ""),
      "The server will never accept this scan (no response body). Run a new scan; if it happens again, update sync and the addon.",
    ],
    // 422 and the rest.
    [
      "422 with text",
      reply(422, { error: "unknown realm" }),
      "The server cannot place this scan yet (unknown realm). It is tried again on its own; if it stays refused for a day, write in through the contact form with the realm name.",
    ],
    [
      "422 with empty error",
      reply(422, { error: "" }),
      "The server cannot place this scan yet. It is tried again on its own; if it stays refused for a day, write in through the contact form with the realm name.",
    ],
    [
      "409",
      reply(409, "dup"),
      "The server saw this exact request already. Nothing to do; the next scan uploads normally.",
    ],
    ["429", reply(429, ""), "Too many uploads in one minute. Wait a minute; the next file change uploads normally."],
    [
      "503 with empty body",
      reply(503, ""),
      "The server is unavailable (HTTP 503). Nothing to do on your side; it is retried on the next change.",
    ],
    [
      "500 with html",
      reply(500, "<html>"),
      "The server is unavailable (HTTP 500). Nothing to do on your side; it is retried on the next change.",
    ],
    [
      "404",
      reply(404, { error: "not found" }),
      "The server answered HTTP 404 (not found). Update sync and try again; if it persists, write in through the contact form.",
    ],
    [
      "403 with empty error",
      reply(403, { error: "" }),
      "The server answered HTTP 403. Update sync and try again; if it persists, write in through the contact form.",
    ],
  ])("%s", (_name, r, expected) => {
    expect(explainRefusal(r, PRODUCTION_PROGRAM)).toBe(expected);
  });

  it("explains the worked example", () => {
    expect(explainRefusal(reply(401, { error: "bad signature" }), PRODUCTION_PROGRAM)).toBe(
      `The secret does not match this key id. Paste the key id and secret again from ${PRODUCTION_PROGRAM.siteHost}/account, or create a new key there.`,
    );
  });
});

describe("clockNotice", () => {
  const tail =
    " of the real time; sync now signs with the server's time, so uploads go through. To fix the clock itself: " +
    "Windows Settings, Time & language, Date & time, turn on Set time automatically and Set time zone automatically " +
    "(or pick your zone), then Sync now.";
  it.each([
    [130, "2 minutes behind"],
    [150, "3 minutes behind"],
    [-7200, "2 hours ahead"],
    [5369, "89 minutes behind"],
    [5370, "2 hours behind"],
    [-9000, "3 hours ahead"],
  ])("%d s", (offset, amount) => {
    expect(clockNotice(offset, PRODUCTION_PROGRAM.os)).toBe(`this computer's clock is ${amount}${tail}`);
  });
});

// Plain-word explanations of the service's refusals and of a far-off clock.

import type { OperatingSystem, Program } from "./program";

/** What the core returns for every signed request that got an HTTP answer. */
export interface UploadReply {
  status: number;
  body: string;
  sentTs: number;
  clockOffset: number;
}

interface Explanation {
  summary: string;
  remedy: string;
}

function jsonObject(body: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(body);
    return typeof value === "object" && value !== null && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}

/** Short text of a reply body for log lines. */
export function replyErrorText(body: string): string {
  const doc = jsonObject(body);
  if (doc !== null && typeof doc.error === "string") return doc.error;
  if (body === "") return "no response body";
  return body.slice(0, 120);
}

/** Seconds this computer is behind the server, from the reply body's `serverTs`. */
function serverOffset(reply: UploadReply): number | null {
  const doc = jsonObject(reply.body);
  if (doc === null || typeof doc.serverTs !== "number") return null;
  return doc.serverTs - reply.sentTs;
}

function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

function direction(offset: number): string {
  return offset > 0 ? "behind" : "ahead";
}

function clockAmount(offset: number | null): string {
  if (offset === null) return "more than five minutes off";
  const minutes = roundHalfUp(Math.abs(offset) / 60);
  return `${minutes} ${minutes === 1 ? "minute" : "minutes"} ${direction(offset)}`;
}

// Linux users have neither system's settings, so they are told their own way;
// Windows and macOS keep the one text that names both.
function clockRemedy(os: OperatingSystem): string {
  if (os === "linux") {
    return (
      "turn on automatic time (the desktop's Date & Time settings, or timedatectl set-ntp true in a terminal), " +
      "then press Upload now"
    );
  }
  return (
    "turn on automatic time (Windows: Settings, Time and language; macOS: System Settings, General, " +
    "Date and Time), then press Upload now"
  );
}

function clockFix(os: OperatingSystem): string {
  if (os === "linux") {
    return (
      "To fix the clock itself: turn on automatic date and time and check the time zone in the desktop's " +
      "Date & Time settings, or run timedatectl set-ntp true in a terminal."
    );
  }
  return (
    "To fix the clock itself: Windows Settings, Time & language, Date & time, turn on " +
    "Set time automatically and Set time zone automatically (or pick your zone), then Sync now."
  );
}

function accountPage(siteHost: string): string {
  return `${siteHost}/account`;
}
const GAME_MISMATCH_REMEDY = "set Game in Brokerly sync to the game you scanned in; new scans will then upload";
const NOT_PLACED_REMEDY =
  "it is tried again on its own; if it stays refused for a day, write in through the contact form with the realm name";
const OTHER_STATUS_REMEDY = "update sync and try again; if it persists, write in through the contact form";

function explanation(reply: UploadReply, program: Program): Explanation {
  const { status } = reply;
  const e = replyErrorText(reply.body);
  const l = e.toLowerCase();
  if (status === 401) {
    const offset = serverOffset(reply);
    if (l.includes("clock window") || (offset !== null && Math.abs(offset) > 120)) {
      return { summary: `your computer clock is ${clockAmount(offset)}`, remedy: clockRemedy(program.os) };
    }
    if (l.includes("bad signature")) {
      return {
        summary: "the secret does not match this key id",
        remedy: `paste the key id and secret again from ${accountPage(program.siteHost)}, or create a new key there`,
      };
    }
    if (l.includes("unknown or revoked")) {
      return {
        summary: "this key id is unknown or has been revoked",
        remedy: `create a new key on ${accountPage(program.siteHost)} and paste it here`,
      };
    }
    return {
      summary: "the request could not be authenticated",
      remedy: `check the key id and secret against ${accountPage(program.siteHost)}`,
    };
  }
  if (status === 400) {
    if (l.includes("client but was sent as") || l.includes("client but were sent as")) {
      return l.includes("classic era client")
        ? {
            summary: "this scan came from Classic Era, but the Game setting says Forever",
            remedy: GAME_MISMATCH_REMEDY,
          }
        : {
            summary: "this scan came from Forever, but the Game setting says Classic Era",
            remedy: GAME_MISMATCH_REMEDY,
          };
    }
    if (l.includes("invalid realm name")) {
      return {
        summary: "the realm name in this scan is not one the server accepts",
        remedy: "run a new scan; if it happens again, write in through the contact form with the realm name",
      };
    }
    if (l.includes("older than")) {
      return { summary: "this scan is older than the server keeps", remedy: "run a new scan in game" };
    }
    return {
      summary: `the server will never accept this scan (${e === "" ? "bad request" : e})`,
      remedy: "run a new scan; if it happens again, update sync and the addon",
    };
  }
  if (status === 422) {
    return {
      summary: e === "" ? "the server cannot place this scan yet" : `the server cannot place this scan yet (${e})`,
      remedy: NOT_PLACED_REMEDY,
    };
  }
  if (status === 409) {
    return {
      summary: "the server saw this exact request already",
      remedy: "nothing to do; the next scan uploads normally",
    };
  }
  if (status === 429) {
    return {
      summary: "too many uploads in one minute",
      remedy: "wait a minute; the next file change uploads normally",
    };
  }
  if (status >= 500) {
    return {
      summary: `the server is unavailable (HTTP ${status})`,
      remedy: "nothing to do on your side; it is retried on the next change",
    };
  }
  return {
    summary: e === "" ? `the server answered HTTP ${status}` : `the server answered HTTP ${status} (${e})`,
    remedy: OTHER_STATUS_REMEDY,
  };
}

function capitalised(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** "{Summary}. {Remedy}." for a refused request. */
export function explainRefusal(reply: UploadReply, program: Program): string {
  const { summary, remedy } = explanation(reply, program);
  return `${capitalised(summary)}. ${capitalised(remedy)}.`;
}

/** The log notice for a clock that is `offset` seconds behind (positive) or ahead of the server. */
export function clockNotice(offset: number, os: OperatingSystem): string {
  const minutes = roundHalfUp(Math.abs(offset) / 60);
  const amount = minutes >= 90 ? `${roundHalfUp(minutes / 60)} hours` : `${minutes} minutes`;
  return (
    `this computer's clock is ${amount} ${direction(offset)} of the real time; sync now signs with the server's time, ` +
    `so uploads go through. ${clockFix(os)}`
  );
}

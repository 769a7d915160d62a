// The one line at the top of the window: whether a key is connected, which
// file is watched, how old the last upload and the price tables are, and the
// current problem with what to do about it. Pure: the screen draws it and
// redraws it as the ages grow.

import { join, markup, text, type Markup } from "./markup";
import { keyIdProblem, type SettingsView } from "./settings-view";

export interface OverviewFacts {
  /** The key uploads are signed with; null until a complete key is saved. */
  keyId: string | null;
  /** The file `watch_file` took; null until watching starts. */
  watching: string | null;
  /** When (ms) a scan was last accepted in this session. */
  uploadedAt: number | null;
  /** When (ms) the price tables were last written in this session. */
  tablesAt: number | null;
  /** What stops uploads, as one sentence with the next step. */
  uploadProblem: string | null;
  /** Why the last refresh of the price tables failed, as one sentence with the next step. */
  tablesProblem: string | null;
  /** The game runs while tables written in this session wait for it to load them. */
  gameRunning: boolean;
}

export type OverviewTone = "neutral" | "ok" | "err";

export interface OverviewLine {
  readonly content: Markup;
  readonly tone: OverviewTone;
}

export const NOT_CONNECTED = "Not connected yet: press Connect";
/** The addon reads its data file only at login or /reload, so tables written while the game runs wait for it. */
export const GAME_RUNNING = "the game is running: type /reload to load them";

/** The price-table status, with the reminder while the game runs. */
export function withGameRunning(content: Markup, gameRunning: boolean): Markup {
  return gameRunning ? join(content, markup`<br>${GAME_RUNNING}`) : content;
}

export function emptyOverview(): OverviewFacts {
  return {
    keyId: null,
    watching: null,
    uploadedAt: null,
    tablesAt: null,
    uploadProblem: null,
    tablesProblem: null,
    gameRunning: false,
  };
}

/** The key the settings sign with, or null while it is missing a part or breaks the key id rule. */
export function connectedKey(settings: SettingsView, siteHost: string): string | null {
  const keyId = settings.keyId.trim();
  if (keyId === "" || !settings.hasSecret || keyIdProblem(keyId, siteHost) !== null) return null;
  return keyId;
}

/** True for settings as the program first starts with them: nothing about a key yet, so nothing is wrong. */
export function untouchedKey(settings: SettingsView): boolean {
  return settings.keyId.trim() === "" && !settings.hasSecret;
}

/** "just now", "3 min ago", "2 h ago", "4 days ago". */
export function ageText(thenMs: number, nowMs: number): string {
  const minutes = Math.floor(Math.max(0, nowMs - thenMs) / 60000);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 48) return `${hours} h ago`;
  return `${Math.floor(hours / 24)} days ago`;
}

/**
 * A path by its end, which is the part that tells one file from another:
 * from the game's WTF folder on when it has one, else its last four parts.
 * The separators are the path's own.
 */
export function pathTail(path: string): string {
  const separator = path.includes("\\") && !path.includes("/") ? "\\" : "/";
  const parts = path.split(/[\\/]/);
  const wtf = parts.map((part) => part.toUpperCase()).lastIndexOf("WTF");
  const from = wtf > 0 ? wtf : Math.max(0, parts.length - 4);
  if (from <= 1) return path;
  return `…${separator}${parts.slice(from).join(separator)}`;
}

function connection(facts: OverviewFacts): Markup {
  if (facts.keyId === null) return text(NOT_CONNECTED);
  if (facts.watching === null) return text(`Connected as key ${facts.keyId}; no game file watched yet`);
  return markup`Connected as key ${facts.keyId} and watching <span class="path-tail" title="${facts.watching}">${pathTail(facts.watching)}</span>`;
}

function ages(facts: OverviewFacts, nowMs: number): string[] {
  const parts: string[] = [];
  if (facts.uploadedAt !== null) parts.push(`last upload ${ageText(facts.uploadedAt, nowMs)}`);
  if (facts.tablesAt !== null) parts.push(`price tables ${ageText(facts.tablesAt, nowMs)}`);
  if (facts.gameRunning) parts.push(GAME_RUNNING);
  return parts;
}

/** The line as it reads at `nowMs`: the problem, when there is one, after what still holds. */
export function overviewLine(facts: OverviewFacts, nowMs: number): OverviewLine {
  const problem = facts.uploadProblem ?? facts.tablesProblem;
  const pieces = [connection(facts), ...ages(facts, nowMs).map((part) => text(` · ${part}`))];
  if (problem !== null) {
    return { content: join(...pieces, markup`<br><span class="err">${problem}</span>`), tone: "err" };
  }
  return { content: join(...pieces), tone: facts.keyId === null ? "neutral" : "ok" };
}

/**
 * A failed refresh in plain words with the next step; the words of the
 * library that failed follow, since they help whoever looks into it.
 */
export function tablesFailure(failure: string, lastGoodMs: number | null, nowMs: number): string {
  const still =
    lastGoodMs === null
      ? "The price tables could not be updated"
      : `The price tables could not be updated; the tables in the game are still those from ${ageText(lastGoodMs, nowMs)}`;
  return `${still}. ${nextStep(failure)} (${failure})`;
}

/** A site that answered with a server error is reachable: the connection is not what to check. */
function nextStep(failure: string): string {
  if (/\bHTTP status 5\d\d\b/.test(failure)) {
    return "The site is having trouble; press Update price tables now again in a few minutes.";
  }
  return "Check the internet connection and press Update price tables now.";
}

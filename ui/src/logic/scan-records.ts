// Auction-house scans in the SavedVariables tree and the documents they become.

import { isList, isMap, readSavedVariables, type LuaMap, type LuaValue } from "./lua-reader";
import { isRegion, marketRegion } from "./rules";

export interface ScanEntry {
  realm: string;
  faction: string;
  region: string;
  data: string;
  ts: number;
  build?: string;
  addon?: string;
  full?: boolean;
}

/** One kept listing: item id, count, first amount, second amount, class. */
export type Listing = [number, number, number, number, number];

const MAX_WHOLE = 9007199254740991;
const MAX_ITEM_ID = 2147483647;
const MAX_COUNT = 10000;
const MAX_AMOUNT = 10000000000000;
const MAX_CLASS = 4;

function nonEmptyText(value: LuaValue | undefined): value is string {
  return typeof value === "string" && value !== "";
}

function scanEntry(value: LuaValue): ScanEntry | null {
  if (!isMap(value)) return null;
  const { realm, faction, region, data, ts, build, addon, full } = value;
  if (!nonEmptyText(realm) || !nonEmptyText(faction) || !nonEmptyText(region)) return null;
  if (typeof data !== "string" || typeof ts !== "number" || !Number.isFinite(ts)) return null;
  const scan: ScanEntry = { realm, faction, region, data, ts };
  if (typeof build === "string") scan.build = build;
  if (typeof addon === "string") scan.addon = addon;
  if (typeof full === "boolean") scan.full = full;
  return scan;
}

/** The valid scans of a tree, in file order. */
export function scansOfTree(root: LuaMap): ScanEntry[] {
  const db = root.BrokerlyDB;
  if (!isMap(db)) return [];
  const scans = db.scans;
  if (!isList(scans)) return [];
  const out: ScanEntry[] = [];
  for (const element of scans) {
    const scan = scanEntry(element);
    if (scan !== null) out.push(scan);
  }
  return out;
}

/** The valid scans of a SavedVariables text; a text that cannot be read fails with the reader's message. */
export function extractScans(text: string): ScanEntry[] {
  return scansOfTree(readSavedVariables(text));
}

/** The latest scan; the first in the file among equal times. */
export function newestScan(scans: readonly ScanEntry[]): ScanEntry | null {
  let newest: ScanEntry | null = null;
  for (const scan of scans) if (newest === null || scan.ts > newest.ts) newest = scan;
  return newest;
}

export function scanKey(scan: ScanEntry): string {
  return `${scan.region}|${scan.realm}|${scan.faction}|${String(scan.ts)}`;
}

/**
 * Number of the text from `start` to `end` by the text-to-number rule: blanks
 * around it ignored, blank reads as 0, decimal with sign, fraction and exponent,
 * or 0x / 0o / 0b whole numbers. NaN when it is not a number.
 */
function fieldNumber(data: string, start: number, end: number): number {
  let value = 0;
  let i = start;
  for (; i < end; i++) {
    const c = data.charCodeAt(i);
    if (c < 48 || c > 57 || i - start >= 15) break;
    value = value * 10 + (c - 48);
  }
  if (i === end && end > start) return value;
  // Anything but plain digits: the language's own number conversion is exactly the rule.
  return Number(data.slice(start, end));
}

/** Decimal text that reads as the number, for a field such as a watch-list key. */
export function textNumber(text: string): number {
  return fieldNumber(text, 0, text.length);
}

function inRange(value: number, low: number, high: number): boolean {
  return Number.isInteger(value) && value >= low && value <= high;
}

/** The valid listings of a packed `data` text, in order. */
export function decodeListings(data: string): Listing[] {
  const out: Listing[] = [];
  const n = data.length;
  const fields = [0, 0, 0, 0, 0];
  let pieceStart = 0;
  while (pieceStart <= n) {
    let pieceEnd = data.indexOf(";", pieceStart);
    if (pieceEnd < 0) pieceEnd = n;
    if (pieceEnd > pieceStart) {
      let count = 0;
      let fieldStart = pieceStart;
      let ok = true;
      for (let i = pieceStart; i <= pieceEnd; i++) {
        if (i < pieceEnd && data.charCodeAt(i) !== 58) continue;
        if (count === 5) {
          ok = false;
          break;
        }
        fields[count++] = fieldNumber(data, fieldStart, i);
        fieldStart = i + 1;
      }
      if (ok && count === 5) {
        for (let f = 0; f < 5; f++) {
          if (!inRange(fields[f], 0, MAX_WHOLE)) ok = false;
        }
        if (
          ok &&
          inRange(fields[0], 1, MAX_ITEM_ID) &&
          inRange(fields[1], 1, MAX_COUNT) &&
          fields[2] <= MAX_AMOUNT &&
          fields[3] <= MAX_AMOUNT
        ) {
          out.push([fields[0], fields[1], fields[2], fields[3], Math.min(fields[4], MAX_CLASS)]);
        }
      }
    }
    pieceStart = pieceEnd + 1;
  }
  return out;
}

/** A faction as the game names it ("Alliance", "Horde"); any other word as the file has it. */
export function factionName(faction: string): string {
  const sent = faction.toLowerCase();
  if (sent === "alliance") return "Alliance";
  if (sent === "horde") return "Horde";
  return faction;
}

/**
 * The JSON body of one scan for `upload_scan`, or null when the scan cannot be
 * sent (a faction other than Alliance or Horde).
 */
export function scanPayload(scan: ScanEntry, game: string, fallbackRegion: string): string | null {
  const faction = scan.faction.toLowerCase();
  if (faction !== "alliance" && faction !== "horde") return null;
  const ownRegion = scan.region.toLowerCase();
  const region = isRegion(ownRegion) ? ownRegion : fallbackRegion;
  const body: Record<string, unknown> = {
    v: 1,
    addon: scan.addon ?? "unknown",
    game,
    region: marketRegion(game, region, scan.realm, scan.ts * 1000),
    realm: scan.realm,
    faction,
    observedAt: Math.floor(scan.ts),
    full: scan.full ?? true,
  };
  if (scan.build !== undefined) body.build = scan.build;
  body.auctions = decodeListings(scan.data);
  return JSON.stringify(body);
}

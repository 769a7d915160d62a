// What a price-table refresh takes from the SavedVariables tree: the addon's
// watch list as the document the service compares with the account's list,
// and the region of the newest dated record for the PvP table.
// Built by the upload cycle from the tree it read, or by a refresh of its own.

import { isMap, type LuaMap, type LuaValue } from "../logic/lua-reader";
import { pvpPointsOfTree } from "../logic/other-records";
import { normalizedGame } from "../logic/rules";
import type { SettingsView } from "../logic/settings-view";
import { scansOfTree, textNumber } from "../logic/scan-records";

const MAX_WATCH_ITEM_ID = 99999999;

export interface WatchItem {
  id: number;
  addedAt?: number;
}

export interface WatchRemoval {
  id: number;
  at: number;
}

/** The watch-list document; the member order is the order on the wire. */
export interface WatchDocument {
  since: number;
  savedAt: number;
  items: WatchItem[];
  removed: WatchRemoval[];
  game: string;
}

function watchItemId(key: string): number | null {
  const id = textNumber(key);
  return Number.isInteger(id) && id >= 1 && id <= MAX_WATCH_ITEM_ID ? id : null;
}

function positiveFloored(value: LuaValue | undefined): number | null {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.floor(value) : null;
}

/** The stored synchronisation mark as a whole number; 0 when absent or unusable. */
export function watchSince(stored: string | null): number {
  if (stored === null) return 0;
  const n = Number(stored);
  return Number.isFinite(n) && n >= 0 ? Math.floor(n) : 0;
}

/**
 * The watch-list document of a SavedVariables tree, or null when the addon
 * keeps no list (no `BrokerlyDB`, no `watch` map) or does not want it shared
 * (`watchSync` false in its settings).
 */
export function watchDocument(root: LuaMap, since: number, gameSetting: string): WatchDocument | null {
  const db = root.BrokerlyDB;
  if (!isMap(db)) return null;
  if (isMap(db.settings) && db.settings.watchSync === false) return null;
  const watch = db.watch;
  if (!isMap(watch)) return null;

  const items: WatchItem[] = [];
  for (const key in watch) {
    const id = watchItemId(key);
    if (id === null) continue;
    const entry = watch[key];
    const addedAt = isMap(entry) ? positiveFloored(entry.addedAt) : null;
    items.push(addedAt === null ? { id } : { id, addedAt });
  }

  const removed: WatchRemoval[] = [];
  const gone = db.watchRemoved;
  if (isMap(gone)) {
    for (const key in gone) {
      const id = watchItemId(key);
      const at = positiveFloored(gone[key]);
      if (id !== null && at !== null) removed.push({ id, at });
    }
  }

  return { since, savedAt: positiveFloored(db.savedAt) ?? 0, items, removed, game: normalizedGame(gameSetting) };
}

/**
 * The region the PvP table is wanted for: that of the newest dated record
 * (scans first, then rank-point readings; only a strictly later time takes
 * over) when it is "us" or "eu", else the Region setting.
 */
export function regionArgument(root: LuaMap, regionSetting: string): string {
  let newestTime = -Infinity;
  let newestRegion: string | null = null;
  for (const scan of scansOfTree(root)) {
    if (newestRegion === null || scan.ts > newestTime) {
      newestTime = scan.ts;
      newestRegion = scan.region;
    }
  }
  const db = root.BrokerlyDB;
  for (const character of pvpPointsOfTree(isMap(db) ? db : null)) {
    for (const reading of character.log) {
      if (newestRegion === null || reading.t > newestTime) {
        newestTime = reading.t;
        newestRegion = character.region;
      }
    }
  }
  return newestRegion === "us" || newestRegion === "eu" ? newestRegion : regionSetting;
}

/**
 * The watch list and the region a refresh sends, taken from one read of the
 * file for the settings named here. The watch document's `since` is the
 * stored mark at the time it is sent.
 */
export interface TableArguments {
  path: string;
  game: string;
  regionSetting: string;
  watch: WatchDocument | null;
  region: string;
}

/** The refresh's arguments from a SavedVariables tree, for these settings. */
export function tableArgumentsOfTree(root: LuaMap, settings: SettingsView): TableArguments {
  return {
    path: settings.savedVariablesPath,
    game: settings.game,
    regionSetting: settings.region,
    watch: watchDocument(root, 0, settings.game),
    region: regionArgument(root, settings.region),
  };
}

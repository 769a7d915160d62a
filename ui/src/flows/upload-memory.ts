// What the page remembers of the scans it has finished with, in local
// storage under "brk.uploaded": scan keys, oldest first, the newest 300 kept.
// A storage that cannot be read counts as empty, so the page sends again
// rather than stops. All of it, and the other records' tags, belongs to one
// key id and one file: the identity check forgets it when either changes.

import type { PageContext } from "../page-context";
import { STORAGE_KEYS, type PageStorage } from "../page-storage";
import { RECORD_KINDS } from "./upload-records";

export const DONE_KEYS_KEPT = 300;

/** The stored done keys in stored order; anything unreadable counts as none. */
export function loadDoneKeys(storage: PageStorage): string[] {
  const raw = storage.get(STORAGE_KEYS.uploaded);
  if (raw === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return [];
  }
  return Array.isArray(value) ? value.filter((key): key is string => typeof key === "string") : [];
}

/** Stored keys first, in their order, then this cycle's in the order added; only the newest 300 stay. */
export function storeDoneKeys(storage: PageStorage, stored: readonly string[], added: readonly string[]): void {
  storage.set(STORAGE_KEYS.uploaded, JSON.stringify([...stored, ...added].slice(-DONE_KEYS_KEPT)));
}

/** The keys that a new key id or another file makes void. */
export const IDENTITY_BOUND_KEYS: readonly string[] = [
  STORAGE_KEYS.uploaded,
  ...RECORD_KINDS.map((kind) => kind.storageKey),
  STORAGE_KEYS.watchSince,
];

/** Forgets everything sent when the key id or the file is another than the memory was written for. */
export function checkIdentity(ctx: PageContext): void {
  const { keyId, savedVariablesPath } = ctx.state.settings;
  const identity = `${keyId}|${savedVariablesPath}`;
  if (ctx.storage.get(STORAGE_KEYS.identity) === identity) return;
  for (const key of IDENTITY_BOUND_KEYS) ctx.storage.remove(key);
  ctx.storage.set(STORAGE_KEYS.identity, identity);
}

// What the page remembers of the scans it has finished with, in local
// storage under "brk.uploaded": scan keys, oldest first. Every key of a scan
// still in the file is kept, since a forgotten one would be sent again at
// every cycle; keys of scans that have left the file are dropped.
// A storage that cannot be read counts as empty, so the page sends again
// rather than stops. All of it, and the other records' tags, belongs to one
// key id and one file: the identity check forgets it when either changes.

import type { PageContext } from "../page-context";
import { identityOf, STORAGE_KEYS, type PageStorage } from "../page-storage";
import { RECORD_KINDS } from "./upload-records";

/** A bound no real file comes near (the addon keeps a few hundred scans), so storage stays small whatever happens. */
export const DONE_KEYS_KEPT = 100_000;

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

/** Stored keys first, in their order, then this cycle's in the order added; only keys of scans `inFile` stay. */
export function storeDoneKeys(
  storage: PageStorage,
  identity: string,
  stored: readonly string[],
  added: readonly string[],
  inFile: ReadonlySet<string>,
): void {
  const kept = [...stored, ...added].filter((key) => inFile.has(key)).slice(-DONE_KEYS_KEPT);
  storage.setFor(identity, STORAGE_KEYS.uploaded, JSON.stringify(kept));
}

/** The keys that a new key id or another file makes void. */
export const IDENTITY_BOUND_KEYS: readonly string[] = [
  STORAGE_KEYS.uploaded,
  ...RECORD_KINDS.map((kind) => kind.storageKey),
  STORAGE_KEYS.watchSince,
];

/** Forgets everything sent when the key id or the file is another than the memory was written for. */
export function checkIdentity(ctx: PageContext): void {
  const identity = identityOf(ctx.state.settings);
  if (ctx.storage.get(STORAGE_KEYS.identity) === identity) return;
  for (const key of IDENTITY_BOUND_KEYS) ctx.storage.remove(key);
  ctx.storage.set(STORAGE_KEYS.identity, identity);
}

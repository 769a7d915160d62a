// The page's memory in the web view's local storage. Every read or write may
// fail (storage switched off, full, or refused): a failed read counts as an
// absent key and a failed write is dropped, so uploads go on without memory.

// The keys of the records besides scans are in their rows of the upload
// engine's table of record kinds.
export const STORAGE_KEYS = {
  uploaded: "brk.uploaded",
  watchSince: "brk.watchSince",
  identity: "brk.identity",
  updateDismissed: "brk.updateDismissed",
} as const;

export class PageStorage {
  readonly #open: () => Storage;

  /** `open` returns the storage to use; it may throw, as `window.localStorage` can. */
  constructor(open: () => Storage) {
    this.#open = open;
  }

  get(key: string): string | null {
    try {
      return this.#open().getItem(key);
    } catch {
      return null;
    }
  }

  set(key: string, value: string): void {
    try {
      this.#open().setItem(key, value);
    } catch {
      // Dropped: the page only forgets what it sent and sends it again.
    }
  }

  remove(key: string): void {
    try {
      this.#open().removeItem(key);
    } catch {
      // Dropped, as a failed write.
    }
  }

  /**
   * Writes only while the memory is still the one of `identity` ("{keyId}|{path}"):
   * work begun under one key or file must not leave its memory under another.
   */
  setFor(identity: string, key: string, value: string): void {
    if (this.get(STORAGE_KEYS.identity) === identity) this.set(key, value);
  }
}

/** The key id and file that the memory in local storage belongs to. */
export function identityOf(settings: { keyId: string; savedVariablesPath: string }): string {
  return `${settings.keyId}|${settings.savedVariablesPath}`;
}

// Scan bodies built in slices. A large scan packs tens of thousands of
// listings into one text, and decoding and serialising it at once holds the
// window for a few hundred milliseconds; built a slice at a time, with a
// pause whenever a slice has run long enough, the page keeps painting. The
// text is exactly `scanPayload`'s.

import { decodeListings, scanPayload, type ScanEntry } from "../logic/scan-records";

/** Code units of packed listings decoded at a time, about 2,500 listings. */
const SLICE_UNITS = 1 << 16;
/** How long the page works on one body before it lets the window paint. */
const WORK_MS = 40;

export interface ScanBody {
  body: string;
  /** Number of listings in the body. */
  listings: number;
}

const LISTINGS_END = '"auctions":[]}';

/** `scanPayload` of the scan, or null when it cannot be sent; `pause` is awaited between long runs of slices. */
export async function buildScanBody(
  scan: ScanEntry,
  game: string,
  fallbackRegion: string,
  pause: () => Promise<void>,
): Promise<ScanBody | null> {
  // Every member but the listings comes from `scanPayload` itself, which
  // writes the listings last; they are then serialised the same way
  // (JSON.stringify of arrays of numbers), a slice at a time.
  const head = scanPayload({ ...scan, data: "" }, game, fallbackRegion);
  if (head === null) return null;
  if (!head.endsWith(LISTINGS_END)) {
    const body = scanPayload(scan, game, fallbackRegion) as string;
    return { body, listings: decodeListings(scan.data).length };
  }
  const data = scan.data;
  const parts: string[] = [];
  let listings = 0;
  let since = Date.now();
  for (let start = 0; start < data.length;) {
    // Slices end at a separator, and listings never span one, so the slices
    // decode to the same listings as the whole text.
    let end = Math.min(start + SLICE_UNITS, data.length);
    if (end < data.length) {
      const separator = data.indexOf(";", end);
      end = separator < 0 ? data.length : separator;
    }
    const kept = decodeListings(data.slice(start, end));
    if (kept.length > 0) {
      parts.push(JSON.stringify(kept).slice(1, -1));
      listings += kept.length;
    }
    start = end + 1;
    if (start < data.length && Date.now() - since >= WORK_MS) {
      await pause();
      since = Date.now();
    }
  }
  return { body: `${head.slice(0, -2)}${parts.join(",")}]}`, listings };
}

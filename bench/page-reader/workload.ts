// The measured work of one upload cycle on the page: read the SavedVariables
// text once, then run the five extractions on the same tree. No Node or DOM
// API is used, so the same module can be timed inside the web view.
import { readSavedVariablesCached } from "../../ui/src/logic/lua-reader";
import {
  extractLedger,
  extractObservations,
  extractPvpPoints,
  extractSightings,
} from "../../ui/src/logic/other-records";
import { extractScans } from "../../ui/src/logic/scan-records";

export interface Timings {
  readMs: number;
  scansMs: number;
  ledgerMs: number;
  observationsMs: number;
  sightingsMs: number;
  pvpPointsMs: number;
  totalMs: number;
  counts: { scans: number; ledger: number; records: number; quests: number; sightings: number; pvpCharacters: number };
}

export function runWorkload(text: string, now: () => number = () => performance.now()): Timings {
  const t0 = now();
  readSavedVariablesCached(text);
  const t1 = now();
  const scans = extractScans(text);
  const t2 = now();
  const ledger = extractLedger(text);
  const t3 = now();
  const observations = extractObservations(text);
  const t4 = now();
  const sightings = extractSightings(text);
  const t5 = now();
  const pvp = extractPvpPoints(text);
  const t6 = now();
  return {
    readMs: t1 - t0,
    scansMs: t2 - t1,
    ledgerMs: t3 - t2,
    observationsMs: t4 - t3,
    sightingsMs: t5 - t4,
    pvpPointsMs: t6 - t5,
    totalMs: t6 - t0,
    counts: {
      scans: scans.length,
      ledger: ledger.length,
      records: observations.records.length,
      quests: observations.quests.length,
      sightings: sightings.length,
      pvpCharacters: pvp.length,
    },
  };
}

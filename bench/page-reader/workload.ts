// The measured work of one upload cycle on the page: read the SavedVariables
// file once from its UTF-8 bytes, as the page gets a large file, then run the
// five extractions on that tree, as the cycle does.
// No Node or DOM API is used, so the same module can be timed inside the web
// view.
import { SavedVariablesRead, type LuaSource } from "../../ui/src/logic/lua-reader";
import {
  brokerlyDb,
  ledgerOfTree,
  observationsOfTree,
  pvpPointsOfTree,
  sightingsOfTree,
} from "../../ui/src/logic/other-records";
import { scansOfTree } from "../../ui/src/logic/scan-records";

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

export function runWorkload(source: LuaSource, now: () => number = () => performance.now()): Timings {
  const t0 = now();
  const read = new SavedVariablesRead(source);
  while (!read.step(() => true));
  const tree = read.tree;
  const db = brokerlyDb(tree);
  const t1 = now();
  const scans = scansOfTree(tree);
  const t2 = now();
  const ledger = ledgerOfTree(db);
  const t3 = now();
  const observations = observationsOfTree(db);
  const t4 = now();
  const sightings = sightingsOfTree(db);
  const t5 = now();
  const pvp = pvpPointsOfTree(db);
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

// The records besides scans, sent by the upload cycle. Each kind is one row
// of `RECORD_KINDS`: the command that sends it, the local-storage key of the
// tag last delivered, how it is built from the tree the cycle read, and how
// its answer is logged and remembered. A kind is sent only when its tag
// differs from the stored one.

import type { UploadCommand } from "../core-commands";
import type { UploadReply } from "../logic/explain";
import type { LuaMap } from "../logic/lua-reader";
import type { Program } from "../logic/program";
import {
  alreadyDelivered,
  ledgerFailure,
  ledgerOutcome,
  ledgerUpload,
  observationsFailure,
  observationsOutcome,
  observationsUpload,
  pvpPointsFailure,
  pvpPointsOutcome,
  pvpPointsUpload,
  sightingsFailure,
  sightingsOutcome,
  sightingsUpload,
  type ObservationsContext,
  type PendingUpload,
  type ReplyOutcome,
} from "../logic/other-records";
import type { PageContext } from "../page-context";
import type { CycleStep } from "./upload-marks";
import { failureText, invokeSigned } from "./upload-signed";

/** What the builders take besides the tree: the settings in force and the facts of the file's newest scan. */
export interface RecordFacts extends ObservationsContext {
  /** The newest scan's region, else the Region setting. */
  region: string;
}

/** One kind of record; `build`, `outcome` and `failure` are methods so rows of different uploads share one table. */
export interface RecordKind<U extends PendingUpload = PendingUpload> {
  readonly command: UploadCommand;
  /** Where the tag of what was last delivered (or refused for good) is kept. */
  readonly storageKey: string;
  /** Sent even when the addon's contribution switch is off: it is the user's own, not a contribution. */
  readonly sentWithContributionOff: boolean;
  /** The cycle's mark once it is done with the kind. */
  readonly doneStep: CycleStep;
  /** The upload, or null when there is nothing (or nothing wanted) to send. */
  build(db: LuaMap | null, facts: RecordFacts): U | null;
  /** `stored` is the value under `storageKey` before this reply; `program` names the site in the texts. */
  outcome(reply: UploadReply, upload: U, stored: string | null, program: Program): ReplyOutcome;
  /** When the command itself fails (no reply). */
  failure(text: string): ReplyOutcome;
}

/** A row of the table; each row's builder and outcome agree on its own upload type. */
function recordKind<U extends PendingUpload>(row: RecordKind<U>): RecordKind {
  return row;
}

/** In the order the cycle sends them. */
export const RECORD_KINDS: readonly RecordKind[] = [
  recordKind({
    command: "upload_ledger",
    storageKey: "brk.ledger",
    sentWithContributionOff: true,
    doneStep: "ledger-end",
    build: (db, facts) => ledgerUpload(db, facts.gameSetting),
    outcome: (reply, upload, stored) => ledgerOutcome(reply, upload, stored),
    failure: ledgerFailure,
  }),
  recordKind({
    command: "upload_observations",
    storageKey: "brk.observations",
    sentWithContributionOff: false,
    doneStep: "item-sources-end",
    build: (db, facts) => observationsUpload(db, facts),
    outcome: (reply, upload) => observationsOutcome(reply, upload),
    failure: observationsFailure,
  }),
  recordKind({
    command: "upload_sightings",
    storageKey: "brk.sightings",
    sentWithContributionOff: false,
    doneStep: "players-seen-end",
    build: (db, facts) => sightingsUpload(db, facts.region),
    outcome: (reply, upload) => sightingsOutcome(reply, upload),
    failure: sightingsFailure,
  }),
  recordKind({
    command: "upload_pvp_points",
    storageKey: "brk.pvpPoints",
    sentWithContributionOff: false,
    doneStep: "rank-points-end",
    build: (db, facts) => pvpPointsUpload(db, facts.gameSetting),
    outcome: (reply, upload, _stored, program) => pvpPointsOutcome(reply, upload, program.siteHost),
    failure: pvpPointsFailure,
  }),
];

/** Builds one kind's upload, sends it unless its tag is the stored one, and logs and remembers the outcome. */
/** Its outcome is remembered only while the memory is still that of `identity`, the cycle's. */
export async function sendRecord(
  ctx: PageContext,
  kind: RecordKind,
  db: LuaMap | null,
  facts: RecordFacts,
  identity: string,
) {
  const upload = kind.build(db, facts);
  if (upload === null) return;
  const stored = ctx.storage.get(kind.storageKey);
  if (alreadyDelivered(upload, stored)) return;
  let result: ReplyOutcome;
  try {
    const reply = await invokeSigned(ctx, kind.command, { body: upload.body });
    result = kind.outcome(reply, upload, stored, ctx.program);
  } catch (e) {
    result = kind.failure(failureText(e));
  }
  for (const line of result.log) ctx.screen.appendLog(line.text, line.cls);
  if (result.store !== null) ctx.storage.setFor(identity, kind.storageKey, result.store);
}

// The records besides scans, sent by the upload cycle: each is built from the
// file's text (read once per cycle through the reader's cache), compared with
// the tag stored for it, sent, and its outcome logged and remembered.

import type { UploadReply } from "../logic/explain";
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
import { failureText, invokeSigned } from "./upload-signed";

async function send<U extends PendingUpload>(
  ctx: PageContext,
  upload: U | null,
  outcome: (reply: UploadReply, upload: U, stored: string | null) => ReplyOutcome,
  failure: (text: string) => ReplyOutcome,
): Promise<void> {
  if (upload === null) return;
  const stored = ctx.storage.get(upload.storageKey);
  if (alreadyDelivered(upload, stored)) return;
  let result: ReplyOutcome;
  try {
    const reply = await invokeSigned(ctx, upload.command, { body: upload.body });
    result = outcome(reply, upload, stored);
  } catch (e) {
    result = failure(failureText(e));
  }
  for (const line of result.log) ctx.screen.appendLog(line.text, line.cls);
  if (result.store !== null) ctx.storage.set(upload.storageKey, result.store);
}

export function sendLedger(ctx: PageContext, text: string, gameSetting: string): Promise<void> {
  return send(ctx, ledgerUpload(text, gameSetting), ledgerOutcome, ledgerFailure);
}

export function sendObservations(ctx: PageContext, text: string, context: ObservationsContext): Promise<void> {
  return send(
    ctx,
    observationsUpload(text, context),
    (reply, upload) => observationsOutcome(reply, upload),
    observationsFailure,
  );
}

export function sendSightings(ctx: PageContext, text: string, region: string): Promise<void> {
  return send(ctx, sightingsUpload(text, region), sightingsOutcome, sightingsFailure);
}

export function sendPvpPoints(ctx: PageContext, text: string, gameSetting: string): Promise<void> {
  return send(ctx, pvpPointsUpload(text, gameSetting), pvpPointsOutcome, pvpPointsFailure);
}

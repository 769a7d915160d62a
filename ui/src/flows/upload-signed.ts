// Signed calls to the upload API and the failure text of anything a flow
// awaits. Kept apart from the cycle so the record senders can use it too.

import { clockNotice, type UploadReply } from "../logic/explain";
import type { CommandArgs, SignedCommand } from "../core-commands";
import type { PageContext } from "../page-context";

/** How far off the clock must be, in seconds, before the user hears of it. */
const CLOCK_NOTICE_SECONDS = 120;

/** The one line a failure shows: the core's text as it came, or an error's message. */
export function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

/**
 * Calls a command that answers an `UploadReply`. The core already signs with
 * the server's time when this computer's clock is off; the user is told once
 * per distinct offset so the clock itself can be fixed.
 */
export async function invokeSigned<C extends SignedCommand>(
  ctx: PageContext,
  command: C,
  ...args: CommandArgs<C>
): Promise<UploadReply> {
  const reply: UploadReply = await ctx.core.invoke(command, ...args);
  const offset = typeof reply.clockOffset === "number" && Number.isFinite(reply.clockOffset) ? reply.clockOffset : 0;
  if (Math.abs(offset) > CLOCK_NOTICE_SECONDS && offset !== ctx.state.lastClockOffset) {
    ctx.state.lastClockOffset = offset;
    ctx.screen.appendLog(clockNotice(offset, ctx.program.os));
  }
  return reply;
}

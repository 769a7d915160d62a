// The upload engine (Part 6.4): page start, change events, watching, the
// upload cycle, the identity check, the move off the beta folder and signed
// calls with the clock notice. Plain TypeScript over the core and a clock; it
// reaches the screen only through `ctx.screen`.

import type { UploadReply } from "../logic/explain";
import type { PageContext, UploadReason } from "../page-context";

const notBuilt = (name: string): never => {
  throw new Error(`${name} is not built yet`);
};

/** Page start, Part 6.4 step 1, after the markup exists. */
export async function startPage(ctx: PageContext): Promise<void> {
  void ctx;
  notBuilt("startPage");
}

export async function startWatching(ctx: PageContext): Promise<void> {
  void ctx;
  notBuilt("startWatching");
}

export async function runUploadCycle(ctx: PageContext, reason: UploadReason): Promise<void> {
  void ctx;
  void reason;
  notBuilt("runUploadCycle");
}

export function checkIdentity(ctx: PageContext): void {
  void ctx;
  notBuilt("checkIdentity");
}

export async function moveOffBetaFolder(ctx: PageContext): Promise<boolean> {
  void ctx;
  return notBuilt("moveOffBetaFolder");
}

export async function invokeSigned(
  ctx: PageContext,
  command: string,
  args: Record<string, unknown> = {},
): Promise<UploadReply> {
  void ctx;
  void command;
  void args;
  return notBuilt("invokeSigned");
}

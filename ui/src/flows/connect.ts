// The connect flow: pairing with the user's account by a code
// approved in the browser, then storing the key and starting to upload.

import { errText, join, markup, okText, text, type Markup } from "../logic/markup";
import { keyProblem } from "../logic/settings-view";
import { connectedKey } from "../logic/overview";
import type { PairPollReply, PairStartReply } from "../core-commands";
import type { PageContext } from "../page-context";
import { startWatching } from "./upload";
import { failureText } from "./upload-signed";

export type { PairPollReply, PairStartReply };

/** Longest wait between polls while the site does not answer. */
const MAX_RETRY_WAIT_S = 20;
const REFUSED = new Set(["denied", "expired", "consumed", "cancelled", "unknown"]);

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function codeLine(code: string, siteHost: string): Markup {
  return markup`Approve this code on ${siteHost}: <span class="code"><b>${code}</b></span><br>`;
}

/**
 * Runs one pairing from the click to its end: approved, refused, expired or
 * failed. The `connect` button stays disabled until the returned promise
 * settles, so only one flow runs at a time.
 */
export async function runConnectFlow(ctx: PageContext): Promise<void> {
  ctx.screen.setConnectEnabled(false);
  try {
    await pair(ctx);
  } finally {
    ctx.screen.setConnectEnabled(true);
  }
}

async function pair(ctx: PageContext): Promise<void> {
  const { core, screen } = ctx;
  let start: PairStartReply;
  try {
    start = await core.invoke("pair_start");
  } catch (failure) {
    screen.setConnectStatus(
      join(errText(failureText(failure)), text(" Check the internet connection and press Connect again.")),
    );
    return;
  }
  const deadline = Date.now() + start.expiresIn * 1000;
  const code = codeLine(start.code, ctx.program.siteHost);
  screen.setConnectStatus(
    join(
      code,
      markup`A browser tab should have opened at <b>${start.url}</b>. `,
      text("Sign in there and press Approve. The code lasts ten minutes."),
    ),
  );

  let retries = 0;
  let waitS = start.interval;
  for (;;) {
    await sleep(waitS * 1000);
    let reply: PairPollReply;
    try {
      reply = await core.invoke("pair_poll");
    } catch (failure) {
      screen.setConnectStatus(errText(failureText(failure)));
      return;
    }
    const { status } = reply;
    if (status === "approved") {
      await afterApproval(ctx, reply.keyId ?? "");
      return;
    }
    if (REFUSED.has(status)) {
      screen.setConnectStatus(join(errText(`The request was ${status}.`), text(" Press Connect to try again.")));
      return;
    }
    if (status === "retry") {
      retries += 1;
      const why = reply.message || `${ctx.program.siteHost} did not answer`;
      screen.setConnectStatus(join(code, errText(why), text("; still trying.")));
      // Backing off never polls sooner than the site asked for.
      waitS = Math.max(start.interval, Math.min(start.interval * 2 ** Math.min(retries, 3), MAX_RETRY_WAIT_S));
    } else {
      retries = 0;
      waitS = start.interval;
    }
    // The deadline is looked at only here: a refusal or an approval always counts.
    if (Date.now() >= deadline) {
      await expire(ctx);
      return;
    }
  }
}

async function expire(ctx: PageContext): Promise<void> {
  // The site's own answer to the cancel does not change what the user is told.
  const cancelled = ctx.core.invoke("pair_cancel").catch(() => undefined);
  ctx.screen.setConnectStatus(
    join(errText("The code expired before it was approved."), text(" Press Connect to get a new one.")),
  );
  await cancelled;
}

async function afterApproval(ctx: PageContext, keyId: string): Promise<void> {
  const { core, screen, state } = ctx;
  try {
    const view = await core.invoke("get_settings");
    state.settings = view;
    screen.showStoredKey(view.keyId);
    screen.showOverview({ keyId: connectedKey(view, ctx.program.siteHost), uploadProblem: null });
    screen.appendLog(`connected: upload key ${keyId} received from ${ctx.program.siteHost}`, "ok");
    const saved = await screen.saveFormSettings();
    const connected = okText(`Connected as key ${keyId}.`);
    if (saved && keyProblem(state.settings, ctx.program.siteHost) === null) {
      screen.setConnectStatus(
        join(connected, text(" Sync is watching the game file; scan the auction house and /reload.")),
      );
      // The pairing is over; the first upload after it can take a while and is not the button's.
      screen.setConnectEnabled(true);
      await startWatching(ctx);
    } else {
      screen.setConnectStatus(
        join(connected, text(" Choose the SavedVariables file below with Detect, then press Save and start.")),
      );
      screen.showOverview({ uploadProblem: "Choose the SavedVariables file with Detect, then press Save and start." });
    }
  } catch (failure) {
    screen.setConnectStatus(errText(failureText(failure)));
  }
}

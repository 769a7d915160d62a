// The upload engine: page start, change events, watching, the
// upload cycle, the identity check, the move off the beta folder and signed
// calls with the clock notice. Plain TypeScript over the core and a clock; it
// reaches the screen only through `ctx.screen`.

import { checkGameRunning } from "./game-running";
import { explainRefusal, replyErrorText } from "../logic/explain";
import { readSavedVariablesInSlices, type LuaMap, type LuaSource } from "../logic/lua-reader";
import { errText, markup, text, type Markup } from "../logic/markup";
import { brokerlyDb, switchesOfTree } from "../logic/other-records";
import { connectedKey, untouchedKey } from "../logic/overview";
import {
  BETA_FOLDER_MESSAGE,
  betaRetired,
  gameMismatch,
  fallbackRegion,
  gameMismatchMessage,
  moveTarget,
} from "../logic/rules";
import { factionName, newestScan, scanKey, scansOfTree, type ScanEntry } from "../logic/scan-records";
import { keyProblem, settingsRecord, type SettingsView } from "../logic/settings-view";
import { timeText } from "../logic/time";
import type { DesktopNotice } from "../core-commands";
import type { PageContext, UploadReason } from "../page-context";
import { identityOf } from "../page-storage";
import { refreshTables, startRefreshChain, startTableTimer } from "./refresh";
import { tableArgumentsOfTree } from "./refresh-records";
import { buildScanBody, type ScanBody } from "./upload-body";
import { pause } from "./pause";
import { markStep } from "./upload-marks";
import { checkIdentity, loadDoneKeys, storeDoneKeys } from "./upload-memory";
import { RECORD_KINDS, sendRecord, type RecordFacts, type RecordKind } from "./upload-records";
import { failureText, invokeSigned } from "./upload-signed";

export { invokeSigned };

const HOLD_BACK_MS = 30 * 60 * 1000;
const BETA_CHECK_MS = 5 * 60 * 1000;

function watchingStatus(path: string, line: Markup): Markup {
  return markup`Watching <b>${path}</b><br>${line}`;
}

/** The page start, once the markup exists. */
export async function startPage(ctx: PageContext): Promise<void> {
  startTableTimer(ctx);
  ctx.core.listen("scan-file-changed", () => onFileChanged(ctx));
  // The tray's "Upload now" acts on the saved settings: the window may be
  // hidden, and half-typed changes in its form are not the user's to save.
  ctx.core.listen("upload-now-requested", () => void runUploadCycle(ctx, "manual"));
  await startUploads(ctx);
  ctx.screen.startUpdateChecks();
  setInterval(() => {
    if (ctx.state.cycleRunning || !betaRetired(ctx.state.settings, Date.now())) return;
    moveOffBetaFolder(ctx).catch((e) => {
      // Only watching the new file can fail here; the move itself reports its own failures.
      const failure = failureText(e);
      ctx.screen.appendLog(`could not watch the file: ${failure}`, "err");
      ctx.screen.setStatus(errText(failure));
      ctx.screen.showOverview({ uploadProblem: `The game file could not be watched: ${failure}` });
    });
  }, BETA_CHECK_MS);
}

async function startUploads(ctx: PageContext): Promise<void> {
  let settings: SettingsView;
  try {
    settings = await ctx.core.invoke("get_settings");
  } catch (e) {
    const failure = failureText(e);
    ctx.screen.setStatus(errText(failure));
    ctx.screen.showOverview({ uploadProblem: `The settings could not be read: ${failure}` });
    return;
  }
  ctx.state.settings = settings;
  ctx.screen.fillForm(settings);
  const problem = keyProblem(settings, ctx.program.siteHost);
  if (problem !== null) {
    ctx.screen.setStatus(errText(problem));
    showKeyState(ctx, problem);
    return;
  }
  showKeyState(ctx, null);
  try {
    await startWatching(ctx);
  } catch (e) {
    const failure = failureText(e);
    ctx.screen.setStatus(errText(failure));
    ctx.screen.showOverview({ uploadProblem: `The game file could not be watched: ${failure}` });
  }
}

/**
 * The key in force and what stops it. Settings as they come on the first
 * start have no problem yet: the top line asks for Connect, which is the
 * next step and no error.
 */
function showKeyState(ctx: PageContext, problem: string | null): void {
  const { settings } = ctx.state;
  ctx.screen.showOverview({
    keyId: connectedKey(settings, ctx.program.siteHost),
    uploadProblem: untouchedKey(settings) ? null : problem,
  });
}

function onFileChanged(ctx: PageContext): void {
  markStep("file-changed");
  if (ctx.state.settings.autoUpload) {
    void runUploadCycle(ctx, "file changed");
  } else {
    ctx.screen.setStatus(text("File changed; automatic upload is off. Press Upload now."));
  }
}

/** Watches the current path and uploads what is new in it; a failing `watch_file` goes to the caller. */
export async function startWatching(ctx: PageContext): Promise<void> {
  if (ctx.state.settings.savedVariablesPath.trim() === "") return;
  if (await moveOffBetaFolder(ctx)) return;
  const path = ctx.state.settings.savedVariablesPath;
  await ctx.core.invoke("watch_file", { path });
  ctx.state.watchedPath = path;
  ctx.screen.showOverview({ watching: path });
  ctx.screen.appendLog(`watching ${path}`);
  await runUploadCycle(ctx, "startup");
  refreshTables(ctx, "startup").catch((e) => ctx.screen.appendLog(`price tables: ${failureText(e)}`, "err"));
}

/** One upload cycle; a cycle asked for while one runs is run once after it, with the last reason asked. */
export async function runUploadCycle(ctx: PageContext, reason: UploadReason): Promise<void> {
  const { state, screen } = ctx;
  if (state.cycleRunning) {
    state.pendingReason = reason;
    return;
  }
  const problem = keyProblem(state.settings, ctx.program.siteHost);
  if (problem !== null) {
    screen.setStatus(errText(problem));
    showKeyState(ctx, problem);
    return;
  }
  showKeyState(ctx, null);
  state.cycleRunning = true;
  markStep("cycle-start");
  try {
    await cycle(ctx, reason, state.settings);
  } catch (e) {
    // Scans accepted earlier in this cycle are not remembered, so they are offered again.
    const failure = failureText(e);
    screen.appendLog(`error: ${failure}`, "err");
    screen.setStatus(errText(failure));
    screen.showOverview({ uploadProblem: `The upload stopped: ${failure}` });
    state.lastUpload = { text: `stopped (${reason}): ${failure}`, at: Date.now() };
  } finally {
    state.cycleRunning = false;
    void checkGameRunning(ctx);
    markStep("cycle-end");
    // The cycle's tree is garbage now: tens of megabytes for a large file.
    ctx.core.releaseMemory?.();
    const pending = state.pendingReason;
    if (pending !== null) {
      state.pendingReason = null;
      void runUploadCycle(ctx, pending);
    }
  }
}

/** The settings are the ones in force when the cycle began, so one cycle works on one file and one key. */
async function cycle(ctx: PageContext, reason: UploadReason, settings: SettingsView): Promise<void> {
  const { state, screen } = ctx;
  const path = settings.savedVariablesPath;
  // What this cycle sends is remembered under the key and file it began with, or not at all.
  const identity = identityOf(settings);
  markStep("read-file-start");
  let file: LuaSource | null = await ctx.core.invoke("read_scan_file", { path });
  markStep("read-file-end");
  await pause();
  checkIdentity(ctx);

  // The file is read into a tree once, in slices so the window stays
  // responsive, and every record below is built from that tree. A file that
  // cannot be read sends no ledger, counts as contribution on, and fails the
  // cycle at the scans.
  let tree: LuaMap | null = null;
  let readFailure: unknown = null;
  markStep("lua-start");
  try {
    const read = readSavedVariablesInSlices(file, pause);
    // Tens of megabytes: the read lets go of them once it has decoded them all.
    file = null;
    tree = await read;
  } catch (e) {
    readFailure = e;
  }
  markStep("lua-end");
  await pause();
  const db = tree === null ? null : brokerlyDb(tree);
  // Until the scans are found, the facts are the settings' own.
  const facts: RecordFacts = {
    gameSetting: settings.game,
    region: settings.region,
    addon: "unknown",
    build: undefined,
    nowSeconds: Date.now() / 1000,
  };

  if (tree !== null) {
    await sendRecords(
      ctx,
      RECORD_KINDS.filter((kind) => kind.sentWithContributionOff),
      db,
      facts,
      identity,
    );
  }

  if (!switchesOfTree(db).contribute) {
    screen.setStatus(
      watchingStatus(path, text("Contribution is off in the addon settings (/brk), so scans stay on this machine.")),
    );
    return;
  }

  if (tree === null) throw readFailure;
  const scans = scansOfTree(tree);
  const newest = newestScan(scans);
  markStep("scans-end");

  const mismatch = gameMismatch(path, newest?.build, settings.game);
  if (mismatch !== null) {
    blocked(ctx, gameMismatchMessage(mismatch), "game-mismatch");
    return;
  }
  // The beta message is compared with the last one like the mismatch, so it
  // too is logged once; only a cycle past both checks forgets it.
  if (betaRetired(settings, Date.now())) {
    blocked(ctx, BETA_FOLDER_MESSAGE);
    return;
  }
  state.lastBlockingMessage = null;
  screen.showOverview({ uploadProblem: null });

  // The first body is built while the records are on their way, so a large
  // scan costs the user no extra wait.
  const region = fallbackRegion(settings.region);
  const buildBody = (scan: ScanEntry) => buildScanBody(scan, settings.game, region, pause);
  const doneBefore = new Set(loadDoneKeys(ctx.storage));
  const buildFirstBody = async (scan: ScanEntry): Promise<ScanBody | null> => {
    markStep("first-body-start");
    const body = await buildBody(scan);
    markStep("first-body-end");
    return body;
  };
  const first = scans.find((scan) => !doneBefore.has(scanKey(scan)) && !heldBack(ctx, reason, scanKey(scan)));
  const prebuilt: Prebuilt | null = first === undefined ? null : { scan: first, body: buildFirstBody(first) };

  await sendRecords(
    ctx,
    RECORD_KINDS.filter((kind) => !kind.sentWithContributionOff),
    db,
    {
      ...facts,
      region: newest?.region ?? settings.region,
      addon: newest?.addon ?? scans[0]?.addon ?? "unknown",
      build: newest?.build,
      nowSeconds: Date.now() / 1000,
    },
    identity,
  );

  const stored = loadDoneKeys(ctx.storage);
  const done = new Set(stored);
  const fresh = scans.filter((scan) => !done.has(scanKey(scan)));
  if (fresh.length === 0) {
    screen.setStatus(watchingStatus(path, text(`${scans.length} scan(s) in file, nothing new (${reason}).`)));
    state.lastUpload = { text: `${scans.length} scan(s) in file, nothing new (${reason})`, at: Date.now() };
    return;
  }

  const added: string[] = [];
  const markDone = (key: string) => {
    if (done.has(key)) return;
    done.add(key);
    added.push(key);
  };
  const accepted = await uploadScans(ctx, reason, settings, fresh, markDone, { buildBody, prebuilt });

  storeDoneKeys(ctx.storage, identity, stored, added, new Set(scans.map(scanKey)));
  if (accepted > 0) screen.showOverview({ uploadedAt: Date.now() });
  state.lastUpload = { text: `${accepted} of ${fresh.length} new scan(s) accepted (${reason})`, at: Date.now() };
  screen.setStatus(watchingStatus(path, text(`last check ${timeText(Date.now())} (${reason}).`)));
  // The chain takes what it sends from this read of the file, so it never reads it again.
  if (accepted > 0) startRefreshChain(ctx, 0, tableArgumentsOfTree(tree, settings));
}

/** Sends these record kinds in turn, letting the window paint before each. */
async function sendRecords(
  ctx: PageContext,
  kinds: readonly RecordKind[],
  db: LuaMap | null,
  facts: RecordFacts,
  identity: string,
): Promise<void> {
  for (const kind of kinds) {
    await pause();
    await sendRecord(ctx, kind, db, facts, identity);
    markStep(kind.doneStep);
  }
}

/**
 * Shows a message that stops the cycle; logs it only when it is not the one
 * logged last. A new game mismatch is also told on the desktop, since the
 * window may be hidden in the tray while uploads stand still.
 */
function blocked(ctx: PageContext, message: string, notice?: DesktopNotice): void {
  ctx.screen.setStatus(errText(message));
  ctx.screen.showOverview({ uploadProblem: message });
  if (ctx.state.lastBlockingMessage !== message) {
    ctx.screen.appendLog(message, "err");
    if (notice !== undefined) notifyUser(ctx, notice);
  }
  ctx.state.lastBlockingMessage = message;
  ctx.state.lastUpload = { text: `stopped: ${message}`, at: Date.now() };
}

/** The core shows it only while the window is out of sight; a failure to show it changes nothing. */
function notifyUser(ctx: PageContext, kind: DesktopNotice): void {
  ctx.core.invoke("notify_user", { kind }).catch(() => undefined);
}

interface Prebuilt {
  scan: ScanEntry;
  body: Promise<ScanBody | null>;
}

/** How the cycle builds scan bodies: one already under way, and the rest on demand. */
interface ScanBodies {
  buildBody(scan: ScanEntry): Promise<ScanBody | null>;
  prebuilt: Prebuilt | null;
}

/** A scan answered 422 waits 30 minutes, except for Upload now. */
function heldBack(ctx: PageContext, reason: UploadReason, key: string): boolean {
  const since = ctx.state.holdBack.get(key);
  return reason !== "manual" && since !== undefined && Date.now() - since < HOLD_BACK_MS;
}

/** Sends the new scans in file order; returns how many the server accepted. */
async function uploadScans(
  ctx: PageContext,
  reason: UploadReason,
  settings: SettingsView,
  scans: readonly ScanEntry[],
  markDone: (key: string) => void,
  { buildBody, prebuilt }: ScanBodies,
): Promise<number> {
  const { state, screen } = ctx;
  let accepted = 0;
  let sent = false;
  for (const scan of scans) {
    const key = scanKey(scan);
    if (heldBack(ctx, reason, key)) continue;
    const built = await (prebuilt?.scan === scan ? prebuilt.body : buildBody(scan));
    if (built === null) {
      screen.appendLog(`skipped ${scan.realm} ${scan.faction} ${scan.region}: unsupported region or faction`, "err");
      markDone(key);
      continue;
    }
    const { body, listings } = built;
    if (!sent) markStep("first-upload");
    sent = true;
    const reply = await invokeSigned(ctx, "upload_scan", { body });
    const observedAt = Math.floor(scan.ts);
    const realm = scan.realm;
    const faction = factionName(scan.faction);
    const time = timeText(observedAt * 1000);
    const error = () => replyErrorText(reply.body);
    const explanation = () => explainRefusal(reply, ctx.program);
    switch (reply.status) {
      case 202:
        markDone(key);
        screen.appendLog(`uploaded ${realm} ${faction}: ${listings} listings from ${time}`, "ok");
        screen.clearProblem();
        state.keyRefusalNoticedFor = null;
        state.holdBack.delete(key);
        state.awaitingTablesTime = Math.max(state.awaitingTablesTime, observedAt);
        accepted += 1;
        break;
      case 422:
        screen.appendLog(`not accepted yet ${realm} ${faction}: ${error()}; will try again`, "err");
        screen.setProblem(markup`Scan of ${realm} ${faction} from ${time} not placed. ${explanation()}`);
        state.holdBack.set(key, Date.now());
        break;
      case 400:
        markDone(key);
        screen.appendLog(`rejected ${realm} ${faction}: ${error()}`, "err");
        screen.setProblem(markup`Scan of ${realm} ${faction} from ${time} refused. ${explanation()}`);
        break;
      case 401:
        screen.appendLog(`upload key rejected: ${error()}`, "err");
        screen.setProblem(markup`Upload refused: ${explanation()} Press Test key after fixing it.`);
        screen.unfoldKey();
        // Told once per refused key, not at every change of the file.
        if (state.keyRefusalNoticedFor !== settings.keyId) notifyUser(ctx, "key-refused");
        state.keyRefusalNoticedFor = settings.keyId;
        return accepted;
      default:
        screen.appendLog(`upload failed (HTTP ${reply.status}): ${error()}; will retry on the next change`, "err");
        screen.setProblem(markup`Upload failed. ${explanation()}`);
        break;
    }
  }
  return accepted;
}

/** Moves from the retired beta folder to the live game's file when the core can find one; true when it moved. */
export async function moveOffBetaFolder(ctx: PageContext): Promise<boolean> {
  const settings = ctx.state.settings;
  if (!betaRetired(settings, Date.now())) return false;
  let candidates: string[];
  try {
    candidates = await ctx.core.invoke("detect_saved_variables");
  } catch {
    return false;
  }
  const target = moveTarget(settings, Array.isArray(candidates) ? candidates : [], Date.now());
  // A live file that also sits under a beta folder would otherwise be moved to again and again.
  if (target === null || target === settings.savedVariablesPath) return false;
  const record = settingsRecord(settings, { savedVariablesPath: target });
  let saved: SettingsView;
  try {
    saved = await ctx.core.invoke("save_settings", { settings: record });
  } catch (e) {
    ctx.screen.appendLog(`could not move to ${target}: ${failureText(e)}`, "err");
    return false;
  }
  ctx.state.settings = saved;
  ctx.screen.setPathField(target);
  ctx.screen.appendLog(
    `Forever is live and saves scans under _forever_: moved from ${settings.savedVariablesPath} to ${target}`,
    "ok",
  );
  await startWatching(ctx);
  return true;
}

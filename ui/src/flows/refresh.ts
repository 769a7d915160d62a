// The price-table refresh: when the page asks the core to bring
// the tables into the game, with the watch-list document and the region, and
// how it reports the outcome.

import { checkGameRunning } from "./game-running";
import { readSavedVariablesInSlices } from "../logic/lua-reader";
import { errText, join, markup, type Markup } from "../logic/markup";
import { tablesFailure } from "../logic/overview";
import type { RefreshReport } from "../core-commands";
import type { PageContext, RefreshReason } from "../page-context";
import { identityOf, STORAGE_KEYS } from "../page-storage";
import type { SettingsView } from "../logic/settings-view";
import { timeText } from "../logic/time";
import { tableArgumentsOfTree, watchSince, type TableArguments } from "./refresh-records";
import { pause } from "./pause";
import { checkIdentity } from "./upload-memory";
import { failureText } from "./upload-signed";

/** The 30-minute refresh. */
export const TABLE_INTERVAL_MS = 1800000;
/** Seconds before each step of the chain after an accepted upload. */
export const CHAIN_DELAYS_S = [45, 90, 180, 300] as const;
export const CHAIN_CLOSING_LINE =
  "the uploaded scan is not in the price tables yet; the next scheduled update will carry it";

export type { RefreshReport };

interface SentArguments {
  watch: string | null;
  region: string;
}

function grouped(n: number): string {
  return n.toLocaleString();
}

/** The 30-minute timer, started at page load; a refresh without a path does nothing. */
export function startTableTimer(ctx: PageContext): void {
  setInterval(() => void refreshTables(ctx, "scheduled"), TABLE_INTERVAL_MS);
}

function builtFor(args: TableArguments, settings: SettingsView): boolean {
  return (
    args.path === settings.savedVariablesPath && args.game === settings.game && args.regionSetting === settings.region
  );
}

/**
 * The watch-list document and the region for this refresh: the ones given
 * when they were built for the settings in force, else from the file. A file
 * that cannot be read still lets the tables refresh: without a watch list
 * and with the Region setting.
 */
async function sentArguments(ctx: PageContext, path: string, built?: TableArguments): Promise<SentArguments> {
  const { settings } = ctx.state;
  let args: TableArguments;
  if (built !== undefined && builtFor(built, settings)) {
    args = built;
  } else {
    try {
      const file = await ctx.core.invoke("read_scan_file", { path });
      args = tableArgumentsOfTree(await readSavedVariablesInSlices(file, pause), settings);
      ctx.core.releaseMemory?.();
    } catch {
      return { watch: null, region: settings.region };
    }
  }
  const since = watchSince(ctx.storage.get(STORAGE_KEYS.watchSince));
  return { watch: args.watch === null ? null : JSON.stringify({ ...args.watch, since }), region: args.region };
}

/** Joins the pieces of a refresh's one log line. */
export const REFRESH_PIECE_SEPARATOR = " · ";

/**
 * Reports a refresh that went through: the "Price tables" status and one log
 * line that sums it up (tables, PvP table, watch list, contribution). A PvP
 * table that failed with none kept is a failure of its own, so it gets its
 * own red line.
 */
function reportRefresh(
  ctx: PageContext,
  report: RefreshReport,
  reason: RefreshReason,
  region: string,
  identity: string,
): void {
  const { screen, state } = ctx;
  const { watch, pvp, pvpError, contribution } = report;
  const pieces = [`price tables updated: ${report.items} prices, ${report.markets} market(s)`];
  let pvpFailure: string | null = null;

  const pvpWritten = typeof pvp === "number" && pvp !== 0;
  if (pvpWritten) pieces.push(`PvP table: ${grouped(pvp)} ${region.toUpperCase()} players for the tooltip`);
  if (pvpError) {
    // Without a table in the reply nothing was kept either: the tooltip has no PvP data, which is a failure.
    if (pvpWritten) pieces.push(`PvP table not refreshed (${pvpError}); the last one is kept`);
    else pvpFailure = `PvP table not refreshed (${pvpError})`;
  }

  if (watch) {
    if (watch.linked) {
      ctx.storage.setFor(identity, STORAGE_KEYS.watchSince, String(watch.savedAt));
      pieces.push(`watchlist: ${watch.items} item(s) in step with your account`);
    } else {
      pieces.push("watchlist: this key is not paired with an account, so the in-game list stays on its own");
    }
  }

  if (contribution) {
    const { days, scans, listings, sources, quests } = contribution;
    pieces.push(
      `your last ${days} days on the site: ${scans} scan(s), ${grouped(listings)} listings, ` +
        `${grouped(sources)} item source lines, ${quests} quest(s); the addon shows this on its ledger bar`,
    );
  }

  if (report.newest >= state.awaitingTablesTime) state.awaitingTablesTime = 0;

  state.tablesLine = join(
    markup`${grouped(report.items)} prices across ${report.markets} market(s) written to <b>${report.path}</b><br>`,
    markup`at ${timeText(Date.now())} (${reason}). Type /reload in game to pick them up.`,
  );
  screen.setTableStatus(state.tablesLine);
  screen.appendLog(pieces.join(REFRESH_PIECE_SEPARATOR), "ok");
  if (pvpFailure !== null) screen.appendLog(pvpFailure, "err");
  state.tablesWrittenAt = Date.now();
  screen.showOverview({ tablesAt: state.tablesWrittenAt, tablesProblem: null });
}

/**
 * A failed refresh leaves the tables it wrote last in the game, so their line
 * stays and the failure follows it in plain words.
 */
function failedTableStatus(lastGood: Markup | null, failure: string, sentence: string): Markup {
  if (lastGood === null) return errText(failure);
  return join(lastGood, markup`<br>`, errText(sentence));
}

/**
 * Asks the core to refresh the price tables and reports the outcome. Returns
 * the reply, or nothing when a refresh was already running, no path is set or
 * the command failed. `built` spares reading the file again when an upload
 * cycle has just read it.
 */
export async function refreshTables(
  ctx: PageContext,
  reason: RefreshReason,
  built?: TableArguments,
): Promise<RefreshReport | undefined> {
  const { state, screen } = ctx;
  const path = state.settings.savedVariablesPath;
  if (state.refreshRunning || path === "") return undefined;
  state.refreshRunning = true;
  try {
    checkIdentity(ctx);
    const identity = identityOf(state.settings);
    const args = await sentArguments(ctx, path, built);
    let report: RefreshReport;
    try {
      report = await ctx.core.invoke("refresh_price_tables", { watch: args.watch, region: args.region });
    } catch (failure) {
      const text = failureText(failure);
      const sentence = tablesFailure(text, state.tablesWrittenAt, Date.now());
      screen.setTableStatus(failedTableStatus(state.tablesLine, text, sentence));
      screen.appendLog(`price tables: ${text}`, "err");
      screen.showOverview({ tablesProblem: sentence });
      state.lastRefresh = { text: `failed (${reason}): ${text}`, at: Date.now() };
      return undefined;
    }
    reportRefresh(ctx, report, reason, args.region, identity);
    state.lastRefresh = {
      text: `${report.items} prices across ${report.markets} market(s) written (${reason})`,
      at: Date.now(),
    };
    return report;
  } finally {
    state.refreshRunning = false;
    void checkGameRunning(ctx);
  }
}

/**
 * The refreshes after an accepted upload, until the tables hold the scan or
 * four have run. Every call restarts the chain at `step`. The chain keeps
 * only the arguments the cycle built, never the file or its tree.
 */
export function startRefreshChain(ctx: PageContext, step: number, built?: TableArguments): void {
  const { state } = ctx;
  if (state.chainTimer !== null) clearTimeout(state.chainTimer);
  state.chainTimer = null;
  if (step >= CHAIN_DELAYS_S.length) {
    ctx.screen.appendLog(CHAIN_CLOSING_LINE);
    return;
  }
  const timer = setTimeout(() => {
    void refreshTables(ctx, "after upload", built)
      .catch(() => undefined)
      .then(() => {
        // A restart while this refresh ran owns the chain now.
        if (state.chainTimer !== timer) return;
        state.chainTimer = null;
        if (state.awaitingTablesTime > 0) startRefreshChain(ctx, step + 1, built);
      });
  }, CHAIN_DELAYS_S[step] * 1000);
  state.chainTimer = timer;
}

// The price-table refresh (Part 6.8): when the page asks the core to bring
// the tables into the game, with the watch-list document and the region, and
// how it reports the outcome.

import type { PageContext, RefreshReason } from "../page-context";

const notBuilt = (name: string): never => {
  throw new Error(`${name} is not built yet`);
};

/** The reply of `refresh_price_tables` as far as the page reads it (Part 5.1). */
export interface RefreshReport {
  items: number;
  markets: number;
  path: string;
  newest: number;
  pvp?: number;
  pvpError?: string;
  contribution?: { days: number; scans: number; listings: number; sources: number; quests: number };
  watch?: { linked: boolean; savedAt: number; items: number };
}

/** The 30-minute timer, started at page load. */
export function startTableTimer(ctx: PageContext): void {
  void ctx;
  notBuilt("startTableTimer");
}

export async function refreshTables(ctx: PageContext, reason: RefreshReason): Promise<RefreshReport | undefined> {
  void ctx;
  void reason;
  return notBuilt("refreshTables");
}

export function startRefreshChain(ctx: PageContext, step: number): void {
  void ctx;
  void step;
  notBuilt("startRefreshChain");
}

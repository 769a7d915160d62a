// Whether the game runs while the price tables written in this session wait
// to be loaded: the addon reads its data file only at login or /reload. The
// core looks at the processes only when asked, so the page asks when a
// refresh or an upload cycle ends and when the window is shown.

import type { PageContext } from "../page-context";

export async function checkGameRunning(ctx: PageContext): Promise<void> {
  const { state, screen } = ctx;
  if (state.tablesWrittenAt === null) {
    screen.showGameRunning(false);
    return;
  }
  let running = false;
  try {
    running = await ctx.core.invoke("game_running");
  } catch {
    // Not knowing is told as not running: the reminder is a help, never a warning.
    running = false;
  }
  screen.showGameRunning(running && state.tablesWrittenAt !== null);
}

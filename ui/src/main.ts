// Wires the page: the program's constants, the screen, the flows and the
// core, then starts it.

import { nativeCore, nativeProgram } from "./bridge";
import { runConnectFlow } from "./flows/connect";
import { checkGameRunning } from "./flows/game-running";
import { refreshTables } from "./flows/refresh";
import { invokeSigned, runUploadCycle, startPage, startWatching } from "./flows/upload";
import { programWith } from "./logic/program";
import { initialPageState, type PageContext, type ScreenActions } from "./page-context";
import { PageStorage } from "./page-storage";
import { createScreen } from "./screen/screen";

const program = programWith(nativeProgram());
const state = initialPageState(program);
const storage = new PageStorage(() => window.localStorage);
let ctx: PageContext;
const actions: ScreenActions = {
  startWatching: () => startWatching(ctx),
  runUploadCycle: (reason) => runUploadCycle(ctx, reason),
  refreshTables: (reason) => refreshTables(ctx, reason),
  connect: () => runConnectFlow(ctx),
  invokeSigned: (command, ...args) => invokeSigned(ctx, command, ...args),
};
const root = document.getElementById("app");
if (root) {
  const screen = createScreen(root, { program, core: nativeCore, storage, state, actions });
  ctx = { program, core: nativeCore, screen, storage, state };
  void startPage(ctx);
  // A window brought back from the tray or from behind others asks again whether the game runs.
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden) void checkGameRunning(ctx);
  });
  window.addEventListener("focus", () => void checkGameRunning(ctx));
}

// The window's one page (Part 6.6): builds the elements, the settings form,
// the status area with its problem box, the log pane and the update notice,
// and implements `Screen` for the flows.

import type { Core, PageState, Screen, ScreenActions } from "../page-context";
import type { PageStorage } from "../page-storage";

/** What the screen works on besides its own elements. */
export interface ScreenDeps {
  readonly core: Core;
  readonly storage: PageStorage;
  readonly state: PageState;
  readonly actions: ScreenActions;
}

export function createScreen(root: HTMLElement, deps: ScreenDeps): Screen {
  void root;
  void deps;
  throw new Error("the screen is not built yet");
}

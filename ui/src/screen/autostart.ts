// The "Start with the desktop session" check box. Its setting is the
// desktop's autostart entry, not a member of the settings file, so the box is
// read from the core at start and a change takes effect at once, without
// Save and start.

import type { Core } from "../page-context";
import { failureText } from "./dom";
import type { LogPane } from "./log";

export interface AutostartDeps {
  readonly core: Core;
  readonly log: LogPane;
}

export function wireAutostart(box: HTMLInputElement, deps: AutostartDeps): void {
  const { core, log } = deps;
  // Until the core says whether the entry exists, a click could only guess.
  box.disabled = true;
  core.invoke("get_autostart").then(
    (enabled) => {
      box.checked = enabled === true;
      box.disabled = false;
    },
    (error: unknown) => {
      // A desktop without autostart support is no fault of the user's: the
      // box stays off and says why on hover instead of filling the log.
      box.title = `could not read the desktop session start: ${failureText(error)}`;
    },
  );

  box.addEventListener("change", () => void change(box.checked));

  async function change(wanted: boolean): Promise<void> {
    box.disabled = true;
    try {
      const now = await core.invoke("set_autostart", { enabled: wanted });
      box.checked = now === true;
      log.append(now === true ? "starts with the desktop session" : "no longer starts with the desktop session", "ok");
    } catch (error) {
      box.checked = !wanted;
      log.append(`could not change the desktop session start: ${failureText(error)}`, "err");
    } finally {
      box.disabled = false;
    }
  }
}

// What the form's buttons do. Each button is disabled while its own command
// runs, so a double click does not start it twice; the flows behind them are
// reached only through the screen's actions.

import { errText } from "../logic/markup";
import type { Program } from "../logic/program";
import { keyProblem } from "../logic/settings-view";
import type { Core, PageState, ScreenActions } from "../page-context";
import { failureText, isBusy, setBusy, whileBusy } from "./dom";
import type { PageElements } from "./elements";
import type { SettingsForm } from "./form";
import type { KeySection } from "./key-section";
import { testKey } from "./key-test";
import type { AppendedLine, LogPane } from "./log";
import type { StatusArea } from "./status";

export interface ButtonDeps {
  readonly program: Program;
  readonly core: Core;
  readonly state: PageState;
  readonly actions: ScreenActions;
  readonly form: SettingsForm;
  readonly log: LogPane;
  readonly status: StatusArea;
  readonly keySection: KeySection;
  readonly setConnectStatusError: (failure: string) => void;
}

/**
 * What a button's press came to, from the log lines it wrote: the first
 * failure, else the line that says how it ended. Saving starts uploads
 * whose lines are their own, so its first line is its outcome.
 */
export function outcomeOf(lines: readonly AppendedLine[], ending: "first" | "last"): AppendedLine | null {
  const failure = lines.find((line) => line.cls === "err");
  if (failure !== undefined) return failure;
  return (ending === "first" ? lines[0] : lines[lines.length - 1]) ?? null;
}

/** Shows the outcome of a press beside its button, until the next press. */
function showOutcome(element: HTMLElement, line: AppendedLine | null): void {
  element.textContent = line === null ? "" : cutOutcome(line.text);
  element.className = `outcome ${line?.cls ?? ""}`.trim();
}

function cutOutcome(text: string): string {
  const points = Array.from(text);
  return points.length <= OUTCOME_LIMIT ? text : `${points.slice(0, OUTCOME_LIMIT).join("")}…`;
}

/** Beside a button there is room for a sentence; the log keeps the whole line. */
const OUTCOME_LIMIT = 200;

export function wireButtons(els: PageElements, deps: ButtonDeps): void {
  const { program, core, state, actions, form, log, status, keySection } = deps;

  const onClick = (
    button: HTMLButtonElement,
    work: () => Promise<void>,
    outcome?: { element: HTMLElement; ending: "first" | "last" },
  ): void => {
    button.addEventListener("click", () => void whileBusy(button, reported(work, outcome)));
  };
  const reported =
    (work: () => Promise<void>, outcome?: { element: HTMLElement; ending: "first" | "last" }) =>
    async (): Promise<void> => {
      if (outcome === undefined) return work();
      showOutcome(outcome.element, null);
      const stop = log.record();
      try {
        await work();
      } finally {
        showOutcome(outcome.element, outcomeOf(stop(), outcome.ending));
      }
    };

  // A flow that fails outside its own error handling still tells the user.
  const unexpected = (error: unknown): void => log.append(`error: ${failureText(error)}`, "err");

  onClick(
    els.detect,
    async () => {
      let paths: string[];
      try {
        paths = await core.invoke("detect_saved_variables");
      } catch (error) {
        log.append(`could not look for Brokerly.lua: ${failureText(error)}`, "err");
        return;
      }
      if (paths.length === 0) {
        log.append("no Brokerly.lua found under the usual World of Warcraft folders; use Browse", "err");
        return;
      }
      form.setPath(paths[0]);
      log.append(
        paths.length > 1 ? `found ${paths.length} candidates, using the first: ${paths[0]}` : `found ${paths[0]}`,
      );
    },
    { element: els.pathOutcome, ending: "last" },
  );

  onClick(els.browse, async () => {
    let path: string | null;
    try {
      path = await core.openFileDialog(els.path.value.trim());
    } catch (error) {
      log.append(`could not open the file dialog: ${failureText(error)}`, "err");
      return;
    }
    if (path !== null) form.setPath(path);
  });

  const formOutcome = { element: els.formOutcome, ending: "first" } as const;
  onClick(els.save, saveAndStart, formOutcome);

  onClick(
    els.uploadNow,
    async () => {
      if (!(await form.save())) return;
      await keepWatching();
      await actions.runUploadCycle("manual").catch(unexpected);
    },
    formOutcome,
  );

  onClick(
    els.testKey,
    async () => {
      if (await testKey({ program, state, actions, form, log, status, keySection })) await keepWatching();
    },
    { element: els.formOutcome, ending: "last" },
  );

  onClick(
    els.refreshTables,
    async () => {
      if (!(await form.save())) return;
      await keepWatching();
      await actions.refreshTables("manual").catch(unexpected);
    },
    { element: els.tablesOutcome, ending: "last" },
  );

  // The connect flow enables the button again when it ends, which is long
  // after `connect()` returns; only a flow that fails outright is undone here.
  els.connect.addEventListener("click", () => {
    if (isBusy(els.connect)) return;
    setBusy(els.connect, true);
    actions.connect().catch((error: unknown) => {
      deps.setConnectStatusError(failureText(error));
      setBusy(els.connect, false);
    });
  });

  // Enter in a text field of the form presses "Save and start".
  for (const field of [els.keyId, els.secret, els.path]) {
    field.addEventListener("keydown", (event) => {
      if (event.key !== "Enter" || event.isComposing) return;
      event.preventDefault();
      void whileBusy(els.save, reported(saveAndStart, formOutcome));
    });
  }

  async function saveAndStart(): Promise<void> {
    if (!(await form.save())) return;
    // With the key or path incomplete, saving already said what is missing
    // and there is nothing to watch or upload with.
    if (keyProblem(state.settings, program.siteHost) !== null) return;
    await startWatching();
  }

  /**
   * A saved setup that has just become complete (a secret typed before Test
   * key, a new path saved by another button) is watched at once, so no
   * complete setup waits for another "Save and start" or a restart.
   */
  async function keepWatching(): Promise<void> {
    const { settings, watchedPath } = state;
    if (keyProblem(settings, program.siteHost) !== null || watchedPath === settings.savedVariablesPath) return;
    await startWatching();
  }

  async function startWatching(): Promise<void> {
    try {
      await actions.startWatching();
    } catch (error) {
      const failure = failureText(error);
      log.append(`could not watch the file: ${failure}`, "err");
      status.setStatus(errText(failure));
    }
  }
}

// The window's one page: builds the elements, the settings form, the status
// area with its problem box, the log pane and the update notice, and
// implements `Screen` for the flows.

import { errText, text, type Markup } from "../logic/markup";
import { withGameRunning } from "../logic/overview";
import type { Program } from "../logic/program";
import type { Core, PageState, Screen, ScreenActions } from "../page-context";
import type { PageStorage } from "../page-storage";
import { wireAutostart } from "./autostart";
import { wireButtons } from "./buttons";
import { wireDiagnostics } from "./diagnostics";
import { setBusy, setMarkup } from "./dom";
import { buildPage } from "./elements";
import { SettingsForm } from "./form";
import { KeySection } from "./key-section";
import { LogPane } from "./log";
import { OverviewLine } from "./overview";
import { StatusArea } from "./status";
import { UpdateNotice } from "./update-notice";

/** What the screen works on besides its own elements. */
export interface ScreenDeps {
  readonly program: Program;
  readonly core: Core;
  readonly storage: PageStorage;
  readonly state: PageState;
  readonly actions: ScreenActions;
}

export function createScreen(root: HTMLElement, deps: ScreenDeps): Screen {
  const { program, core, storage, state, actions } = deps;
  const els = buildPage(root, program);
  const log = new LogPane(els.log);
  const overview = new OverviewLine(els.overview);
  const status = new StatusArea(els.status);
  const keySection = new KeySection(els, program.siteHost);
  const form = new SettingsForm(els, { program, core, state, log, status, keySection });
  const update = new UpdateNotice(els.update, { program, core, storage, log });

  const setConnectStatus = (content: Markup): void => {
    setMarkup(els.connectStatus, content);
    els.connectStatus.hidden = false;
  };
  wireButtons(els, {
    program,
    core,
    state,
    actions,
    form,
    log,
    status,
    keySection,
    setConnectStatusError: (failure) => setConnectStatus(errText(failure)),
  });
  wireAutostart(els.autostart, { core, log });
  wireDiagnostics(els, { core, state, log });

  // The price-table status as the flows set it, with the reminder to /reload while the game runs.
  let tableContent: Markup = text(els.tableStatus.textContent ?? "");
  let gameRunning = false;
  const drawTableStatus = (): void => setMarkup(els.tableStatus, withGameRunning(tableContent, gameRunning));
  form.fill(state.settings);

  return {
    appendLog: (text, cls) => log.append(text, cls),
    setStatus: (content) => status.setStatus(content),
    setProblem: (content) => status.setProblem(content),
    clearProblem: () => status.clearProblem(),
    showOverview: (change) => overview.show(change),
    setTableStatus: (content) => {
      tableContent = content;
      drawTableStatus();
    },
    showGameRunning: (running) => {
      gameRunning = running;
      drawTableStatus();
      overview.show({ gameRunning: running });
    },
    setConnectStatus,
    setConnectEnabled: (enabled) => setBusy(els.connect, !enabled),
    unfoldKey: () => keySection.unfold(),
    fillForm: (settings) => form.fill(settings),
    showStoredKey: (keyId) => form.showStoredKey(keyId),
    setPathField: (path) => form.setPath(path),
    saveFormSettings: () => {
      // A save the buttons did not start makes their last outcome old news.
      els.formOutcome.textContent = "";
      return form.save();
    },
    startUpdateChecks: () => update.start(),
  };
}

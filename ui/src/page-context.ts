// What the screen and the flows share: the way to the core, the screen's
// functions the flows may call, the page's memory and its in-memory state.
// The flows see the screen only through `Screen`, so they run in tests
// without a window; the screen sees the flows only through `ScreenActions`.

import type { CommandArgs, CommandName, CommandResult, SignedCommand } from "./core-commands";
import type { Outcome } from "./logic/diagnostics";
import type { UploadReply } from "./logic/explain";
import type { LogClass, Markup } from "./logic/markup";
import type { OverviewFacts } from "./logic/overview";
import type { Program } from "./logic/program";
import { defaultSettingsView, type SettingsView } from "./logic/settings-view";
import type { PageStorage } from "./page-storage";

export type Unlisten = () => void;

/** The core's commands, its one event and the open-file dialog (ui/src/bridge.ts in the window). */
export interface Core {
  /** Resolves with the command's result; rejects with one line of error text (a string). */
  invoke<C extends CommandName>(name: C, ...args: CommandArgs<C>): Promise<CommandResult<C>>;
  listen<T>(event: string, handler: (payload: T) => void): Unlisten;
  /** The chosen SavedVariables file, or null when the user cancels; the dialog opens near `nearPath`. */
  openFileDialog(nearPath: string): Promise<string | null>;
  /** Has the web view collect what a finished read of the file left; absent where the view has no way. */
  releaseMemory?(): void;
}

/** The screen as the flows use it. */
export interface Screen {
  appendLog(text: string, cls?: LogClass): void;
  /** Replaces the status content; a problem box stays above it. */
  setStatus(content: Markup): void;
  setProblem(content: Markup): void;
  clearProblem(): void;
  /** Changes these facts of the line at the top of the window; the others stay. */
  showOverview(change: Partial<OverviewFacts>): void;
  /** The status line of the "Price tables" section. */
  setTableStatus(content: Markup): void;
  /** Whether the game runs while tables written in this session wait for a /reload; the price-table status and the top line say so. */
  showGameRunning(running: boolean): void;
  /** Shows the connect flow's status line with this content. */
  setConnectStatus(content: Markup): void;
  /** The `connect` button is disabled while a connect flow runs. */
  setConnectEnabled(enabled: boolean): void;
  fillForm(settings: SettingsView): void;
  /** Opens the folded key section: the stored key was refused and must be mended or paired anew. */
  unfoldKey(): void;
  /** After pairing: the key id field shows `keyId`, the secret field is emptied with the stored placeholder. */
  showStoredKey(keyId: string): void;
  /** Puts a path into the path field without saving it. */
  setPathField(path: string): void;
  /** Saves the form as it stands; true when the core took it. */
  saveFormSettings(): Promise<boolean>;
  /** The update check now and every 24 hours after. */
  startUpdateChecks(): void;
}

export type UploadReason = "startup" | "file changed" | "manual";
export type RefreshReason = "startup" | "scheduled" | "manual" | "after upload";

/** The flows behind the screen's buttons. */
export interface ScreenActions {
  startWatching(): Promise<void>;
  runUploadCycle(reason: UploadReason): Promise<void>;
  refreshTables(reason: RefreshReason): Promise<unknown>;
  connect(): Promise<void>;
  invokeSigned<C extends SignedCommand>(command: C, ...args: CommandArgs<C>): Promise<UploadReply>;
}

/** The page's state in memory, lost when the window closes. */
export interface PageState {
  /** The settings view; replaced by every newer copy from the core. */
  settings: SettingsView;
  /** The path `watch_file` last took; null until watching starts. */
  watchedPath: string | null;
  cycleRunning: boolean;
  pendingReason: UploadReason | null;
  /** Scan key to the time (ms) of its last reply 422. */
  holdBack: Map<string, number>;
  /** Largest `observedAt` (s) of the scans accepted since the tables last caught up; 0 when none. */
  awaitingTablesTime: number;
  lastBlockingMessage: string | null;
  /** The key id the desktop was last told was refused; null once an upload has gone through since. */
  keyRefusalNoticedFor: string | null;
  lastClockOffset: number;
  refreshRunning: boolean;
  /** When (ms) the price tables were last written; null until a refresh went through. */
  tablesWrittenAt: number | null;
  /** The "Price tables" status of the last refresh that went through, kept when a later one fails. */
  tablesLine: Markup | null;
  chainTimer: ReturnType<typeof setTimeout> | null;
  /** What the last upload cycle came to, for the diagnostics. */
  lastUpload: Outcome | null;
  /** What the last price-table refresh came to, for the diagnostics. */
  lastRefresh: Outcome | null;
}

export interface PageContext {
  /** The build constants the texts use. */
  readonly program: Program;
  readonly core: Core;
  readonly screen: Screen;
  readonly storage: PageStorage;
  readonly state: PageState;
}

export function initialPageState(program: Program): PageState {
  return {
    settings: defaultSettingsView(program.defaultApiUrl),
    watchedPath: null,
    cycleRunning: false,
    pendingReason: null,
    holdBack: new Map(),
    awaitingTablesTime: 0,
    lastBlockingMessage: null,
    keyRefusalNoticedFor: null,
    lastClockOffset: 0,
    refreshRunning: false,
    tablesWrittenAt: null,
    tablesLine: null,
    chainTimer: null,
    lastUpload: null,
    lastRefresh: null,
  };
}

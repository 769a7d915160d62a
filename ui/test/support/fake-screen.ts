// A screen without a window for the flows' tests: it records what the flows
// show, as plain text with the markup's tags kept, and answers
// `saveFormSettings` as the test says.

import type { LogClass, Markup } from "../../src/logic/markup";
import { emptyOverview, overviewLine, type OverviewFacts } from "../../src/logic/overview";
import type { SettingsView } from "../../src/logic/settings-view";
import type { Screen } from "../../src/page-context";

export interface LoggedLine {
  text: string;
  cls: LogClass;
}

export class FakeScreen implements Screen {
  /** Oldest first (the window shows them newest first). */
  readonly log: LoggedLine[] = [];
  status = "Not configured.";
  problem: string | null = null;
  tableStatus = "Not refreshed yet.";
  gameRunning = false;
  overview: OverviewFacts = emptyOverview();
  connectStatus: string | null = null;
  connectEnabled = true;
  form: SettingsView | null = null;
  storedKey: string | null = null;
  keyIdField = "";
  pathField = "";
  /** The key id and path fields as each `saveFormSettings` found them. */
  readonly saved: { keyId: string; savedVariablesPath: string }[] = [];
  updateChecksStarted = 0;
  /** What `saveFormSettings` does; by default it succeeds. */
  save: () => Promise<boolean> = async () => true;

  appendLog(text: string, cls: LogClass = null): void {
    this.log.push({ text, cls: cls ?? null });
  }
  setStatus(content: Markup): void {
    this.status = content.html;
  }
  setProblem(content: Markup): void {
    this.problem = content.html;
  }
  clearProblem(): void {
    this.problem = null;
  }
  showOverview(change: Partial<OverviewFacts>): void {
    this.overview = { ...this.overview, ...change };
  }
  /** The top line as the window would draw it now. */
  overviewLine(): { html: string; tone: string } {
    const line = overviewLine(this.overview, Date.now());
    return { html: line.content.html, tone: line.tone };
  }
  setTableStatus(content: Markup): void {
    this.tableStatus = content.html;
  }
  showGameRunning(running: boolean): void {
    this.gameRunning = running;
    this.overview = { ...this.overview, gameRunning: running };
  }
  setConnectStatus(content: Markup): void {
    this.connectStatus = content.html;
  }
  setConnectEnabled(enabled: boolean): void {
    this.connectEnabled = enabled;
  }
  fillForm(settings: SettingsView): void {
    this.form = { ...settings };
    this.keyIdField = settings.keyId;
    this.pathField = settings.savedVariablesPath;
  }
  keyUnfolded = 0;
  unfoldKey(): void {
    this.keyUnfolded += 1;
  }
  showStoredKey(keyId: string): void {
    this.storedKey = keyId;
    this.keyIdField = keyId;
  }
  setPathField(path: string): void {
    this.pathField = path;
  }
  saveFormSettings(): Promise<boolean> {
    this.saved.push({ keyId: this.keyIdField, savedVariablesPath: this.pathField });
    return this.save();
  }
  startUpdateChecks(): void {
    this.updateChecksStarted += 1;
  }

  /** The newest log line. */
  lastLog(): LoggedLine | undefined {
    return this.log[this.log.length - 1];
  }
  /** The log texts, oldest first. */
  logTexts(): string[] {
    return this.log.map((l) => l.text);
  }
}

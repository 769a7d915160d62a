// The diagnostics a user copies into a report: what the core knows of the
// program and the system, what the page knows of the last upload and
// refresh, and the newest log lines. Pure. The text never carries the
// secret, nor a whole key id: a key id is cut to its first characters
// wherever it appears, the log lines included.

/** What `get_diagnostics` answers. */
export interface CoreDiagnostics {
  version: string;
  os: string;
  webEngine: string;
  /** The watched file (else the settings' path) with the home folder written "~". */
  watchedPath: string;
  watching: boolean;
  clockOffset: number;
  /** Where the secret's key is kept, or "no secret stored". */
  secretKept: string;
  /** The proxy without credentials, or "none". */
  proxy: string;
}

/** What came of the last upload cycle or refresh, and when (ms). */
export interface Outcome {
  readonly text: string;
  readonly at: number;
}

export interface PageDiagnostics {
  keyId: string;
  /** A secret typed into the form but not yet saved; it must never reach the text. */
  typedSecret: string;
  lastUpload: Outcome | null;
  lastRefresh: Outcome | null;
  /** Newest first, as the log shows them. */
  logLines: readonly string[];
  userAgent: string;
}

export const DIAGNOSTICS_LOG_LINES = 20;
/** How much of a key id a report may show: enough to tell keys apart, not enough to use one. */
export const KEY_ID_SHOWN = 8;

const KEY_ID_PATTERN = /\bbrkk?_[A-Za-z0-9]+/g;

function shortKey(keyId: string): string {
  return keyId.length <= KEY_ID_SHOWN ? keyId : `${keyId.slice(0, KEY_ID_SHOWN)}…`;
}

/** The text with every key id cut short and the typed secret taken out. */
export function redacted(text: string, page: Pick<PageDiagnostics, "keyId" | "typedSecret">): string {
  let safe = text;
  const secret = page.typedSecret.trim();
  // A one-letter slip in the field would blank that letter everywhere; a real secret is long.
  if (secret.length >= 6) safe = safe.split(secret).join("[secret]");
  const keyId = page.keyId.trim();
  if (keyId.length > KEY_ID_SHOWN) safe = safe.split(keyId).join(shortKey(keyId));
  return safe.replace(KEY_ID_PATTERN, (found) => shortKey(found));
}

function outcomeLine(outcome: Outcome | null): string {
  if (outcome === null) return "none in this session";
  return `${outcome.text} (at ${new Date(outcome.at).toISOString()})`;
}

function offsetText(seconds: number): string {
  return `${seconds > 0 ? "+" : ""}${seconds} s`;
}

export function diagnosticsText(core: CoreDiagnostics, page: PageDiagnostics): string {
  const lines = [
    "Brokerly sync diagnostics",
    `version: ${core.version}`,
    `operating system: ${core.os}`,
    `web engine: ${core.webEngine} (${page.userAgent})`,
    `SavedVariables file: ${core.watchedPath === "" ? "not set" : core.watchedPath}`,
    `watching: ${core.watching ? "yes" : "no"}`,
    `key id: ${page.keyId.trim() === "" ? "none" : shortKey(page.keyId.trim())}`,
    `secret kept by: ${core.secretKept}`,
    `last upload: ${outcomeLine(page.lastUpload)}`,
    `last price-table refresh: ${outcomeLine(page.lastRefresh)}`,
    `clock offset: ${offsetText(core.clockOffset)}`,
    `proxy: ${core.proxy}`,
    `last ${DIAGNOSTICS_LOG_LINES} log lines, newest first:`,
    ...page.logLines.slice(0, DIAGNOSTICS_LOG_LINES).map((line) => `  ${line}`),
  ];
  return redacted(lines.join("\n"), page) + "\n";
}

// The page's elements, top to bottom, with their ids, labels and texts. The
// texts that name the site are built here from the program's constants, so a
// build pointed at another host names that host.

import type { Program } from "../logic/program";
import { el } from "./dom";

export interface PageElements {
  readonly version: HTMLElement;
  readonly overview: HTMLElement;
  readonly update: HTMLElement;
  readonly connect: HTMLButtonElement;
  readonly connectStatus: HTMLElement;
  /** The one line the key section folds to: "Connected as {keyId} · Connect again". */
  readonly keySummary: HTMLElement;
  readonly keySummaryId: HTMLElement;
  readonly connectAgain: HTMLButtonElement;
  /** The parts of the key section hidden while it is folded. */
  readonly keyUnfolded: readonly HTMLElement[];
  readonly manualKey: HTMLDetailsElement;
  readonly keyId: HTMLInputElement;
  readonly secret: HTMLInputElement;
  readonly path: HTMLInputElement;
  readonly detect: HTMLButtonElement;
  readonly browse: HTMLButtonElement;
  readonly pathOutcome: HTMLElement;
  readonly game: HTMLSelectElement;
  readonly region: HTMLSelectElement;
  readonly auto: HTMLInputElement;
  readonly autostart: HTMLInputElement;
  readonly save: HTMLButtonElement;
  readonly uploadNow: HTMLButtonElement;
  readonly testKey: HTMLButtonElement;
  readonly formOutcome: HTMLElement;
  readonly refreshTables: HTMLButtonElement;
  readonly tablesOutcome: HTMLElement;
  readonly tableStatus: HTMLElement;
  readonly status: HTMLElement;
  readonly log: HTMLElement;
  /** The closed "Details" disclosure that holds the log. */
  readonly logDetails: HTMLDetailsElement;
  readonly copyDiagnostics: HTMLButtonElement;
  readonly diagnosticsOutcome: HTMLElement;
}

export const GAMES: readonly (readonly [string, string])[] = [
  ["forever", "World of Warcraft: Forever"],
  ["classic-era", "Classic Era"],
];

export const REGIONS: readonly (readonly [string, string])[] = [
  ["us", "Americas (US)"],
  ["eu", "Europe (EU)"],
  ["kr", "Korea (KR)"],
  ["tw", "Taiwan (TW)"],
  ["cn", "China (CN)"],
];

const REGION_HINT =
  "The game reports its own region with each scan, so this is only a fallback for a scan that does not say: " +
  "pick where you play. Forever has US, EU and CN markets from launch; the beta runs on US servers for everyone, " +
  "so beta scans always go to the US markets.";

/** The example path in the empty path field, in the form of the user's system. */
export function pathPlaceholder(os: string, userAgent: string): string {
  // The Linux web view may claim to be a Mac browser, so the system the
  // shell reports comes first.
  if (os === "linux") return "…/drive_c/…/WTF/Account/ACCOUNT/SavedVariables/Brokerly.lua";
  if (os === "macos" || /Mac OS X|Macintosh/.test(userAgent)) {
    return "/Applications/World of Warcraft/…/WTF/Account/ACCOUNT/SavedVariables/Brokerly.lua";
  }
  return "…\\WTF\\Account\\ACCOUNT\\SavedVariables\\Brokerly.lua";
}

/** Builds the page into `root` and returns the elements the screen works on. */
export function buildPage(root: HTMLElement, program: Program): PageElements {
  const doc = root.ownerDocument;
  const { siteHost, version, os } = program;
  const userAgent = doc.defaultView?.navigator.userAgent ?? "";

  const button = (id: string, label: string, primary = false, title?: string): HTMLButtonElement =>
    el(doc, "button", { id, type: "button", class: primary ? "primary" : undefined, title }, [label]);
  const panel = (id: string, heading: string, children: Node[], extraClass?: string): HTMLElement =>
    el(doc, "section", { class: extraClass === undefined ? "panel" : `panel ${extraClass}`, "aria-labelledby": id }, [
      el(doc, "h2", { id }, [heading]),
      ...children,
    ]);
  const field = (id: string, label: string, control: HTMLElement): HTMLElement =>
    el(doc, "div", { class: "field" }, [el(doc, "label", { for: id }, [label]), control]);
  const choice = (id: string, options: readonly (readonly [string, string])[]): HTMLSelectElement =>
    el(
      doc,
      "select",
      { id },
      options.map(([value, name]) => el(doc, "option", { value }, [name])),
    );
  const hint = (id: string | undefined, text: string): HTMLElement => el(doc, "p", { id, class: "hint" }, [text]);

  const version_ = el(doc, "span", { id: "version", class: "version" }, [`v${version}`]);
  const update = el(doc, "div", { id: "update", class: "update", hidden: true });
  // Stays in view while the page scrolls: it is where the user looks first.
  const overview = el(doc, "div", { id: "overview", class: "overview", role: "status", "aria-live": "polite" });

  const connect = button("connect", `Connect with ${siteHost}`, true);
  const connectStatus = el(doc, "div", {
    id: "connectStatus",
    class: "status-line",
    "aria-live": "polite",
    hidden: true,
  });
  const keyId = el(doc, "input", {
    id: "keyId",
    type: "text",
    placeholder: "brk_xxxxxxxxxxxxxxxx",
    autocomplete: "off",
    autocapitalize: "off",
    spellcheck: "false",
  });
  const secret = el(doc, "input", {
    id: "secret",
    type: "password",
    autocomplete: "off",
    autocapitalize: "off",
    spellcheck: "false",
  });
  const connectHint = hint(
    undefined,
    `Press Connect, sign in on ${siteHost} in the browser that opens, and approve the code shown here. ` +
      "Sync gets its own upload key; nothing to copy.",
  );
  const connectActions = el(doc, "div", { class: "actions" }, [connect]);
  const keySummaryId = el(doc, "b", { class: "key-id" });
  const connectAgain = el(doc, "button", { id: "connectAgain", type: "button", class: "link" }, ["Connect again"]);
  const keySummary = el(doc, "div", { id: "keySummary", class: "key-summary", hidden: true }, [
    "Connected as ",
    keySummaryId,
    el(doc, "span", { class: "separator", "aria-hidden": "true" }, [" · "]),
    connectAgain,
  ]);
  const manualKey = el(doc, "details", { id: "manualKey" }, [
    el(doc, "summary", {}, ["Enter a key by hand"]),
    el(doc, "div", { class: "grid" }, [field("keyId", "Key id", keyId), field("secret", "Secret", secret)]),
    hint("secretHint", `From the Upload keys card on ${siteHost}/account. The secret is stored on this machine only.`),
  ]);

  const path = el(doc, "input", {
    id: "path",
    type: "text",
    placeholder: pathPlaceholder(os, userAgent),
    autocomplete: "off",
    spellcheck: "false",
  });
  const detect = button("detect", "Detect");
  const browse = button("browse", "Browse");
  const game = choice("game", GAMES);
  const region = choice("region", REGIONS);
  const auto = el(doc, "input", { id: "auto", type: "checkbox" });
  // Not part of the settings file: the desktop's autostart entry is the setting.
  const autostart = el(doc, "input", { id: "autostart", type: "checkbox" });
  const save = button("save", "Save and start", true);
  const uploadNow = button("uploadNow", "Upload now");
  const testKey = button("testKey", "Test key", false, "Sends a signed test request; nothing is uploaded");

  const refreshTables = button("refreshTables", "Update price tables now");
  // What the last press of a button came to, beside it; the log keeps the history.
  const outcome = (id: string): HTMLElement => el(doc, "span", { id, class: "outcome", "aria-live": "polite" });
  const pathOutcome = outcome("pathOutcome");
  const formOutcome = outcome("formOutcome");
  const tablesOutcome = outcome("tablesOutcome");
  const tableStatus = el(doc, "div", { id: "tableStatus", class: "status-line", "aria-live": "polite" }, [
    "Not refreshed yet.",
  ]);
  const status = el(doc, "div", { id: "status", class: "status-area", "aria-live": "polite" }, ["Not configured."]);
  const log = el(doc, "ol", { id: "log", class: "log", "aria-label": "Log", tabindex: "0" });
  const copyDiagnostics = button("copyDiagnostics", "Copy diagnostics");
  const diagnosticsOutcome = outcome("diagnosticsOutcome");
  // The log is for looking into what happened; the status above it says what matters now.
  const logDetails = el(doc, "details", { id: "logDetails", class: "log-details" }, [
    el(doc, "summary", {}, ["Details"]),
    el(doc, "div", { class: "details-body" }, [
      log,
      el(doc, "div", { class: "actions" }, [copyDiagnostics, diagnosticsOutcome]),
    ]),
  ]);

  root.replaceChildren(
    el(doc, "header", { class: "app-header" }, [
      el(doc, "span", { class: "mark", "aria-hidden": "true" }),
      el(doc, "h1", {}, ["Brokerly sync"]),
      version_,
    ]),
    overview,
    el(doc, "main", { id: "settings" }, [
      // A wide window puts the form and the status side by side.
      el(doc, "div", { class: "form-column" }, [
        update,
        panel("keyHeading", "Upload key", [
          keySummary,
          el(doc, "div", { id: "connectBox", class: "connect-box" }, [connectHint, connectActions, connectStatus]),
          manualKey,
        ]),
        panel("gameHeading", "Game client", [
          el(doc, "div", { class: "field" }, [
            el(doc, "label", { for: "path" }, ["SavedVariables file"]),
            el(doc, "div", { class: "path-row" }, [path, detect, browse]),
            pathOutcome,
          ]),
          el(doc, "div", { class: "grid wide-first" }, [
            field("game", "Game", game),
            field("region", "Region", region),
          ]),
          hint(undefined, REGION_HINT),
          el(doc, "div", { class: "check" }, [
            auto,
            el(doc, "label", { for: "auto" }, ["Upload automatically when the file changes"]),
          ]),
          el(doc, "div", { class: "check" }, [
            autostart,
            el(doc, "label", { for: "autostart" }, ["Start with the desktop session"]),
          ]),
          el(doc, "div", { class: "actions" }, [save, uploadNow, testKey, formOutcome]),
        ]),
        panel("tablesHeading", "Price tables", [
          hint(
            "tableHint",
            `Downloaded from ${siteHost} and written into the addon so tooltips and crafting margins stay current. ` +
              "Refreshed every 30 minutes and after each upload; the game reads the new file at login or /reload.",
          ),
          el(doc, "div", { class: "actions" }, [refreshTables, tablesOutcome]),
          tableStatus,
        ]),
      ]),
      panel("statusHeading", "Status", [status, logDetails], "status-panel"),
    ]),
  );

  return {
    version: version_,
    overview,
    update,
    connect,
    connectStatus,
    keySummary,
    keySummaryId,
    connectAgain,
    keyUnfolded: [connectHint, connectActions, manualKey],
    manualKey,
    keyId,
    secret,
    path,
    detect,
    browse,
    pathOutcome,
    game,
    region,
    auto,
    autostart,
    save,
    uploadNow,
    testKey,
    formOutcome,
    refreshTables,
    tablesOutcome,
    tableStatus,
    status,
    log,
    logDetails,
    copyDiagnostics,
    diagnosticsOutcome,
  };
}

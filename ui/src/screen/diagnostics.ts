// The "Copy diagnostics" button beside the log: the core's facts and the
// page's, as text on the system clipboard through the core (the page's own
// clipboard is not dependable on its custom scheme).

import { diagnosticsText, DIAGNOSTICS_LOG_LINES } from "../logic/diagnostics";
import type { Core, PageState } from "../page-context";
import { failureText, whileBusy } from "./dom";
import type { PageElements } from "./elements";
import type { LogPane } from "./log";

export const COPIED = "Copied";

export interface DiagnosticsDeps {
  readonly core: Core;
  readonly state: PageState;
  readonly log: LogPane;
}

async function copyDiagnostics(els: PageElements, deps: DiagnosticsDeps): Promise<void> {
  const { core, state, log } = deps;
  const shown = (text: string, cls: "ok" | "err"): void => {
    els.diagnosticsOutcome.textContent = text;
    els.diagnosticsOutcome.className = `outcome ${cls}`;
  };
  els.diagnosticsOutcome.textContent = "";
  try {
    const facts = await core.invoke("get_diagnostics");
    const proxy = await core.invoke("proxy_in_use");
    const text = diagnosticsText(
      { ...facts, proxy },
      {
        keyId: state.settings.keyId,
        typedSecret: els.secret.value,
        lastUpload: state.lastUpload,
        lastRefresh: state.lastRefresh,
        logLines: log.recentLines(DIAGNOSTICS_LOG_LINES),
        userAgent: els.log.ownerDocument.defaultView?.navigator.userAgent ?? "",
      },
    );
    await core.invoke("copy_to_clipboard", { text });
    shown(COPIED, "ok");
  } catch (failure) {
    const message = `could not copy the diagnostics: ${failureText(failure)}`;
    log.append(message, "err");
    shown(message, "err");
  }
}

export function wireDiagnostics(els: PageElements, deps: DiagnosticsDeps): void {
  els.copyDiagnostics.addEventListener(
    "click",
    () => void whileBusy(els.copyDiagnostics, () => copyDiagnostics(els, deps)),
  );
}

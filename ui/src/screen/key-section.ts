// The "Upload key" section folds to one line once a complete key is stored,
// since pairing is then done and the form below is what the user works
// with; its fields stay in the document, only hidden. The primary button
// follows: Connect before pairing, "Save and start" after.

import { connectedKey } from "../logic/overview";
import type { SettingsView } from "../logic/settings-view";
import type { PageElements } from "./elements";

export class KeySection {
  readonly #els: PageElements;
  readonly #siteHost: string;

  constructor(els: PageElements, siteHost: string) {
    this.#els = els;
    this.#siteHost = siteHost;
    els.connectAgain.addEventListener("click", () => {
      this.unfold();
      els.connect.focus();
    });
  }

  /** Folded when the settings hold a complete key, open otherwise. */
  show(settings: SettingsView): void {
    const keyId = connectedKey(settings, this.#siteHost);
    if (keyId === null) {
      this.unfold();
      return;
    }
    this.#els.keySummaryId.textContent = keyId;
    this.#setFolded(true);
    this.#primary("save");
  }

  /** Opens the section, for pairing anew or for a key the user must mend. */
  unfold(): void {
    this.#setFolded(false);
    this.#primary("connect");
  }

  get folded(): boolean {
    return !this.#els.keySummary.hidden;
  }

  #setFolded(folded: boolean): void {
    const els = this.#els;
    // Focus inside a part about to be hidden would be lost; the line that replaces it takes it.
    const focusLost =
      folded && els.keyUnfolded.some((part) => part.contains(els.keySummary.ownerDocument.activeElement));
    els.keySummary.hidden = !folded;
    for (const part of els.keyUnfolded) part.hidden = folded;
    if (focusLost) els.connectAgain.focus();
  }

  #primary(which: "connect" | "save"): void {
    this.#els.connect.classList.toggle("primary", which === "connect");
    this.#els.save.classList.toggle("primary", which === "save");
  }
}

// The settings form: filling it from a settings view, reading it back as the
// record `save_settings` takes, saving it, and the secret field's
// placeholder, which tells whether an empty secret keeps the stored one.

import { errText, markup, text } from "../logic/markup";
import {
  isSavedVariablesPath,
  keyIdProblem,
  keyProblem,
  settingsRecord,
  type SettingsRecord,
  type SettingsView,
} from "../logic/settings-view";
import type { Program } from "../logic/program";
import type { Core, PageState } from "../page-context";
import { el, failureText } from "./dom";
import type { PageElements } from "./elements";
import type { KeySection } from "./key-section";
import type { LogPane } from "./log";
import type { StatusArea } from "./status";

export const STORED_SECRET = "(stored; leave blank to keep)";
export const SECRET_REQUIRED = "(required for a different key id)";
export const KEYRING_WAIT = "Waiting for the desktop keyring: unlock it if it asks.";

/**
 * A save that takes longer than this is waiting for the desktop keyring,
 * whose unlock prompt may be open; a quicker one says nothing, so that the
 * notice does not flash.
 */
export const KEYRING_NOTICE_DELAY_MS = 400;

export interface FormDeps {
  readonly program: Program;
  readonly core: Core;
  readonly state: PageState;
  readonly log: LogPane;
  readonly status: StatusArea;
  readonly keySection: KeySection;
}

/**
 * Selects `value`; a value the list does not offer (a settings file edited by
 * hand) gets an option of its own, so saving the form does not change it.
 */
function choose(select: HTMLSelectElement, value: string): void {
  for (const extra of select.querySelectorAll("option[data-extra]")) extra.remove();
  if (![...select.options].some((option) => option.value === value)) {
    select.append(el(select.ownerDocument, "option", { value, "data-extra": true }, [value]));
  }
  select.value = value;
}

export class SettingsForm {
  readonly #els: PageElements;
  readonly #deps: FormDeps;

  constructor(els: PageElements, deps: FormDeps) {
    this.#els = els;
    this.#deps = deps;
    els.keyId.addEventListener("input", () => this.#updateSecretPlaceholder());
    els.path.addEventListener("input", () => this.#titlePath());
    // The end of a path tells one game folder from another; the whole path is in the tooltip.
    els.path.addEventListener("blur", () => this.#showPathEnd());
    // A narrower window would otherwise show the path's middle.
    els.path.ownerDocument.defaultView?.addEventListener("resize", () => this.#showPathEnd());
  }

  fill(settings: SettingsView): void {
    const els = this.#els;
    els.keyId.value = settings.keyId;
    els.secret.value = "";
    els.secret.placeholder = settings.hasSecret ? STORED_SECRET : "";
    this.setPath(settings.savedVariablesPath);
    choose(els.game, settings.game);
    choose(els.region, settings.region);
    els.auto.checked = settings.autoUpload;
    this.#deps.keySection.show(settings);
  }

  read(): SettingsRecord {
    const els = this.#els;
    return settingsRecord(this.#deps.state.settings, {
      keyId: els.keyId.value.trim(),
      secret: els.secret.value.trim(),
      savedVariablesPath: els.path.value.trim(),
      game: els.game.value,
      region: els.region.value,
      autoUpload: els.auto.checked,
    });
  }

  showStoredKey(keyId: string): void {
    this.#els.keyId.value = keyId;
    this.#els.secret.value = "";
    this.#els.secret.placeholder = STORED_SECRET;
  }

  setPath(path: string): void {
    this.#els.path.value = path;
    this.#titlePath();
    this.#showPathEnd();
  }

  #titlePath(): void {
    const path = this.#els.path;
    if (path.value === "") path.removeAttribute("title");
    else path.title = path.value;
  }

  #showPathEnd(): void {
    const path = this.#els.path;
    if (path.ownerDocument.activeElement !== path) path.scrollLeft = path.scrollWidth;
  }

  /**
   * The form's record with a key id that breaks the key id rule, or a path of
   * the wrong shape, replaced by the stored one: a typo must not drop a
   * working key (and the secret pairing stored with it) or a watched file.
   * The reasons go with it, for the user.
   */
  #recordToSave(): { record: SettingsRecord; refused: string[]; kept: Partial<Record<"keyId" | "path", string>> } {
    const stored = this.#deps.state.settings;
    const record = this.read();
    const refused: string[] = [];
    const kept: Partial<Record<"keyId" | "path", string>> = {};
    const keyRule = record.keyId === "" ? null : keyIdProblem(record.keyId, this.#deps.program.siteHost);
    if (keyRule !== null) {
      kept.keyId = this.#els.keyId.value;
      const stays = stored.keyId.trim() === "" ? "" : `, so the stored key ${stored.keyId.trim()} stays`;
      refused.push(`The key id was not saved${stays}. ${keyRule}`);
      record.keyId = stored.keyId;
      record.secret = "";
    }
    if (record.savedVariablesPath !== "" && !isSavedVariablesPath(record.savedVariablesPath)) {
      kept.path = this.#els.path.value;
      const stays = stored.savedVariablesPath.trim() === "" ? "" : ", so the stored one stays";
      refused.push(
        `The file was not saved${stays}. It must be a Brokerly.lua in WTF/Account/<account>/SavedVariables/: ` +
          "use Detect or Browse.",
      );
      record.savedVariablesPath = stored.savedVariablesPath;
    }
    return { record, refused, kept };
  }

  async save(): Promise<boolean> {
    const { core, state, log, status } = this.#deps;
    const { record, refused, kept } = this.#recordToSave();
    let view: SettingsView;
    const stopNotice = this.#noticeWhileKeyringWaits();
    try {
      view = await core.invoke("save_settings", { settings: record });
    } catch (error) {
      log.append(`could not save settings: ${failureText(error)}`, "err");
      return false;
    } finally {
      stopNotice();
    }
    state.settings = view;
    this.fill(view);
    // An answer about the settings as they were may no longer hold.
    status.clearAnswer();
    // What was refused stays in its field, so the typo can be mended.
    if (kept.keyId !== undefined) {
      this.#els.keyId.value = kept.keyId;
      this.#updateSecretPlaceholder();
      // The stored key folds the section; the refused one must stay in sight to be mended.
      this.#deps.keySection.unfold();
    }
    if (kept.path !== undefined) this.#els.path.value = kept.path;
    if (refused.length > 0) {
      const message = refused.join(" ");
      log.append(`settings saved, but: ${message}`, "err");
      // The problem box stays above what the upload cycle writes next.
      status.setProblem(markup`<span class="err">${text(message)}</span>`);
      return true;
    }
    const problem = keyProblem(view, this.#deps.program.siteHost);
    if (problem !== null) {
      log.append(`settings saved, but: ${problem}`, "err");
      status.setStatus(errText(problem));
    } else {
      log.append("settings saved");
    }
    return true;
  }

  /** Shows the keyring notice beside the form's buttons once a save has waited a moment; the returned function ends it. */
  #noticeWhileKeyringWaits(): () => void {
    const outcome = this.#els.formOutcome;
    const timer = setTimeout(() => {
      outcome.textContent = KEYRING_WAIT;
      outcome.className = "outcome";
    }, KEYRING_NOTICE_DELAY_MS);
    return () => {
      clearTimeout(timer);
      if (outcome.textContent === KEYRING_WAIT) outcome.textContent = "";
    };
  }

  #updateSecretPlaceholder(): void {
    const { settings } = this.#deps.state;
    let placeholder = "";
    if (settings.hasSecret) {
      placeholder = this.#els.keyId.value.trim() === settings.keyId.trim() ? STORED_SECRET : SECRET_REQUIRED;
    }
    this.#els.secret.placeholder = placeholder;
  }
}

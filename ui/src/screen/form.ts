// The settings form: filling it from a settings view, reading it back as the
// record `save_settings` takes, saving it, and the secret field's
// placeholder, which tells whether an empty secret keeps the stored one.

import { errText } from "../logic/markup";
import { keyProblem, settingsRecord, type SettingsRecord, type SettingsView } from "../logic/settings-view";
import type { Core, PageState } from "../page-context";
import { el, failureText } from "./dom";
import type { PageElements } from "./elements";
import type { LogPane } from "./log";
import type { StatusArea } from "./status";

export const STORED_SECRET = "(stored; leave blank to keep)";
export const SECRET_REQUIRED = "(required for a different key id)";

export interface FormDeps {
  readonly core: Core;
  readonly state: PageState;
  readonly log: LogPane;
  readonly status: StatusArea;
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
  }

  fill(settings: SettingsView): void {
    const els = this.#els;
    els.keyId.value = settings.keyId;
    els.secret.value = "";
    els.secret.placeholder = settings.hasSecret ? STORED_SECRET : "";
    els.path.value = settings.savedVariablesPath;
    choose(els.game, settings.game);
    choose(els.region, settings.region);
    els.auto.checked = settings.autoUpload;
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
  }

  async save(): Promise<boolean> {
    const { core, state, log, status } = this.#deps;
    let view: SettingsView;
    try {
      view = await core.invoke<SettingsView>("save_settings", { settings: this.read() });
    } catch (error) {
      log.append(`could not save settings: ${failureText(error)}`, "err");
      return false;
    }
    state.settings = view;
    this.fill(view);
    const problem = keyProblem(view);
    if (problem !== null) {
      log.append(`settings saved, but: ${problem}`, "err");
      status.setStatus(errText(problem));
    } else {
      log.append("settings saved");
    }
    return true;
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

// The update notice: shown when the site publishes a newer version that the
// user has not put off with "Later"; checked at start and once a day.

import type { Program } from "../logic/program";
import type { UpdateReply } from "../core-commands";
import type { Core } from "../page-context";
import { STORAGE_KEYS, type PageStorage } from "../page-storage";
import { el, failureText, whileBusy } from "./dom";
import type { LogPane } from "./log";

export const UPDATE_CHECK_INTERVAL_MS = 24 * 60 * 60 * 1000;

export type { UpdateReply };

export interface UpdateDeps {
  readonly program: Program;
  readonly core: Core;
  readonly storage: PageStorage;
  readonly log: LogPane;
}

export class UpdateNotice {
  readonly #element: HTMLElement;
  readonly #deps: UpdateDeps;
  #timer: ReturnType<typeof setInterval> | null = null;

  constructor(element: HTMLElement, deps: UpdateDeps) {
    this.#element = element;
    this.#deps = deps;
  }

  /** Checks now and every 24 hours; a second call restarts the schedule instead of adding one. */
  start(): void {
    if (this.#timer !== null) clearInterval(this.#timer);
    this.#timer = setInterval(() => void this.check(), UPDATE_CHECK_INTERVAL_MS);
    void this.check();
  }

  async check(): Promise<void> {
    const { core, storage, log } = this.#deps;
    let reply: UpdateReply;
    try {
      reply = await core.invoke("check_for_update");
    } catch (error) {
      log.append(`update check skipped: ${failureText(error)}`);
      return;
    }
    if (!reply.newer) {
      this.#element.hidden = true;
      return;
    }
    if (storage.get(STORAGE_KEYS.updateDismissed) === reply.latest) return;
    this.#show(reply);
    log.append(`sync ${reply.latest} is available; you are on ${reply.current}`);
  }

  #show(reply: UpdateReply): void {
    const doc = this.#element.ownerDocument;
    const released = reply.released ? ` (released ${reply.released})` : "";
    const download = el(doc, "button", { id: "updateOpen", type: "button", class: "primary" }, ["Download"]);
    const later = el(doc, "button", { id: "updateLater", type: "button" }, ["Later"]);
    download.addEventListener("click", () => void whileBusy(download, () => this.#open(reply)));
    later.addEventListener("click", () => this.#later(reply));
    this.#element.replaceChildren(
      el(doc, "p", {}, [
        el(doc, "b", {}, [`Brokerly sync ${reply.latest}`]),
        ` is available${released}; you are on ${reply.current}. Install it over this one; your settings and key stay.`,
      ]),
      el(doc, "div", { class: "actions" }, [download, later]),
    );
    this.#element.hidden = false;
  }

  async #open(reply: UpdateReply): Promise<void> {
    const fallback = `${this.#deps.program.siteUrl}/download`;
    try {
      await this.#deps.core.invoke("open_site_url", { url: reply.page || fallback });
    } catch (error) {
      this.#deps.log.append(`could not open the browser: ${failureText(error)}. Go to ${fallback}`, "err");
    }
  }

  #later(reply: UpdateReply): void {
    this.#element.hidden = true;
    this.#deps.storage.set(STORAGE_KEYS.updateDismissed, reply.latest);
  }
}

// The log pane: newest line first, each with the local time of day, at most
// 100 lines. Texts are inserted as text, never as markup.

import type { LogClass } from "../logic/markup";
import { timeText } from "../logic/time";
import { el } from "./dom";

export const LOG_LIMIT = 100;
/** A service may send a reply's `error` of any length; the log shows a readable start of it. */
export const LOG_LINE_LIMIT = 1000;

/** Cuts a text to `LOG_LINE_LIMIT` code points, never inside a surrogate pair, marking the cut. */
export function cutLogText(text: string): string {
  if (text.length <= LOG_LINE_LIMIT) return text;
  const points = Array.from(text);
  if (points.length <= LOG_LINE_LIMIT) return text;
  return points.slice(0, LOG_LINE_LIMIT).join("") + "…";
}

/** A line as it was appended, for whoever listens while a button works. */
export interface AppendedLine {
  readonly text: string;
  readonly cls: LogClass;
}

export class LogPane {
  readonly #list: HTMLElement;
  readonly #listeners = new Set<(line: AppendedLine) => void>();

  constructor(list: HTMLElement) {
    this.#list = list;
  }

  append(text: string, cls: LogClass = null): void {
    for (const listener of this.#listeners) listener({ text, cls });
    const doc = this.#list.ownerDocument;
    const line = el(doc, "li", { class: cls ?? "none" }, [
      el(doc, "span", { class: "time" }, [timeText(Date.now())]),
      el(doc, "span", { class: "text" }, [cutLogText(text)]),
    ]);
    this.#list.prepend(line);
    while (this.#list.children.length > LOG_LIMIT) this.#list.lastElementChild?.remove();
  }

  /** The newest `count` lines as the pane shows them, newest first: the time of day, then the text. */
  recentLines(count: number): string[] {
    return Array.from(this.#list.children)
      .slice(0, count)
      .map((line) => {
        const time = line.querySelector(".time")?.textContent ?? "";
        const text = line.querySelector(".text")?.textContent ?? "";
        return `${time} ${text}`;
      });
  }

  /** Collects the lines appended from now until the returned function is called, which answers them. */
  record(): () => AppendedLine[] {
    const lines: AppendedLine[] = [];
    const listener = (line: AppendedLine): void => void lines.push(line);
    this.#listeners.add(listener);
    return () => {
      this.#listeners.delete(listener);
      return lines;
    };
  }
}

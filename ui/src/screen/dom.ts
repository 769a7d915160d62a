// Small helpers for building the page's elements. Texts always go in as
// text nodes, so nothing from the settings, the file, the core or the server
// can become markup; the only HTML the screen inserts is a `Markup`, which
// escaped its outside values when it was built.

import type { Markup } from "../logic/markup";

type Child = Node | string;

export interface Attributes {
  [name: string]: string | boolean | undefined;
}

/** An element with attributes (true gives an empty attribute, false or undefined none) and children. */
export function el<K extends keyof HTMLElementTagNameMap>(
  doc: Document,
  tag: K,
  attributes: Attributes = {},
  children: Child[] = [],
): HTMLElementTagNameMap[K] {
  const element = doc.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === undefined || value === false) continue;
    element.setAttribute(name, value === true ? "" : value);
  }
  for (const child of children) element.append(typeof child === "string" ? doc.createTextNode(child) : child);
  return element;
}

/** Replaces an element's content with markup built by the page. */
export function setMarkup(element: HTMLElement, content: Markup): void {
  element.innerHTML = content.html;
}

/** The one line of text of a rejected core call or a failed action. */
export function failureText(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return text.replace(/[\r\n]+/g, " ");
}

/**
 * Marks a button unavailable while its command runs. It keeps focus, so a
 * keyboard user stays on it (the `disabled` attribute would drop focus to
 * the page); clicks on it are ignored through `isBusy`.
 */
export function setBusy(button: HTMLButtonElement, busy: boolean): void {
  if (busy) button.setAttribute("aria-disabled", "true");
  else button.removeAttribute("aria-disabled");
}

export function isBusy(button: HTMLButtonElement): boolean {
  return button.getAttribute("aria-disabled") === "true";
}

/**
 * Runs `work` with `button` busy, so a second click cannot start the same
 * command twice; a click while it runs does nothing.
 */
export async function whileBusy(button: HTMLButtonElement, work: () => Promise<void>): Promise<void> {
  if (isBusy(button)) return;
  setBusy(button, true);
  try {
    await work();
  } finally {
    setBusy(button, false);
  }
}

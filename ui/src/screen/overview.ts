// The line at the top of the window. It keeps the facts the flows told it
// and redraws every half minute, so "3 min ago" stays true while nothing
// else happens.

import { emptyOverview, overviewLine, type OverviewFacts } from "../logic/overview";
import { setMarkup } from "./dom";

const REDRAW_MS = 30000;

export class OverviewLine {
  readonly #element: HTMLElement;
  #facts: OverviewFacts = emptyOverview();

  constructor(element: HTMLElement) {
    this.#element = element;
    this.#draw();
    element.ownerDocument.defaultView?.setInterval(() => this.#draw(), REDRAW_MS);
  }

  show(change: Partial<OverviewFacts>): void {
    this.#facts = { ...this.#facts, ...change };
    this.#draw();
  }

  #draw(): void {
    const line = overviewLine(this.#facts, Date.now());
    setMarkup(this.#element, line.content);
    this.#element.dataset.tone = line.tone;
  }
}

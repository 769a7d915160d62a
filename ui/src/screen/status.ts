// The status area: an optional problem box above the current status content.
// Both are page markup; values from outside were escaped when it was built.

import { join, markup, text, type Markup } from "../logic/markup";
import { setMarkup } from "./dom";

export class StatusArea {
  readonly #element: HTMLElement;
  #content: Markup = text("Not configured.");
  #problem: Markup | null = null;

  constructor(element: HTMLElement) {
    this.#element = element;
    this.#draw();
  }

  setStatus(content: Markup): void {
    this.#content = content;
    this.#draw();
  }

  setProblem(content: Markup): void {
    this.#problem = content;
    this.#draw();
  }

  clearProblem(): void {
    if (this.#problem === null) return;
    this.#problem = null;
    this.#draw();
  }

  #draw(): void {
    const problem = this.#problem === null ? text("") : markup`<div class="problem">${this.#problem}</div>`;
    setMarkup(this.#element, join(problem, markup`<div class="status-content">${this.#content}</div>`));
  }
}

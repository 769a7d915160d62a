// The status area: an optional problem box and an optional answer box above
// the current status content. All are page markup; values from outside were
// escaped when it was built.

import { join, markup, text, type Markup } from "../logic/markup";
import { setMarkup } from "./dom";

export class StatusArea {
  readonly #element: HTMLElement;
  #content: Markup = text("Not configured.");
  #problem: Markup | null = null;
  #answer: Markup | null = null;

  constructor(element: HTMLElement) {
    this.#element = element;
    this.#draw();
  }

  setStatus(content: Markup): void {
    this.#content = content;
    this.#draw();
  }

  /** A problem is newer news than the answer shown, which it replaces. */
  setProblem(content: Markup): void {
    this.#problem = content;
    this.#answer = null;
    this.#draw();
  }

  /**
   * The answer to something the user asked for. The upload cycles rewrite the
   * status content as they go, and one running meanwhile would wipe the
   * answer out moments after it came; it stays above them instead, until a
   * problem or the next answer takes its place.
   */
  showAnswer(content: Markup): void {
    this.#answer = content;
    this.#draw();
  }

  clearAnswer(): void {
    if (this.#answer === null) return;
    this.#answer = null;
    this.#draw();
  }

  clearProblem(): void {
    if (this.#problem === null) return;
    this.#problem = null;
    this.#draw();
  }

  #draw(): void {
    const problem = this.#problem === null ? text("") : markup`<div class="problem">${this.#problem}</div>`;
    const answer = this.#answer === null ? text("") : markup`<div class="answer">${this.#answer}</div>`;
    setMarkup(this.#element, join(problem, answer, markup`<div class="status-content">${this.#content}</div>`));
  }
}

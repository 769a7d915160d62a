// A stand-in for the core in page tests: records every call and answers each
// command from a per-command table (a value, a failure text, or a function of
// the arguments), and lets a test emit "scan-file-changed".

import type { Core, Unlisten } from "../../src/page-context";

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

/** A failure of a command: the one line of text the core would reject with. */
export class Failure {
  constructor(readonly text: string) {}
}

/** Answers a call from its arguments and the number of earlier calls of the same command. */
export type AnswerFn = (args: Record<string, unknown>, call: number) => unknown;
type Answer = unknown | Failure | AnswerFn;

export class FakeCore implements Core {
  readonly calls: Call[] = [];
  readonly #answers = new Map<string, Answer>();
  readonly #listeners = new Map<string, Set<(payload: unknown) => void>>();
  /** What the open-file dialog returns. */
  dialogResult: string | null | Failure = null;
  /** How often the page asked to release memory. */
  releases = 0;

  releaseMemory(): void {
    this.releases++;
  }

  /** Sets the answer of a command: a value, a `Failure`, or a function (which may return a promise or a `Failure`). */
  answer(name: string, answer: AnswerFn): this;
  answer(name: string, answer: Answer): this;
  answer(name: string, answer: Answer): this {
    this.#answers.set(name, answer);
    return this;
  }

  /** Calls of one command, in order. */
  callsOf(name: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.name === name).map((c) => c.args);
  }

  /** The command names in call order. */
  names(): string[] {
    return this.calls.map((c) => c.name);
  }

  async invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
    const count = this.callsOf(name).length;
    this.calls.push({ name, args });
    if (!this.#answers.has(name)) throw `unknown command \`${name}\``;
    let answer = this.#answers.get(name);
    if (typeof answer === "function")
      answer = await (answer as (a: Record<string, unknown>, n: number) => unknown)(args, count);
    if (answer instanceof Failure) throw answer.text;
    return structuredClone(answer) as T;
  }

  listen<T>(event: string, handler: (payload: T) => void): Unlisten {
    const set = this.#listeners.get(event) ?? new Set();
    const fn = handler as (payload: unknown) => void;
    set.add(fn);
    this.#listeners.set(event, set);
    return () => set.delete(fn);
  }

  emit(event: string, payload: unknown = null): void {
    for (const fn of this.#listeners.get(event) ?? []) fn(payload);
  }

  async openFileDialog(nearPath: string): Promise<string | null> {
    this.calls.push({ name: "openFileDialog", args: { nearPath } });
    if (this.dialogResult instanceof Failure) throw this.dialogResult.text;
    return this.dialogResult;
  }
}

/** A local storage in memory; `broken` makes every call throw, as a storage switched off does. */
export class MemoryStorage implements Storage {
  readonly #items = new Map<string, string>();
  broken = false;

  get length(): number {
    this.#check();
    return this.#items.size;
  }
  clear(): void {
    this.#check();
    this.#items.clear();
  }
  getItem(key: string): string | null {
    this.#check();
    return this.#items.get(key) ?? null;
  }
  key(index: number): string | null {
    this.#check();
    return [...this.#items.keys()][index] ?? null;
  }
  removeItem(key: string): void {
    this.#check();
    this.#items.delete(key);
  }
  setItem(key: string, value: string): void {
    this.#check();
    this.#items.set(key, String(value));
  }
  #check(): void {
    if (this.broken) throw new DOMException("The operation is insecure.", "SecurityError");
  }
}

// A screen in a happy-dom document with a recording fake core, memory
// storage and fake flows, and small helpers to drive it.

import { vi } from "vitest";
import type { UploadReply } from "../../src/logic/explain";
import { PRODUCTION_PROGRAM, type Program } from "../../src/logic/program";
import type { SettingsView } from "../../src/logic/settings-view";
import { initialPageState, type PageState, type Screen, type ScreenActions } from "../../src/page-context";
import { PageStorage } from "../../src/page-storage";
import { createScreen } from "../../src/screen/screen";
import { FakeCore, MemoryStorage } from "../support/fake-core";
import { view } from "../support/settings";

export { KEY, PATH, view } from "../support/settings";

export interface FakeActions extends ScreenActions {
  startWatching: ReturnType<typeof vi.fn<() => Promise<void>>>;
  runUploadCycle: ReturnType<typeof vi.fn<ScreenActions["runUploadCycle"]>>;
  refreshTables: ReturnType<typeof vi.fn<ScreenActions["refreshTables"]>>;
  connect: ReturnType<typeof vi.fn<() => Promise<void>>>;
  invokeSigned: ReturnType<typeof vi.fn<(command: string, args?: Record<string, unknown>) => Promise<UploadReply>>>;
}

export interface Page {
  root: HTMLElement;
  screen: Screen;
  core: FakeCore;
  memory: MemoryStorage;
  state: PageState;
  actions: FakeActions;
  byId<T extends HTMLElement = HTMLElement>(id: string): T;
  click(id: string): Promise<void>;
  type(id: string, value: string): void;
  /** Log texts as shown, newest first. */
  logTexts(): string[];
  logClasses(): string[];
}

/**
 * Lets the promise chains started by a click run to their end. The fake core
 * answers without timers, so draining the microtask queue is enough (and
 * works under fake timers too).
 */
export async function settle(): Promise<void> {
  for (let i = 0; i < 50; i += 1) await Promise.resolve();
}

/**
 * `save_settings` as the core answers it: the record saved, seen as a view
 * (a non-empty secret is stored; an empty one is kept for the same key id).
 */
export function echoSave(core: FakeCore, stored: () => SettingsView): void {
  core.answer("save_settings", (args: Record<string, unknown>) => {
    const record = args.settings as Record<string, unknown> & { secret: string; keyId: string };
    const before = stored();
    const { secret, ...rest } = record;
    return {
      ...rest,
      hasSecret: secret !== "" || (before.hasSecret && before.keyId.trim() === record.keyId.trim()),
    };
  });
}

/** `autostart` is what `get_autostart` answers when the screen is built. */
export function openPage(
  settings: SettingsView = view(),
  autostart: unknown = false,
  program: Program = PRODUCTION_PROGRAM,
): Page {
  document.body.replaceChildren();
  const root = document.createElement("div");
  root.id = "app";
  document.body.append(root);
  const core = new FakeCore();
  const memory = new MemoryStorage();
  const state = initialPageState(program);
  state.settings = settings;
  echoSave(core, () => state.settings);
  core.answer("get_autostart", autostart);
  const actions: FakeActions = {
    startWatching: vi.fn(async () => {}),
    runUploadCycle: vi.fn(async () => {}),
    refreshTables: vi.fn(async () => undefined),
    connect: vi.fn(async () => {}),
    invokeSigned: vi.fn(async () => ({ status: 200, body: "{}", sentTs: 0, clockOffset: 0 })),
  };
  const screen = createScreen(root, { program, core, storage: new PageStorage(() => memory), state, actions });
  // Building the screen reads the autostart entry; tests count the calls their own steps make.
  core.calls.splice(0);
  const byId = <T extends HTMLElement = HTMLElement>(id: string): T => {
    const element = document.getElementById(id);
    if (element === null) throw new Error(`no element #${id}`);
    return element as T;
  };
  return {
    root,
    screen,
    core,
    memory,
    state,
    actions,
    byId,
    async click(id) {
      byId(id).click();
      await settle();
    },
    type(id, value) {
      const input = byId<HTMLInputElement>(id);
      input.value = value;
      input.dispatchEvent(new Event("input", { bubbles: true }));
    },
    logTexts: () => [...byId("log").querySelectorAll(".text")].map((t) => t.textContent ?? ""),
    logClasses: () => [...byId("log").children].map((li) => li.className),
  };
}

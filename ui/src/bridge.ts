// The page's only way to the core. The native shell installs
// `window.__brokerly` before the page's scripts run; everything else in the
// page goes through `invoke`, `listen` and `openFileDialog` below, so another
// shell can bring its own transport without touching the rest of the page.

import type { CommandArgs, CommandName, CommandResult } from "./core-commands";
import type { Program } from "./logic/program";
import type { Core, Unlisten } from "./page-context";

interface NativeBridge {
  invoke(name: string, args: string, body?: string): Promise<unknown>;
  openFileDialog(args: string): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): number;
  unlisten(id: number): void;
}

declare global {
  interface Window {
    __brokerly?: NativeBridge;
    /** Installed by the Linux window's web extension. */
    __brokerlyReleaseMemory?: () => void;
    __brokerlyProgram?: Partial<Program>;
  }
}

const unavailable = "the command bridge is not available";

function native(): NativeBridge {
  const bridge = window.__brokerly;
  if (!bridge) throw unavailable;
  return bridge;
}

/** The text of a rejected call, as the core worded it, on one line. */
export function errorText(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return text.replace(/[\r\n]+/g, " ");
}

/**
 * Calls a core command with its named arguments. Resolves with the result
 * (a string result as that string, a large text as its UTF-8 bytes, anything
 * else as its JSON value); rejects with one line of error text. An upload's
 * `body`, megabytes of JSON text, goes beside the other arguments rather
 * than escaped into theirs.
 */
export async function invoke<C extends CommandName>(name: C, ...args: CommandArgs<C>): Promise<CommandResult<C>> {
  const { body, ...rest }: Record<string, unknown> = args[0] ?? {};
  try {
    const bridge = native();
    const result =
      typeof body === "string"
        ? await bridge.invoke(name, JSON.stringify(rest), body)
        : await bridge.invoke(name, JSON.stringify(args[0] ?? {}));
    return result as CommandResult<C>;
  } catch (error) {
    throw errorText(error);
  }
}

/** Subscribes to a core event; the returned function unsubscribes. */
export function listen<T>(event: string, handler: (payload: T) => void): Unlisten {
  const bridge = native();
  const id = bridge.listen(event, (payload) => handler(payload as T));
  return () => bridge.unlisten(id);
}

/**
 * The open-file dialog for the SavedVariables file, opening near `nearPath`
 * (the path the form holds) or in a game folder the core finds: the chosen
 * path, or null when the user cancels.
 */
export async function openFileDialog(nearPath: string): Promise<string | null> {
  try {
    const path = await native().openFileDialog(JSON.stringify({ path: nearPath }));
    return typeof path === "string" ? path : null;
  } catch (error) {
    throw errorText(error);
  }
}

/**
 * Has the web view collect, where it offers a way: in a task of its own, so
 * that nothing of the caller's frames is still on the stack.
 */
function releaseMemory(): void {
  setTimeout(() => window.__brokerlyReleaseMemory?.(), 0);
}

/** The core as the screen and the flows use it. */
export const nativeCore: Core = { invoke, listen, openFileDialog, releaseMemory };

/** The build constants the native shell reports, or nothing outside the window. */
export function nativeProgram(): Partial<Program> {
  return window.__brokerlyProgram ?? {};
}

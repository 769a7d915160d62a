// The page's only way to the core. The native shell installs
// `window.__brokerly` before the page's scripts run; everything else in the
// page goes through `invoke` and `listen` below, so another shell can bring
// its own transport without touching the rest of the page.

export type Unlisten = () => void;

interface NativeBridge {
  invoke(name: string, args: string): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): number;
  unlisten(id: number): void;
}

declare global {
  interface Window {
    __brokerly?: NativeBridge;
  }
}

function native(): NativeBridge {
  const bridge = window.__brokerly;
  if (!bridge) throw new Error("the command bridge is not available");
  return bridge;
}

/** Calls a core command; rejects with one line of error text. */
export async function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await native().invoke(name, JSON.stringify(args))) as T;
}

/** Subscribes to a core event; the returned function unsubscribes. */
export function listen<T>(event: string, handler: (payload: T) => void): Unlisten {
  const bridge = native();
  const id = bridge.listen(event, (payload) => handler(payload as T));
  return () => bridge.unlisten(id);
}

/** The text of a rejected `invoke`, as the core worded it. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

// The page's side of the bridge to the core, installed by the window before
// any page script runs. It gives the page `__brokerly` (see ../bridge.ts),
// whichever way the web view carries messages: a view that answers each
// message (WebKit's script message handler with a reply), or one that only
// sends messages both ways (WebView2's web messages), where each call
// carries a number and its answer comes back with that number. Everything
// above carrying the messages is the same for both.

/** A string result as itself; any other result, an error or a large text by name as a one-member object. */
export type Answer = string | { j: string } | { e: string } | { h: string };

/**
 * A call as the core reads it (src/shell/bridge_host.h). An upload's document
 * travels as `body` beside the arguments' JSON text, never escaped into it.
 */
export type Call =
  { kind: "invoke"; name: string; args: string; body?: string } | { kind: "openFileDialog"; args: string };

/** A web view that answers each message. */
export interface ReplyChannel {
  postMessage(message: Call): Promise<unknown>;
}

/** A large text handed over as bytes beside the messages, for the numbered call `additionalData.id`. */
export interface SharedBufferEvent {
  additionalData: unknown;
  getBuffer(): ArrayBuffer;
}

/** A web view that sends messages both ways without answering any. */
export interface MessageChannel {
  postMessage(message: string): void;
  addEventListener(type: "message", listener: (event: { data: unknown }) => void): void;
  addEventListener(type: "sharedbufferreceived", listener: (event: SharedBufferEvent) => void): void;
  releaseBuffer?(buffer: ArrayBuffer): void;
}

export type Transport = { kind: "reply"; channel: ReplyChannel } | { kind: "numbered"; channel: MessageChannel };

/** What the page finds as `__brokerly`. */
export interface NativeBridge {
  invoke(name: string, args: string, body?: string): Promise<unknown>;
  openFileDialog(args: string): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): number;
  unlisten(id: number): void;
}

export const lostText = "the answer of the command was lost on its way to the page";
function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

class Listeners {
  private readonly byId = new Map<number, { event: string; fn: (payload: unknown) => void }>();
  private nextId = 1;

  add(event: string, fn: (payload: unknown) => void): number {
    const id = this.nextId++;
    this.byId.set(id, { event, fn });
    return id;
  }

  remove(id: number): void {
    this.byId.delete(id);
  }

  // A listener that throws stops neither the others nor the core's message.
  emit(event: string, payload: unknown): void {
    for (const listener of Array.from(this.byId.values())) {
      if (listener.event !== event) continue;
      try {
        listener.fn(payload);
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
  }
}

function define(target: object, name: string, value: unknown): void {
  Object.defineProperty(target, name, { value });
}

// The reply form: the view's answer is the call's answer. A large text
// arrives beforehand through `__brokerlyResult` (the window's own process
// hands it over, see src/shell/gtk/web_extension.cpp), and the answer names
// it; events come through `__brokerlyEmit`.
//
// A large text answers the call as its UTF-8 bytes, exactly as the core
// sent them: the page decodes them a piece at a time as it reads them, since
// making one string of tens of megabytes would hold the page for that long.
function replyCalls(target: object, channel: ReplyChannel, listeners: Listeners): (call: Call) => Promise<unknown> {
  const arrived = new Map<string, Uint8Array | Uint8Array[]>();
  const take = (name: string): Uint8Array | Uint8Array[] => {
    const bytes = arrived.get(name);
    if (!bytes) throw lostText;
    arrived.delete(name);
    return bytes;
  };
  // The bytes come as one array or as several in order.
  define(target, "__brokerlyResult", (name: unknown, bytes: unknown) => {
    const taken =
      bytes instanceof Uint8Array
        ? bytes
        : Array.isArray(bytes) && bytes.every((chunk) => chunk instanceof Uint8Array)
          ? (bytes as Uint8Array[])
          : null;
    if (taken === null) return false;
    arrived.set(String(name), taken);
    return true;
  });
  define(target, "__brokerlyEmit", (event: string, payloadText: string) =>
    listeners.emit(event, JSON.parse(payloadText)),
  );
  return (call) => channel.postMessage(call).then((answer) => unwrap(answer, take));
}

// The numbered form: each call waits under its number for the message that
// answers it; a large text comes as a shared buffer that answers the call
// by itself.
function numberedCalls(channel: MessageChannel, listeners: Listeners): (call: Call) => Promise<unknown> {
  const waiting = new Map<number, { resolve: (value: unknown) => void; reject: (error: unknown) => void }>();
  let nextId = 1;
  const settle = (id: unknown, result: () => unknown) => {
    if (typeof id !== "number") return;
    const call = waiting.get(id);
    if (!call) return;
    waiting.delete(id);
    Promise.resolve().then(result).then(call.resolve, call.reject);
  };
  channel.addEventListener("message", ({ data }) => {
    if (!isRecord(data)) return;
    if (typeof data.event === "string") {
      listeners.emit(data.event, data.payload);
      return;
    }
    if ("answer" in data)
      settle(data.id, () =>
        unwrap(data.answer, () => {
          throw lostText;
        }),
      );
  });
  channel.addEventListener("sharedbufferreceived", (event) => {
    const id = isRecord(event.additionalData) ? event.additionalData.id : undefined;
    const buffer = event.getBuffer();
    // The bytes are copied out first, so that the buffer can go back at once.
    const bytes = new Uint8Array(buffer).slice();
    channel.releaseBuffer?.(buffer);
    settle(id, () => bytes);
  });
  return (call) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, { resolve, reject });
      channel.postMessage(JSON.stringify({ ...call, id }));
    });
}

function unwrap(answer: unknown, take: (name: string) => Uint8Array | Uint8Array[]): unknown {
  if (typeof answer === "string") return answer;
  if (!isRecord(answer)) throw lostText;
  if (typeof answer.e === "string") throw answer.e;
  if (typeof answer.h === "string") return take(answer.h);
  if (typeof answer.j === "string") return JSON.parse(answer.j);
  throw lostText;
}

/** Installs `__brokerly` on the target (the page's window) over the transport; answers what it installed. */
export function installBridge(target: object, transport: Transport): NativeBridge {
  const listeners = new Listeners();
  const call =
    transport.kind === "reply"
      ? replyCalls(target, transport.channel, listeners)
      : numberedCalls(transport.channel, listeners);
  const bridge: NativeBridge = Object.freeze({
    invoke: (name: string, args: string, body?: string) =>
      call({
        kind: "invoke",
        name: String(name),
        args: String(args),
        ...(body === undefined ? {} : { body: String(body) }),
      }),
    openFileDialog: (args: string) => call({ kind: "openFileDialog", args: String(args) }),
    listen: (event: string, fn: (payload: unknown) => void) => listeners.add(String(event), fn),
    unlisten: (id: number) => listeners.remove(id),
  });
  define(target, "__brokerly", bridge);
  return bridge;
}

/** The transport of the web view the page is in, or nothing outside the program's window. */
export function transportOf(view: unknown): Transport | undefined {
  if (!isRecord(view)) return undefined;
  const webkit = view.webkit;
  if (isRecord(webkit) && isRecord(webkit.messageHandlers) && isRecord(webkit.messageHandlers.brokerly))
    return { kind: "reply", channel: webkit.messageHandlers.brokerly as unknown as ReplyChannel };
  const chrome = view.chrome;
  if (isRecord(chrome) && isRecord(chrome.webview))
    return { kind: "numbered", channel: chrome.webview as unknown as MessageChannel };
  return undefined;
}

import { describe, expect, it, vi } from "vitest";
import {
  installBridge,
  lostText,
  transportOf,
  type Answer,
  type Call,
  type MessageChannel,
  type NativeBridge,
  type SharedBufferEvent,
} from "../../src/shim/bridge-shim";

// A fake web view for each transport, with the core's side of it in the
// test's hands: the calls that arrived, and ways to answer them.
interface View {
  bridge: NativeBridge;
  calls: Call[];
  answer(index: number, answer: Answer): void;
  answerWithBytes(index: number, bytes: Uint8Array): void;
  emit(event: string, payload: unknown): void;
}

function replyView(): View {
  const target: Record<string, unknown> = {};
  const calls: Call[] = [];
  const pending: Array<(answer: unknown) => void> = [];
  const bridge = installBridge(target, {
    kind: "reply",
    channel: {
      postMessage: (call) =>
        new Promise((resolve) => {
          calls.push(call);
          pending.push(resolve);
        }),
    },
  });
  let results = 0;
  return {
    bridge,
    calls,
    answer: (index, answer) => pending[index](answer),
    // As the web extension does: the bytes first, then the answer naming them.
    answerWithBytes: (index, bytes) => {
      const name = String(++results);
      expect((target.__brokerlyResult as (n: string, b: Uint8Array) => boolean)(name, bytes)).toBe(true);
      pending[index]({ h: name });
    },
    emit: (event, payload) => (target.__brokerlyEmit as (e: string, p: string) => void)(event, JSON.stringify(payload)),
  };
}

function numberedView(): View & { released: ArrayBuffer[]; post(data: unknown): void } {
  const target: Record<string, unknown> = {};
  const calls: Array<Call & { id: number }> = [];
  const released: ArrayBuffer[] = [];
  const listeners: {
    message: Array<(event: { data: unknown }) => void>;
    sharedbufferreceived: Array<(event: SharedBufferEvent) => void>;
  } = {
    message: [],
    sharedbufferreceived: [],
  };
  const channel: MessageChannel = {
    postMessage: (text) => {
      expect(typeof text).toBe("string");
      calls.push(JSON.parse(text));
    },
    addEventListener: (type: "message" | "sharedbufferreceived", listener: never) => listeners[type].push(listener),
    releaseBuffer: (buffer) => released.push(buffer),
  };
  const bridge = installBridge(target, { kind: "numbered", channel });
  const post = (data: unknown) => listeners.message.forEach((listener) => listener({ data }));
  return {
    bridge,
    calls,
    released,
    post,
    answer: (index, answer) => post({ id: calls[index].id, answer }),
    answerWithBytes: (index, bytes) => {
      const buffer = bytes.slice().buffer;
      listeners.sharedbufferreceived.forEach((listener) =>
        listener({ additionalData: { id: calls[index].id }, getBuffer: () => buffer }),
      );
    },
    emit: (event, payload) => post({ event, payload }),
  };
}

const utf8 = (text: string) => new TextEncoder().encode(text);
const largeText = 'é𝄞 ok "line"\n'.repeat(70000);
const sameBytes = (actual: unknown, expected: Uint8Array) =>
  actual instanceof Uint8Array && Buffer.from(actual).equals(Buffer.from(expected));

describe.each([
  { transport: "reply", view: replyView },
  { transport: "numbered", view: numberedView },
])("the bridge over the $transport transport", ({ view }) => {
  it("sends each call as the core reads it", () => {
    const v = view();
    void v.bridge.invoke("read_scan_file", '{"path":"/a"}');
    void v.bridge.openFileDialog('{"path":"/b"}');
    expect(
      v.calls.map(({ kind, ...rest }) => ({ kind, ...("name" in rest ? { name: rest.name } : {}), args: rest.args })),
    ).toEqual([
      { kind: "invoke", name: "read_scan_file", args: '{"path":"/a"}' },
      { kind: "openFileDialog", args: '{"path":"/b"}' },
    ]);
  });

  it("sends an upload's body beside its arguments, unchanged", () => {
    const v = view();
    const body = '{"realm":"é 𝄞","q":"\\"\n"}';
    void v.bridge.invoke("upload_scan", "{}", body);
    void v.bridge.invoke("get_settings", "{}");
    expect(v.calls.map(({ kind, ...rest }) => ({ kind, ...rest, id: undefined }))).toEqual([
      { kind: "invoke", name: "upload_scan", args: "{}", body, id: undefined },
      { kind: "invoke", name: "get_settings", args: "{}", id: undefined },
    ]);
    expect("body" in v.calls[1]).toBe(false);
  });

  it.each<{ name: string; answer: Answer; result?: unknown; error?: string }>([
    { name: "a string result", answer: 'é 𝄞 "q"\nline', result: 'é 𝄞 "q"\nline' },
    { name: "an empty string", answer: "", result: "" },
    { name: "an object", answer: { j: '{"a":[1,null,true],"t":"é"}' }, result: { a: [1, null, true], t: "é" } },
    { name: "null", answer: { j: "null" }, result: null },
    { name: "an error", answer: { e: "unknown command `x`" }, error: "unknown command `x`" },
    { name: "a large text that never arrived", answer: { h: "7" }, error: lostText },
  ])("answers $name", async ({ answer, result, error }) => {
    const v = view();
    const call = v.bridge.invoke("x", "{}");
    v.answer(0, answer);
    if (error === undefined) await expect(call).resolves.toEqual(result);
    else await expect(call).rejects.toBe(error);
  });

  it("answers each call of several in flight with its own answer", async () => {
    const v = view();
    const calls = [1, 2, 3].map((n) => v.bridge.invoke("echo", JSON.stringify({ n })));
    v.answer(2, { j: "3" });
    v.answer(0, "1");
    v.answer(1, { e: "2" });
    expect(await Promise.allSettled(calls)).toEqual([
      { status: "fulfilled", value: "1" },
      { status: "rejected", reason: "2" },
      { status: "fulfilled", value: 3 },
    ]);
  });

  // The page's Lua reader decodes them, and refuses bytes that are not UTF-8.
  it.each([
    { name: "a large text", bytes: utf8(largeText) },
    { name: "a large text with its byte-order mark", bytes: utf8("\uFEFF" + largeText) },
    { name: "bytes that are not UTF-8", bytes: new Uint8Array([...utf8("a".repeat(70000)), 0xff, 0x41]) },
  ])("hands over $name as the exact bytes", async ({ bytes }) => {
    const v = view();
    const call = v.bridge.invoke("read_scan_file", "{}");
    v.answerWithBytes(0, bytes);
    expect(sameBytes(await call, bytes)).toBe(true);
  });

  it("answers the file dialog", async () => {
    const v = view();
    const chosen = v.bridge.openFileDialog("{}");
    const cancelled = v.bridge.openFileDialog("{}");
    v.answer(0, "/games/WTF/Brokerly.lua");
    v.answer(1, { j: "null" });
    await expect(chosen).resolves.toBe("/games/WTF/Brokerly.lua");
    await expect(cancelled).resolves.toBeNull();
  });

  it("tells events to the listeners of their name until they stop listening", () => {
    vi.useFakeTimers();
    try {
      const v = view();
      const got: string[] = [];
      v.bridge.listen("scan-file-changed", (payload) => got.push("first " + JSON.stringify(payload)));
      v.bridge.listen("scan-file-changed", () => {
        throw new Error("a listener's fault");
      });
      const second = v.bridge.listen("scan-file-changed", (payload) => got.push("second " + JSON.stringify(payload)));
      v.bridge.listen("upload-now-requested", (payload) => got.push("upload " + JSON.stringify(payload)));
      v.emit("scan-file-changed", "/games/WTF/Brokerly.lua");
      v.emit("upload-now-requested", null);
      v.bridge.unlisten(second);
      v.emit("scan-file-changed", { n: 1 });
      expect(got).toEqual([
        'first "/games/WTF/Brokerly.lua"',
        'second "/games/WTF/Brokerly.lua"',
        "upload null",
        'first {"n":1}',
      ]);
      // A listener's fault surfaces on its own, after the others have run.
      expect(() => vi.runAllTimers()).toThrow("a listener's fault");
    } finally {
      vi.useRealTimers();
    }
  });

  it("installs a bridge the page cannot change", () => {
    const v = view();
    expect(Object.isFrozen(v.bridge)).toBe(true);
  });
});

describe("the numbered transport", () => {
  it("numbers the calls and posts them as JSON text", () => {
    const v = numberedView();
    void v.bridge.invoke("get_settings", "{}");
    void v.bridge.openFileDialog('{"path":""}');
    expect(v.calls).toEqual([
      { kind: "invoke", name: "get_settings", args: "{}", id: 1 },
      { kind: "openFileDialog", args: '{"path":""}', id: 2 },
    ]);
  });

  it("leaves alone an answer for a call it does not know, and any other message", async () => {
    const v = numberedView();
    const call = v.bridge.invoke("x", "{}");
    v.post({ id: 99, answer: "not mine" });
    v.post({ id: "1", answer: "not a number" });
    v.post({ answer: "no number" });
    v.post("text");
    v.post(null);
    v.post({ id: 1 });
    v.answer(0, "mine");
    await expect(call).resolves.toBe("mine");
    // The call is over: a second answer with its number changes nothing.
    v.answer(0, "again");
    const next = v.bridge.invoke("y", "{}");
    v.answer(1, "next");
    await expect(next).resolves.toBe("next");
  });

  it("gives every shared buffer back, even one for no call", async () => {
    const v = numberedView();
    const call = v.bridge.invoke("read_scan_file", "{}");
    v.answerWithBytes(0, utf8("x".repeat(100000)));
    expect(sameBytes(await call, utf8("x".repeat(100000)))).toBe(true);
    v.answerWithBytes(0, utf8("late"));
    expect(v.released).toHaveLength(2);
  });
});

describe("the web view's transport", () => {
  it("is WebKit's message handler with replies, or WebView2's web messages", () => {
    const handler = { postMessage: () => Promise.resolve("") };
    const webview = { postMessage: () => {}, addEventListener: () => {} };
    expect(transportOf({ webkit: { messageHandlers: { brokerly: handler } } })).toEqual({
      kind: "reply",
      channel: handler,
    });
    expect(transportOf({ chrome: { webview } })).toEqual({ kind: "numbered", channel: webview });
    expect(transportOf({ webkit: { messageHandlers: {} } })).toBeUndefined();
    expect(transportOf({})).toBeUndefined();
  });
});

describe("the reply transport", () => {
  it("hands over a large text that came in several arrays as those arrays, in order", async () => {
    const target: Record<string, unknown> = {};
    let answer: (value: unknown) => void = () => undefined;
    const bridge = installBridge(target, {
      kind: "reply",
      channel: { postMessage: () => new Promise((resolve) => (answer = resolve)) },
    });
    const deliver = target.__brokerlyResult as (name: string, bytes: unknown) => boolean;
    const chunks = [utf8("é𝄞"), utf8(" line\n")];
    expect(deliver("7", [chunks[0], "not bytes"])).toBe(false);
    expect(deliver("7", chunks)).toBe(true);
    const call = bridge.invoke("read_scan_file", "{}");
    answer({ h: "7" });
    expect(await call).toEqual(chunks);
  });
});

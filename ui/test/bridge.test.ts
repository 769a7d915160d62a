// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";

import { invoke } from "../src/bridge";

afterEach(() => {
  delete window.__brokerly;
});

function nativeBridge() {
  const invoked = vi.fn<(...call: unknown[]) => Promise<unknown>>(() => Promise.resolve("done"));
  window.__brokerly = { invoke: invoked, openFileDialog: vi.fn(), listen: vi.fn(), unlisten: vi.fn() };
  return invoked;
}

describe("invoke", () => {
  it("sends a body beside the other arguments, and anything else as their JSON text", async () => {
    const invoked = nativeBridge();
    const body = '{"a":"é \\"q\\"\\n"}';
    await expect(invoke("upload_scan", { body })).resolves.toBe("done");
    await invoke("read_scan_file", { path: "/a/Brokerly.lua" });
    await invoke("get_settings");
    expect(invoked.mock.calls).toEqual([
      ["upload_scan", "{}", body],
      ["read_scan_file", '{"path":"/a/Brokerly.lua"}'],
      ["get_settings", "{}"],
    ]);
  });

  it("rejects with the core's text on one line", async () => {
    nativeBridge().mockReturnValueOnce(Promise.reject("first\nsecond"));
    await expect(invoke("upload_scan", { body: "{}" })).rejects.toBe("first second");
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { runConnectFlow, type PairPollReply, type PairStartReply } from "../../src/flows/connect";
import { startWatching } from "../../src/flows/upload";
import { PRODUCTION_PROGRAM, programWith } from "../../src/logic/program";
import type { SettingsView } from "../../src/logic/settings-view";
import { initialPageState, type PageContext } from "../../src/page-context";
import { PageStorage } from "../../src/page-storage";
import { FakeCore, Failure, MemoryStorage } from "../support/fake-core";
import { FakeScreen } from "../support/fake-screen";
import { KEY, view } from "../support/settings";

// Watching is the upload engine's; here it only has to be started, or not.
vi.mock("../../src/flows/upload", () => ({ startWatching: vi.fn(async () => {}) }));

const START: PairStartReply = {
  code: "ABCD-EFGH",
  url: "https://brokerly.app/connect/ABCDEFGH",
  expiresIn: 600,
  interval: 5,
};
const CODE = 'Approve this code on brokerly.app: <span class="code"><b>ABCD-EFGH</b></span><br>';
const EXPIRED = '<span class="err">The code expired before it was approved.</span> Press Connect to get a new one.';

const approved: PairPollReply = { status: "approved", keyId: KEY, message: null };
const pending: PairPollReply = { status: "pending", keyId: null, message: null };

/**
 * A core whose polls answer `replies` in turn (the last one repeating), and
 * the times in seconds from the start at which they were asked.
 */
function setup(replies: (PairPollReply | Failure)[], start: PairStartReply | Failure = START) {
  const began = Date.now();
  const pollTimes: number[] = [];
  const core = new FakeCore()
    .answer("pair_start", start)
    .answer("pair_poll", (_args: unknown, n: number) => {
      pollTimes.push((Date.now() - began) / 1000);
      return replies[Math.min(n, replies.length - 1)];
    })
    .answer("pair_cancel", null)
    .answer("get_settings", view());
  const screen = new FakeScreen();
  const state = initialPageState(PRODUCTION_PROGRAM);
  const ctx: PageContext = {
    program: PRODUCTION_PROGRAM,
    core,
    screen,
    storage: new PageStorage(() => new MemoryStorage()),
    state,
  };
  return { ctx, core, screen, state, pollTimes };
}

/** Runs the flow to its end under fake timers; the button must stay disabled until then. */
async function run(s: ReturnType<typeof setup>): Promise<void> {
  let done = false;
  const flow = runConnectFlow(s.ctx).then(() => (done = true));
  for (let i = 0; i < 400 && !done; i++) {
    expect(s.screen.connectEnabled).toBe(false);
    await vi.advanceTimersByTimeAsync(5000);
  }
  await flow;
  expect(s.screen.connectEnabled).toBe(true);
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.mocked(startWatching).mockReset();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("starting", () => {
  it("shows the code and the approval address, and polls `interval` seconds later", async () => {
    const s = setup([approved]);
    const flow = runConnectFlow(s.ctx);
    await vi.advanceTimersByTimeAsync(0);
    expect(s.screen.connectEnabled).toBe(false);
    expect(s.screen.connectStatus).toBe(
      CODE +
        "A browser tab should have opened at <b>https://brokerly.app/connect/ABCDEFGH</b>. " +
        "Sign in there and press Approve. The code lasts ten minutes.",
    );
    await vi.advanceTimersByTimeAsync(4999);
    expect(s.pollTimes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await flow;
    expect(s.pollTimes).toEqual([5]);
  });

  it("shows a failing start in red and enables the button again", async () => {
    const s = setup([approved], new Failure("brokerly.app had a problem (HTTP 502); press Connect again in a minute"));
    await run(s);
    expect(s.screen.connectStatus).toBe(
      '<span class="err">brokerly.app had a problem (HTTP 502); press Connect again in a minute</span>' +
        " Check the internet connection and press Connect again.",
    );
    expect(s.core.names()).toEqual(["pair_start"]);
  });

  it("names the configured site host", async () => {
    const s = setup([{ status: "retry", keyId: null, message: null }, approved]);
    s.ctx = { ...s.ctx, program: programWith({ siteHost: "test.example" }) };
    const flow = runConnectFlow(s.ctx);
    await vi.advanceTimersByTimeAsync(5000);
    expect(s.screen.connectStatus).toBe(
      'Approve this code on test.example: <span class="code"><b>ABCD-EFGH</b></span><br>' +
        '<span class="err">test.example did not answer</span>; still trying.',
    );
    await vi.advanceTimersByTimeAsync(10000);
    await flow;
    expect(s.screen.log[0].text).toBe(`connected: upload key ${KEY} received from test.example`);
  });
});

describe("polling", () => {
  it("backs off 10, 20 and 20 seconds after three retries with interval 5, then goes back to 5", async () => {
    const retry: PairPollReply = { status: "retry", keyId: null, message: "could not reach brokerly.app (timed out)" };
    const s = setup([retry, retry, retry, pending, approved]);
    await run(s);
    expect(s.pollTimes).toEqual([5, 15, 35, 55, 60]);
  });

  it("never waits less than `interval` after a retry", async () => {
    const retry: PairPollReply = { status: "retry", keyId: null, message: null };
    const s = setup([retry, pending, approved], { ...START, interval: 30 });
    await run(s);
    expect(s.pollTimes).toEqual([30, 60, 90]);
  });

  it("expires at a poll that comes exactly at the deadline", async () => {
    const s = setup([pending], { ...START, expiresIn: 10 });
    await run(s);
    expect(s.pollTimes).toEqual([5, 10]);
    expect(s.screen.connectStatus).toBe(EXPIRED);
  });

  it("shows the retry message with the code while it keeps trying", async () => {
    const s = setup([{ status: "retry", keyId: null, message: "could not reach <brokerly.app>" }, approved]);
    const flow = runConnectFlow(s.ctx);
    await vi.advanceTimersByTimeAsync(5000);
    expect(s.screen.connectStatus).toBe(
      CODE + '<span class="err">could not reach &lt;brokerly.app&gt;</span>; still trying.',
    );
    await vi.advanceTimersByTimeAsync(10000);
    await flow;
  });

  it.each(["denied", "expired", "consumed", "cancelled", "unknown"])(
    'ends on "%s" with the button enabled',
    async (status) => {
      const s = setup([pending, { status, keyId: null, message: null }]);
      await run(s);
      expect(s.screen.connectStatus).toBe(
        `<span class="err">The request was ${status}.</span> Press Connect to try again.`,
      );
      expect(s.core.names()).toEqual(["pair_start", "pair_poll", "pair_poll"]);
    },
  );

  it.each([
    ["pending", pending],
    ["idle", { status: "idle", keyId: null, message: null }],
    ["an unknown word", { status: "Pending", keyId: null, message: null }],
    ["retry", { status: "retry", keyId: null, message: "brokerly.app had a problem (HTTP 503)" }],
  ])("expires on %s after the deadline: cancels the pairing and says so", async (_, reply) => {
    const s = setup([reply], { ...START, expiresIn: 12 });
    await run(s);
    expect(s.core.callsOf("pair_cancel")).toHaveLength(1);
    expect(s.screen.connectStatus).toBe(EXPIRED);
    expect(s.core.names().at(-1)).toBe("pair_cancel");
  });

  it.each([
    ["an approval", approved, "Connected as key"],
    ["a refusal", { status: "denied", keyId: null, message: null }, "The request was denied."],
  ])("does not look at the deadline on %s", async (_, reply, shown) => {
    const s = setup([reply], { ...START, expiresIn: 2 });
    await run(s);
    expect(s.core.callsOf("pair_cancel")).toHaveLength(0);
    expect(s.screen.connectStatus).toContain(shown);
  });

  it("still shows the expiry when the cancel fails", async () => {
    const s = setup([pending], { ...START, expiresIn: 5 });
    s.core.answer("pair_cancel", new Failure("pair lock poisoned"));
    await run(s);
    expect(s.screen.connectStatus).toBe(EXPIRED);
  });

  it("stops at a failing poll with its text in red", async () => {
    const s = setup([pending, new Failure("brokerly.app refused the request (HTTP 404); press Connect again")]);
    await run(s);
    expect(s.screen.connectStatus).toBe(
      '<span class="err">brokerly.app refused the request (HTTP 404); press Connect again</span>',
    );
    expect(s.core.names()).toEqual(["pair_start", "pair_poll", "pair_poll"]);
  });
});

describe("after approval", () => {
  it("stores the key, saves the form and starts watching", async () => {
    const s = setup([approved]);
    let savedWith: SettingsView | null = null;
    s.screen.save = async () => {
      savedWith = { ...s.state.settings };
      return true;
    };
    vi.mocked(startWatching).mockImplementation(async () => {
      expect(s.screen.connectStatus).toContain("Sync is watching");
    });
    await run(s);
    expect(savedWith).toEqual(view());
    expect(s.screen.storedKey).toBe(KEY);
    // The form is saved with the paired key in it: an empty key id there would make the core drop the secret.
    expect(s.screen.saved.map((f) => f.keyId)).toEqual([KEY]);
    expect(s.screen.log).toEqual([{ text: `connected: upload key ${KEY} received from brokerly.app`, cls: "ok" }]);
    expect(s.screen.connectStatus).toBe(
      `<span class="ok">Connected as key ${KEY}.</span> Sync is watching the game file; scan the auction house and /reload.`,
    );
    expect(startWatching).toHaveBeenCalledWith(s.ctx);
    expect(s.screen.overview).toMatchObject({ keyId: KEY, uploadProblem: null });
  });

  it("enables Connect again when the pairing ends, not after the first upload", async () => {
    const s = setup([approved]);
    let enabledWhileWatching: boolean | null = null;
    vi.mocked(startWatching).mockImplementation(async () => {
      enabledWhileWatching = s.screen.connectEnabled;
    });
    await run(s);
    expect(enabledWhileWatching).toBe(true);
  });

  it.each([
    ["the path is still empty", () => true, { savedVariablesPath: "" }],
    ["the form could not be saved", () => false, {}],
  ])("asks for the SavedVariables file when %s", async (_, save, members) => {
    const s = setup([approved]);
    s.core.answer("get_settings", view(members));
    s.screen.save = async () => save();
    await run(s);
    expect(s.screen.log).toEqual([{ text: `connected: upload key ${KEY} received from brokerly.app`, cls: "ok" }]);
    expect(s.screen.connectStatus).toBe(
      `<span class="ok">Connected as key ${KEY}.</span> ` +
        "Choose the SavedVariables file below with Detect, then press Save and start.",
    );
    expect(startWatching).not.toHaveBeenCalled();
    expect(s.screen.overview.keyId).toBe(KEY);
    expect(s.screen.overview.uploadProblem).toBe(
      "Choose the SavedVariables file with Detect, then press Save and start.",
    );
  });

  it("shows a key id with markup characters literally", async () => {
    const odd = "brk_<b>x</b>&'\"";
    const s = setup([{ status: "approved", keyId: odd, message: null }]);
    s.core.answer("get_settings", view({ savedVariablesPath: "" }));
    await run(s);
    expect(s.screen.connectStatus).toBe(
      '<span class="ok">Connected as key brk_&lt;b&gt;x&lt;/b&gt;&amp;&#39;&quot;.</span> ' +
        "Choose the SavedVariables file below with Detect, then press Save and start.",
    );
    expect(s.screen.log[0].text).toBe(`connected: upload key ${odd} received from brokerly.app`);
  });

  it.each([
    [
      "fetching the settings",
      (s: ReturnType<typeof setup>) =>
        s.core.answer("get_settings", new Failure("settings.json: Permission denied (os error 13)")),
      "settings.json: Permission denied (os error 13)",
    ],
    [
      "starting to watch",
      () =>
        vi.mocked(startWatching).mockImplementation(async () => {
          throw "the path is not a SavedVariables file";
        }),
      "the path is not a SavedVariables file",
    ],
  ])("ends with the failure in red when %s fails", async (_, fail, text) => {
    const s = setup([approved]);
    fail(s);
    await run(s);
    expect(s.screen.connectStatus).toBe(`<span class="err">${text}</span>`);
  });
});

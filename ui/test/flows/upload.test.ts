import { readFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as refresh from "../../src/flows/refresh";
import { invokeSigned, moveOffBetaFolder, runUploadCycle, startPage, startWatching } from "../../src/flows/upload";
import { checkIdentity } from "../../src/flows/upload-memory";
import type { UploadReply } from "../../src/logic/explain";
import type { SettingsView } from "../../src/logic/settings-view";
import { PRODUCTION_PROGRAM } from "../../src/logic/program";
import { timeText } from "../../src/logic/time";
import { initialPageState, type PageContext, type UploadReason } from "../../src/page-context";
import { PageStorage } from "../../src/page-storage";
import { Failure, FakeCore, MemoryStorage } from "../support/fake-core";
import { FakeScreen } from "../support/fake-screen";
import { KEY, PATH, view } from "../support/settings";
import { MapTable, writeSavedVariables, type Written } from "../support/game-writer";

vi.mock("../../src/flows/refresh", () => ({
  startTableTimer: vi.fn(),
  refreshTables: vi.fn(async () => undefined),
  startRefreshChain: vi.fn(),
}));

const BETA_PATH = "/home/me/Games/wow/_classic_beta_/WTF/Account/ME/SavedVariables/Brokerly.lua";
const LIVE_PATH = "/home/me/Games/wow/_forever_/WTF/Account/ME/SavedVariables/Brokerly.lua";
const ERA_PATH = "/home/me/Games/wow/_classic_era_/WTF/Account/ME/SavedVariables/Brokerly.lua";
const NOW = Date.UTC(2027, 0, 15, 12, 0, 0);
const SCAN_TS = 1800000000;

const fixture = readFileSync(new URL("../fixtures/Brokerly.lua", import.meta.url), "utf8");

function reply(status: number, body: unknown = {}, clockOffset = 0): UploadReply {
  return { status, body: typeof body === "string" ? body : JSON.stringify(body), sentTs: SCAN_TS, clockOffset };
}

interface ScanFields {
  realm?: string;
  faction?: string;
  region?: string;
  ts?: number;
  build?: string;
  data?: string;
  addon?: string;
}

function scan(fields: ScanFields = {}): MapTable {
  return new MapTable([
    ["realm", fields.realm ?? "Stormreaver"],
    ["faction", fields.faction ?? "Alliance"],
    ["region", fields.region ?? "eu"],
    ["ts", fields.ts ?? SCAN_TS],
    ["build", fields.build ?? "1.16.0 (54321)"],
    ["addon", fields.addon ?? "2.4.1"],
    ["data", fields.data ?? "2589:20:1500:1800:1;2592:5:0:900:0"],
  ]);
}

/** `count` scans of one realm, an hour apart, oldest first. */
function scans(count: number, fields: ScanFields = {}): MapTable[] {
  return Array.from({ length: count }, (_, i) => scan({ ...fields, ts: SCAN_TS + i * 3600 }));
}

function keyOf(i: number, fields: ScanFields = {}): string {
  return `${fields.region ?? "eu"}|${fields.realm ?? "Stormreaver"}|${fields.faction ?? "Alliance"}|${SCAN_TS + i * 3600}`;
}

interface FileContents {
  scans?: Written[];
  settings?: [string, Written][];
  ledger?: boolean;
}

function savedVariables(fields: FileContents = {}): string {
  const db: [string, Written][] = [];
  if (fields.settings) db.push(["settings", new MapTable(fields.settings)]);
  db.push(["scans", fields.scans ?? []]);
  if (fields.ledger) {
    db.push([
      "ledger",
      [
        new MapTable([
          ["t", SCAN_TS],
          ["k", "sale"],
          ["name", "Linen Cloth"],
          ["q", 2],
          ["p", 100],
        ]),
      ],
    ]);
  }
  return writeSavedVariables([["BrokerlyDB", new MapTable(db)]]);
}

interface Harness {
  ctx: PageContext;
  core: FakeCore;
  screen: FakeScreen;
  memory: MemoryStorage;
  /** Changes what `read_scan_file` answers. */
  file(text: string): void;
  storedDone(): string[] | null;
}

function harness(settings: SettingsView = view(), text = savedVariables({ scans: scans(1) })): Harness {
  const core = new FakeCore();
  const screen = new FakeScreen();
  const memory = new MemoryStorage();
  const state = initialPageState(PRODUCTION_PROGRAM);
  state.settings = settings;
  const ctx: PageContext = { program: PRODUCTION_PROGRAM, core, screen, storage: new PageStorage(() => memory), state };
  let current = text;
  core
    .answer("get_settings", () => ctx.state.settings)
    .answer("read_scan_file", () => current)
    .answer("watch_file", null)
    .answer("upload_scan", reply(202, { accepted: true }))
    .answer("upload_ledger", reply(200, { stored: 1 }))
    .answer("upload_observations", reply(202, {}))
    .answer("upload_sightings", reply(200, { added: 0 }))
    .answer("upload_pvp_points", reply(200, { added: 1, characters: 1 }))
    .answer("detect_saved_variables", []);
  return {
    ctx,
    core,
    screen,
    memory,
    file: (t) => (current = t),
    storedDone: () => {
      const raw = memory.getItem("brk.uploaded");
      return raw === null ? null : (JSON.parse(raw) as string[]);
    },
  };
}

/**
 * Lets the cycle's pauses pass until the promise settles (or, without one,
 * for a while). A zero-delay timer set while timers run is due a millisecond
 * later on the fake clock, so the clock moves a millisecond at a time.
 */
async function settle<T>(promise?: Promise<T>): Promise<T | undefined> {
  let done = false;
  promise?.then(
    () => (done = true),
    () => (done = true),
  );
  for (let i = 0; i < 100 && !done; i++) await vi.advanceTimersByTimeAsync(1);
  return promise;
}

function cycle(h: Harness, reason: UploadReason = "manual"): Promise<void> {
  return settle(runUploadCycle(h.ctx, reason)) as Promise<void>;
}

const uploadedBodies = (h: Harness) => h.core.callsOf("upload_scan").map((a) => JSON.parse(a.body as string));

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  vi.clearAllMocks();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("upload cycle", () => {
  it("sends the records in order, then the new scans, and remembers them", async () => {
    const h = harness(view(), fixture);
    await cycle(h, "startup");
    expect(h.core.names()).toEqual([
      "read_scan_file",
      "upload_ledger",
      "upload_observations",
      "upload_sightings",
      "upload_pvp_points",
      "upload_scan",
      "upload_scan",
    ]);
    expect(h.screen.logTexts()).toEqual([
      "ledger: 2 entries sent, 1 new on your account page",
      "item sources: 5 lines and 2 quests sent",
      "players seen: 3 names sent, 0 new to the PvP ladder",
      "rank points: 1 new reading(s) for 1 character(s)",
      `uploaded Stormreaver Alliance: 2 listings from ${timeText(SCAN_TS * 1000)}`,
      `uploaded Nethergarde Horde: 0 listings from ${timeText(1800003600 * 1000)}`,
      "skipped Nethergarde Neutral eu: unsupported region or faction",
    ]);
    expect(h.storedDone()).toEqual([
      "EU|Stormreaver|Alliance|1800000000.7",
      "eu|Nethergarde|Horde|1800003600",
      "eu|Nethergarde|Neutral|1800000000",
    ]);
    expect(h.ctx.state.awaitingTablesTime).toBe(1800003600);
    // The chain gets the refresh's arguments from this read of the file.
    expect(refresh.startRefreshChain).toHaveBeenCalledWith(h.ctx, 0, {
      path: PATH,
      game: "forever",
      regionSetting: "eu",
      watch: null,
      region: "eu",
    });
    expect(h.screen.status).toMatch(/^Watching <b>.*Brokerly\.lua<\/b><br>last check .* \(startup\)\.$/);

    // The same file again: every tag and key matches, so nothing is sent.
    await cycle(h, "file changed");
    expect(h.core.names().slice(7)).toEqual(["read_scan_file"]);
    expect(h.screen.status).toBe(`Watching <b>${PATH}</b><br>3 scan(s) in file, nothing new (file changed).`);
  });

  it("reads a file handed over as its UTF-8 bytes as it reads the text", async () => {
    const asText = harness(view(), fixture);
    await cycle(asText, "startup");
    const asBytes = harness(view(), fixture);
    asBytes.core.answer("read_scan_file", () => new TextEncoder().encode(fixture));
    await cycle(asBytes, "startup");
    expect(asBytes.core.calls).toEqual(asText.core.calls);
    expect(asBytes.screen.logTexts()).toEqual(asText.screen.logTexts());
    expect(asBytes.storedDone()).toEqual(asText.storedDone());
    // Each cycle's tree is let go of at its end.
    expect([asText.core.releases, asBytes.core.releases]).toEqual([1, 1]);
  });
  it("builds the records from the newest scan's region and addon and from the Game setting", async () => {
    // The Region setting and the newest scan disagree, so each record shows which one it took.
    const h = harness(view({ game: "classic-era", region: "us" }), fixture);
    await cycle(h, "startup");
    const body = (command: string): Record<string, unknown> =>
      JSON.parse((h.core.callsOf(command)[0] as { body: string }).body) as Record<string, unknown>;
    expect(body("upload_sightings").region).toBe("eu");
    expect(body("upload_observations")).toMatchObject({ addon: "2.4.1", game: "classic-era" });
    expect(body("upload_ledger").game).toBe("classic-era");
    expect(body("upload_pvp_points").game).toBe("classic-era");
  });

  it.each([
    {
      status: 202,
      done: true,
      log: ["uploaded Stormreaver Alliance: 2 listings from {time}", "ok"],
      problem: null,
    },
    {
      status: 422,
      body: { error: "realm not known yet" },
      done: false,
      log: ["not accepted yet Stormreaver Alliance: realm not known yet; will try again", "err"],
      problem:
        "Scan of Stormreaver Alliance from {time} not placed. The server cannot place this scan yet (realm not known yet). " +
        "It is tried again on its own; if it stays refused for a day, write in through the contact form with the realm name.",
    },
    {
      status: 400,
      body: { error: "scan older than 30 days" },
      done: true,
      log: ["rejected Stormreaver Alliance: scan older than 30 days", "err"],
      problem:
        "Scan of Stormreaver Alliance from {time} refused. This scan is older than the server keeps. Run a new scan in game.",
    },
    {
      status: 401,
      body: { error: "bad signature" },
      done: false,
      log: ["upload key rejected: bad signature", "err"],
      problem:
        "Upload refused: The secret does not match this key id. Paste the key id and secret again from brokerly.app/account, " +
        "or create a new key there. Press Test key after fixing it.",
    },
    {
      status: 503,
      body: "",
      done: false,
      log: ["upload failed (HTTP 503): no response body; will retry on the next change", "err"],
      problem:
        "Upload failed. The server is unavailable (HTTP 503). Nothing to do on your side; it is retried on the next change.",
    },
  ])("acts on a reply $status", async ({ status, body, done, log, problem }) => {
    const h = harness();
    h.screen.problem = "an earlier problem";
    h.core.answer("upload_scan", reply(status, body ?? {}));
    await cycle(h);
    const time = timeText(SCAN_TS * 1000);
    expect(h.screen.lastLog()).toEqual({ text: log[0].replace("{time}", time), cls: log[1] });
    expect(h.screen.problem).toBe(problem === null ? null : problem.replace("{time}", time).replace(/'/g, "&#39;"));
    expect(h.storedDone()).toEqual(done ? [keyOf(0)] : []);
    expect(h.ctx.state.holdBack.has(keyOf(0))).toBe(status === 422);
    expect(refresh.startRefreshChain).toHaveBeenCalledTimes(status === 202 ? 1 : 0);
  });

  it.each([
    { reason: "file changed" as const, after: 29 * 60 * 1000, sent: false },
    { reason: "startup" as const, after: 29 * 60 * 1000, sent: false },
    { reason: "manual" as const, after: 1000, sent: true },
    { reason: "file changed" as const, after: 30 * 60 * 1000, sent: true },
  ])("a scan held back after 422 is sent by $reason after $after ms: $sent", async ({ reason, after, sent }) => {
    const h = harness();
    h.core.answer("upload_scan", reply(422, { error: "later" }));
    await cycle(h);
    const logged = h.screen.log.length;
    vi.setSystemTime((h.ctx.state.holdBack.get(keyOf(0)) ?? 0) + after);
    h.core.answer("upload_scan", reply(202));
    await cycle(h, reason);
    expect(h.core.callsOf("upload_scan")).toHaveLength(sent ? 2 : 1);
    if (!sent) {
      expect(h.screen.log).toHaveLength(logged);
      expect(h.storedDone()).toEqual([]);
    } else {
      expect(h.storedDone()).toEqual([keyOf(0)]);
      expect(h.ctx.state.holdBack.size).toBe(0);
    }
  });

  it("stops at a refused key and keeps the scans done before it", async () => {
    const h = harness(view(), savedVariables({ scans: scans(5) }));
    h.core.answer("upload_scan", (_args, n) =>
      n === 1 ? reply(401, { error: "unknown or revoked key" }) : reply(202),
    );
    await cycle(h);
    expect(h.core.callsOf("upload_scan")).toHaveLength(2);
    expect(h.screen.lastLog()).toEqual({ text: "upload key rejected: unknown or revoked key", cls: "err" });
    // The refused key is mended or paired anew in the key section, which opens for it.
    expect(h.screen.keyUnfolded).toBe(1);
    expect(h.storedDone()).toEqual([keyOf(0)]);
    expect(h.screen.status).toMatch(/last check .* \(manual\)\.$/);

    h.core.answer("upload_scan", reply(202));
    await cycle(h);
    expect(
      uploadedBodies(h)
        .slice(2)
        .map((b) => b.observedAt),
    ).toEqual([1, 2, 3, 4].map((i) => SCAN_TS + i * 3600));
  });

  it("offers the scans accepted before a failing upload_scan again", async () => {
    const h = harness(view(), savedVariables({ scans: scans(4) }));
    h.core.answer("upload_scan", (_args, n) => (n === 2 ? new Failure("connection reset by peer") : reply(202)));
    await cycle(h);
    expect(h.core.callsOf("upload_scan")).toHaveLength(3);
    expect(h.screen.lastLog()).toEqual({ text: "error: connection reset by peer", cls: "err" });
    expect(h.screen.status).toBe('<span class="err">connection reset by peer</span>');
    expect(h.storedDone()).toBeNull();
    expect(refresh.startRefreshChain).not.toHaveBeenCalled();

    h.core.answer("upload_scan", reply(202));
    await cycle(h);
    expect(
      uploadedBodies(h)
        .slice(3)
        .map((b) => b.observedAt),
    ).toEqual([0, 1, 2, 3].map((i) => SCAN_TS + i * 3600));
  });

  it("reports a file that cannot be read as Lua and sends nothing", async () => {
    const h = harness(view(), 'BrokerlyDB = {\n\t["scans"] = {\n');
    await cycle(h);
    expect(h.core.names()).toEqual(["read_scan_file"]);
    expect(h.screen.lastLog()?.text).toMatch(/^error: lua parse error/);
    expect(h.screen.lastLog()?.cls).toBe("err");
    expect(h.screen.status).toMatch(/^<span class="err">lua parse error/);
    expect(h.ctx.state.cycleRunning).toBe(false);
  });

  it("reports a file that cannot be read", async () => {
    const h = harness();
    h.core.answer("read_scan_file", new Failure("No such file or directory (os error 2)"));
    await cycle(h);
    expect(h.screen.logTexts()).toEqual(["error: No such file or directory (os error 2)"]);
  });

  it("shows a key problem and reads nothing", async () => {
    const h = harness(view({ hasSecret: false }));
    await cycle(h);
    expect(h.core.calls).toEqual([]);
    expect(h.screen.log).toEqual([]);
    expect(h.screen.status).toBe(
      '<span class="err">Enter the secret shown when the upload key was created, then save. If it was not kept, create a new key.</span>',
    );
  });

  it.each([
    { name: "a new key id", change: { keyId: "brk_zzzzzzzzzzzzzzzz" } },
    { name: "another file", change: { savedVariablesPath: PATH.replace("ME", "YOU") } },
  ])("sends everything again for $name", async ({ change }) => {
    const h = harness(view(), fixture);
    await cycle(h);
    await cycle(h);
    h.memory.setItem("brk.watchSince", "1800000000");
    h.memory.setItem("brk.updateDismissed", "0.3.0");
    const firstTwo = h.core.calls.length;
    expect(h.core.names().slice(firstTwo - 1)).toEqual(["read_scan_file"]);

    h.ctx.state.settings = view(change);
    await cycle(h);
    expect(h.core.names().slice(firstTwo)).toEqual(h.core.names().slice(0, firstTwo - 1));
    expect(h.memory.getItem("brk.identity")).toBe(
      `${h.ctx.state.settings.keyId}|${h.ctx.state.settings.savedVariablesPath}`,
    );
    expect(h.memory.getItem("brk.watchSince")).toBeNull();
    expect(h.memory.getItem("brk.updateDismissed")).toBe("0.3.0");
  });

  it("sends only the ledger when the addon's contribution switch is off", async () => {
    const h = harness(view(), savedVariables({ scans: scans(2), ledger: true, settings: [["contribute", false]] }));
    await cycle(h);
    expect(h.core.names()).toEqual(["read_scan_file", "upload_ledger"]);
    expect(h.screen.status).toBe(
      `Watching <b>${PATH}</b><br>Contribution is off in the addon settings (/brk), so scans stay on this machine.`,
    );
  });

  it("logs a game mismatch once over many changes, and again after a cycle that passed the check", async () => {
    const message =
      "This file is from Classic Era, but Game is set to WoW Forever. Change Game below, or choose the other game's " +
      "SavedVariables file, then press Save and start. Nothing was uploaded.";
    const h = harness(view(), savedVariables({ scans: scans(1, { build: "1.15.7 (60000)" }) }));
    for (let i = 0; i < 4; i++) await cycle(h, "file changed");
    expect(h.screen.logTexts()).toEqual([message]);
    expect(h.screen.status).toBe(`<span class="err">${message.replace(/'/g, "&#39;")}</span>`);
    expect(h.core.callsOf("upload_scan")).toHaveLength(0);

    h.ctx.state.settings = view({ game: "classic-era" });
    await cycle(h, "file changed");
    h.ctx.state.settings = view();
    await cycle(h, "file changed");
    await cycle(h, "file changed");
    expect(h.screen.logTexts().filter((t) => t === message)).toHaveLength(2);
  });

  it("takes the folder over the build: a file under _classic_era_ is Classic Era", async () => {
    const h = harness(view({ savedVariablesPath: ERA_PATH }), savedVariables({ scans: scans(1) }));
    await cycle(h);
    expect(h.screen.lastLog()?.text).toMatch(/^This file is from Classic Era, but Game is set to WoW Forever\./);
  });

  it("says how many done scans the file holds when nothing is new", async () => {
    const h = harness(view(), savedVariables({ scans: scans(3) }));
    h.memory.setItem("brk.identity", `${KEY}|${PATH}`);
    h.memory.setItem("brk.uploaded", JSON.stringify([keyOf(0), keyOf(1), keyOf(2)]));
    await cycle(h, "file changed");
    expect(h.core.callsOf("upload_scan")).toHaveLength(0);
    expect(h.screen.status).toBe(`Watching <b>${PATH}</b><br>3 scan(s) in file, nothing new (file changed).`);
  });

  it("remembers every scan still in the file, past 300, and forgets the keys of scans gone from it", async () => {
    const h = harness(view(), savedVariables({ scans: scans(310) }));
    h.memory.setItem("brk.identity", `${KEY}|${PATH}`);
    h.memory.setItem("brk.uploaded", JSON.stringify(["eu|Gone|Horde|1", keyOf(0)]));
    const run = async () => {
      let done = false;
      const running = runUploadCycle(h.ctx, "file changed").then(() => (done = true));
      for (let i = 0; i < 5000 && !done; i++) await vi.advanceTimersByTimeAsync(1);
      await running;
    };
    await run();
    expect(h.core.callsOf("upload_scan")).toHaveLength(309);
    expect(h.storedDone()).toEqual(Array.from({ length: 310 }, (_, i) => keyOf(i)));
    await run();
    expect(h.core.callsOf("upload_scan")).toHaveLength(309);
  });

  it.each([
    { name: "not JSON", value: "[oops" },
    { name: "not a list", value: '{"a":1}' },
  ])("counts a stored done set that is $name as empty", async ({ value }) => {
    const h = harness();
    h.memory.setItem("brk.identity", `${KEY}|${PATH}`);
    h.memory.setItem("brk.uploaded", value);
    await cycle(h);
    expect(h.core.callsOf("upload_scan")).toHaveLength(1);
    expect(h.storedDone()).toEqual([keyOf(0)]);
  });

  it("uploads with a local storage that throws on every call, and sends again next time", async () => {
    const h = harness(view(), fixture);
    h.memory.broken = true;
    await cycle(h);
    await cycle(h);
    expect(h.core.callsOf("upload_scan")).toHaveLength(4);
    expect(h.core.callsOf("upload_ledger")).toHaveLength(2);
    expect(h.screen.status).toMatch(/last check/);
  });

  it("logs the beta message once, and again after the mismatch message came between", async () => {
    const beta = (h: Harness) => h.screen.logTexts().filter((t) => t.startsWith("This file is in the beta folder"));
    const h = harness(view({ savedVariablesPath: BETA_PATH }));
    await cycle(h);
    await cycle(h);
    expect(beta(h)).toHaveLength(1);
    expect(h.screen.status).toMatch(/^<span class="err">This file is in the beta folder/);
    expect(h.core.callsOf("upload_scan")).toHaveLength(0);

    h.file(savedVariables({ scans: scans(1, { build: "1.15.7 (60000)" }) }));
    await cycle(h);
    h.file(savedVariables({ scans: scans(1) }));
    await cycle(h);
    expect(beta(h)).toHaveLength(2);
    expect(h.screen.logTexts()[1]).toMatch(/^This file is from Classic Era/);
  });
});

describe("invokeSigned", () => {
  it("logs a clock notice once per offset above two minutes", async () => {
    const h = harness();
    const offsets = [0, 130, 130, 150, 150, 100, -7200];
    h.core.answer("check_key", (_args, n) => reply(200, {}, offsets[n]));
    for (let i = 0; i < offsets.length; i++) {
      expect((await invokeSigned(h.ctx, "check_key")).clockOffset).toBe(offsets[i]);
    }
    expect(h.screen.log.map((l) => [l.text.split(" of the real time")[0], l.cls])).toEqual([
      ["this computer's clock is 2 minutes behind", null],
      ["this computer's clock is 3 minutes behind", null],
      ["this computer's clock is 2 hours ahead", null],
    ]);
  });

  it("passes a failing command to the caller", async () => {
    const h = harness();
    h.core.answer("check_key", new Failure("no upload key is stored"));
    await expect(invokeSigned(h.ctx, "check_key")).rejects.toBe("no upload key is stored");
  });
});

describe("checkIdentity", () => {
  it("clears the memory for another key or file and keeps the dismissed update", () => {
    const h = harness();
    for (const key of [
      "uploaded",
      "observations",
      "ledger",
      "sightings",
      "pvpPoints",
      "watchSince",
      "updateDismissed",
    ]) {
      h.memory.setItem(`brk.${key}`, "x");
    }
    checkIdentity(h.ctx);
    expect(h.memory.length).toBe(2);
    expect(h.memory.getItem("brk.updateDismissed")).toBe("x");
    h.memory.setItem("brk.ledger", "tag");
    checkIdentity(h.ctx);
    expect(h.memory.getItem("brk.ledger")).toBe("tag");
  });
  it("keeps what a cycle sent under the key it began with, when the key changes while it runs", async () => {
    const other = "brk_zyxwvutsrq987654";
    const h = harness(view(), savedVariables({ scans: scans(1), ledger: true }));
    let release = (): void => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    h.core.answer("upload_ledger", async () => {
      await held;
      return reply(200, { stored: 1 });
    });
    const running = runUploadCycle(h.ctx, "startup");
    await settle();
    // A save of a new key, then the start-up refresh's identity check, while the cycle waits.
    h.ctx.state.settings = view({ keyId: other });
    checkIdentity(h.ctx);
    release();
    await settle(running);
    expect(h.core.callsOf("upload_scan")).toHaveLength(1);
    expect(h.memory.getItem("brk.identity")).toBe(`${other}|${PATH}`);
    expect(h.storedDone()).toBeNull();
    expect(h.memory.getItem("brk.ledger")).toBeNull();

    await cycle(h, "file changed");
    expect(h.core.callsOf("upload_scan")).toHaveLength(2);
    expect(h.core.callsOf("upload_ledger")).toHaveLength(2);
  });
});

describe("page start", () => {
  it("fetches the settings, watches, uploads, then refreshes the tables", async () => {
    const h = harness(view(), savedVariables({ scans: scans(1) }));
    await settle(startPage(h.ctx));
    expect(refresh.startTableTimer).toHaveBeenCalledWith(h.ctx);
    expect(h.core.names()).toEqual(["get_settings", "watch_file", "read_scan_file", "upload_scan"]);
    expect(h.core.callsOf("watch_file")).toEqual([{ path: PATH }]);
    expect(h.screen.form).toEqual(view());
    expect(h.ctx.state.watchedPath).toBe(PATH);
    expect(h.screen.logTexts()[0]).toBe(`watching ${PATH}`);
    expect(refresh.refreshTables).toHaveBeenCalledWith(h.ctx, "startup");
    expect(refresh.refreshTables).toHaveBeenCalledTimes(1);
    expect(h.screen.updateChecksStarted).toBe(1);
    expect(h.screen.status).toMatch(/last check .* \(startup\)\.$/);
  });

  it.each([
    {
      name: "a key problem",
      setup: (h: Harness) => h.core.answer("get_settings", view({ keyId: "" })),
      status: "Enter the upload key id (brk_ and 16 letters and digits), then save.",
    },
    {
      name: "a failing get_settings",
      setup: (h: Harness) => h.core.answer("get_settings", new Failure("settings file is not valid JSON")),
      status: "settings file is not valid JSON",
    },
    {
      name: "a failing watch_file",
      setup: (h: Harness) => h.core.answer("watch_file", new Failure("Permission denied (os error 13)")),
      status: "Permission denied (os error 13)",
    },
  ])("shows $name in the status line and still starts the update checks", async ({ setup, status }) => {
    const h = harness();
    setup(h);
    await settle(startPage(h.ctx));
    expect(h.screen.status).toBe(`<span class="err">${status}</span>`);
    expect(h.core.callsOf("upload_scan")).toHaveLength(0);
    expect(h.screen.updateChecksStarted).toBe(1);
  });

  it.each([
    {
      name: "the first start",
      settings: view({ keyId: "", hasSecret: false, savedVariablesPath: "" }),
      html: "Not connected yet: press Connect",
      tone: "neutral",
    },
    {
      name: "a key without its secret",
      settings: view({ hasSecret: false }),
      html:
        'Not connected yet: press Connect<br><span class="err">Enter the secret shown when the upload key was created, ' +
        "then save. If it was not kept, create a new key.</span>",
      tone: "err",
    },
    {
      name: "a saved key and file",
      settings: view(),
      html:
        `Connected as key ${KEY} and watching <span class="path-tail" title="${PATH}">` +
        "…\\WTF\\Account\\ME\\SavedVariables\\Brokerly.lua</span> · last upload just now",
      tone: "ok",
    },
  ])("sums up $name in the top line", async ({ settings, html, tone }) => {
    const h = harness(settings);
    await settle(startPage(h.ctx));
    expect(h.screen.overviewLine()).toEqual({ html, tone });
  });

  it("puts a stopped upload in the top line and clears it when a cycle gets through", async () => {
    const h = harness();
    await settle(startPage(h.ctx));
    h.core.answer("read_scan_file", new Failure("No such file or directory (os error 2)"));
    await cycle(h);
    expect(h.screen.overview.uploadProblem).toBe("The upload stopped: No such file or directory (os error 2)");
    expect(h.screen.overviewLine().tone).toBe("err");
    h.core.answer("read_scan_file", savedVariables({ scans: scans(1) }));
    await cycle(h);
    expect(h.screen.overview.uploadProblem).toBeNull();
    expect(h.screen.overview.keyId).toBe(KEY);
  });

  it("uploads on a file change, or only says so when automatic upload is off", async () => {
    const h = harness(view({ autoUpload: false }));
    await settle(startPage(h.ctx));
    const reads = h.core.callsOf("read_scan_file").length;
    h.core.emit("scan-file-changed");
    await settle();
    expect(h.core.callsOf("read_scan_file")).toHaveLength(reads);
    expect(h.screen.status).toBe("File changed; automatic upload is off. Press Upload now.");

    h.ctx.state.settings = view();
    h.file(savedVariables({ scans: scans(2) }));
    h.core.emit("scan-file-changed");
    await settle();
    expect(h.core.callsOf("read_scan_file")).toHaveLength(reads + 1);
    expect(h.screen.status).toMatch(/last check .* \(file changed\)\.$/);
  });

  it("runs one more cycle for three change events that come during a cycle", async () => {
    const h = harness();
    await settle(startPage(h.ctx));
    let release: () => void = () => {};
    h.core.answer("read_scan_file", () => new Promise((resolve) => (release = () => resolve(savedVariables()))));
    h.core.emit("scan-file-changed");
    await settle();
    for (let i = 0; i < 3; i++) h.core.emit("scan-file-changed");
    h.core.answer("read_scan_file", savedVariables());
    release();
    await settle();
    expect(h.core.callsOf("read_scan_file")).toHaveLength(3);
    expect(h.screen.status).toBe(`Watching <b>${PATH}</b><br>0 scan(s) in file, nothing new (file changed).`);
  });
});

describe("out of sight", () => {
  it("asks the desktop to tell of a refused key and of a game mismatch once each, until uploads went through", async () => {
    const h = harness(view(), savedVariables({ scans: scans(2) }));
    h.core.answer("notify_user", true);
    h.core.answer("upload_scan", reply(401, { error: "unknown or revoked key" }));
    await cycle(h, "file changed");
    await cycle(h, "file changed");
    expect(h.core.callsOf("notify_user")).toEqual([{ kind: "key-refused" }]);
    h.core.answer("upload_scan", (_args, n) => (n === 2 ? reply(202) : reply(401, { error: "revoked" })));
    await cycle(h, "file changed");
    await cycle(h, "file changed");
    expect(h.core.callsOf("notify_user")).toEqual([{ kind: "key-refused" }, { kind: "key-refused" }]);
    h.ctx.state.settings = view({ keyId: "brk_0000000000000000" });
    await cycle(h, "file changed");
    expect(h.core.callsOf("notify_user")).toHaveLength(3);

    h.file(savedVariables({ scans: scans(1, { build: "1.15.7 (60000)" }) }));
    for (let i = 0; i < 3; i++) await cycle(h, "file changed");
    expect(h.core.callsOf("notify_user").slice(3)).toEqual([{ kind: "game-mismatch" }]);
  });

  it("uploads as before when the desktop cannot show a notification", async () => {
    const h = harness(view(), savedVariables({ scans: scans(2) }));
    h.core.answer("notify_user", new Failure("no notification service"));
    h.core.answer("upload_scan", (_args, n) => (n === 0 ? reply(401, { error: "revoked" }) : reply(202)));
    await cycle(h);
    await cycle(h);
    expect(h.storedDone()).toEqual([keyOf(0), keyOf(1)]);
    expect(h.screen.logTexts().filter((t) => t.includes("notification"))).toEqual([]);
  });

  it("runs the tray's Upload now as a manual cycle on the saved settings, held-back scans included", async () => {
    const h = harness();
    h.core.answer("upload_scan", reply(422, { error: "later" }));
    await settle(startPage(h.ctx));
    h.core.emit("scan-file-changed");
    await settle();
    expect(h.core.callsOf("upload_scan")).toHaveLength(1);
    h.core.answer("upload_scan", reply(202));
    h.core.emit("upload-now-requested");
    await settle();
    expect(h.core.callsOf("upload_scan")).toHaveLength(2);
    expect(h.core.callsOf("save_settings")).toEqual([]);
    expect(h.screen.status).toMatch(/last check .* \(manual\)\.$/);
  });
});

describe("what the cycle hands on", () => {
  it.each([
    ["manual", "file changed"],
    ["file changed", "manual"],
  ] as const)("runs one more cycle with the later of %s and %s", async (first, later) => {
    const h = harness();
    let release = (): void => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    h.core.answer("read_scan_file", async () => {
      await held;
      return savedVariables({ scans: scans(1) });
    });
    const running = runUploadCycle(h.ctx, "startup");
    await runUploadCycle(h.ctx, first);
    await runUploadCycle(h.ctx, later);
    release();
    await settle(running);
    await settle();
    expect(h.core.callsOf("read_scan_file")).toHaveLength(2);
    expect(h.screen.status).toContain(`(${later}).`);
  });

  it("waits for tables as new as the newest accepted scan, in whatever order the file holds them", async () => {
    const h = harness(view(), savedVariables({ scans: [scan({ ts: SCAN_TS + 7200 }), scan({ ts: SCAN_TS })] }));
    await cycle(h);
    expect(h.core.callsOf("upload_scan")).toHaveLength(2);
    expect(h.ctx.state.awaitingTablesTime).toBe(SCAN_TS + 7200);
  });

  it.each([
    ["a region code", "kr", "kr"],
    ["no region code", "oceania", "us"],
  ])("sends a scan that names no region to the Region setting when it is %s", async (_name, setting, sent) => {
    const h = harness(view({ region: setting }), savedVariables({ scans: [scan({ region: "zz" })] }));
    await cycle(h);
    expect(uploadedBodies(h).map((body) => body.region)).toEqual([sent]);
  });

  it("fires the start-up refresh without waiting for it", async () => {
    const h = harness();
    vi.mocked(refresh.refreshTables).mockReturnValue(new Promise(() => {}));
    await settle(startWatching(h.ctx));
    expect(refresh.refreshTables).toHaveBeenCalledWith(h.ctx, "startup");
    expect(h.ctx.state.watchedPath).toBe(PATH);
  });
});

describe("moveOffBetaFolder", () => {
  function betaHarness() {
    const h = harness(view({ savedVariablesPath: BETA_PATH }));
    h.core.answer("detect_saved_variables", [ERA_PATH, LIVE_PATH]).answer("save_settings", (args) => {
      const { secret, ...rest } = args.settings as Record<string, unknown>;
      void secret;
      return { ...rest, hasSecret: true };
    });
    return h;
  }

  it("does not move to the file it already uses", async () => {
    const both = "/home/me/Games/wow/_classic_beta_/_forever_/WTF/Account/ME/SavedVariables/Brokerly.lua";
    const h = betaHarness();
    h.ctx.state.settings = view({ savedVariablesPath: both });
    h.core.answer("detect_saved_variables", [both]);
    expect(await moveOffBetaFolder(h.ctx)).toBe(false);
    expect(h.core.callsOf("save_settings")).toEqual([]);
  });

  it("moves to the first _forever_ candidate, keeping the stored secret, and watches it", async () => {
    const h = betaHarness();
    expect(await settle(moveOffBetaFolder(h.ctx))).toBe(true);
    expect(h.core.callsOf("save_settings")).toEqual([
      {
        settings: {
          apiUrl: "https://api.brokerly.app",
          keyId: KEY,
          secret: "",
          savedVariablesPath: LIVE_PATH,
          game: "forever",
          region: "eu",
          autoUpload: true,
        },
      },
    ]);
    expect(h.ctx.state.settings.savedVariablesPath).toBe(LIVE_PATH);
    expect(h.screen.pathField).toBe(LIVE_PATH);
    expect(h.screen.logTexts().slice(0, 2)).toEqual([
      `Forever is live and saves scans under _forever_: moved from ${BETA_PATH} to ${LIVE_PATH}`,
      `watching ${LIVE_PATH}`,
    ]);
    expect(h.screen.log[0].cls).toBe("ok");
    expect(h.core.callsOf("watch_file")).toEqual([{ path: LIVE_PATH }]);
    expect(h.core.callsOf("upload_scan")).toHaveLength(1);
  });

  it.each([
    { name: "before the launch", now: Date.UTC(2026, 10, 4, 22, 59, 59), detect: [LIVE_PATH] as unknown },
    { name: "without a live candidate", now: NOW, detect: [ERA_PATH] as unknown },
    { name: "when detection fails", now: NOW, detect: new Failure("no game folder") as unknown },
  ])("stays $name", async ({ now, detect }) => {
    vi.setSystemTime(now);
    const h = betaHarness();
    h.core.answer("detect_saved_variables", detect);
    expect(await settle(moveOffBetaFolder(h.ctx))).toBe(false);
    expect(h.core.callsOf("save_settings")).toHaveLength(0);
    expect(h.ctx.state.settings.savedVariablesPath).toBe(BETA_PATH);
  });

  it("logs a failing save and stays", async () => {
    const h = betaHarness();
    h.core.answer("save_settings", new Failure("disk full"));
    expect(await settle(moveOffBetaFolder(h.ctx))).toBe(false);
    expect(h.screen.logTexts()).toEqual([`could not move to ${LIVE_PATH}: disk full`]);
    expect(h.screen.lastLog()?.cls).toBe("err");
    expect(h.core.callsOf("watch_file")).toHaveLength(0);
  });

  it("moves at page start instead of watching the beta file", async () => {
    const h = betaHarness();
    await settle(startPage(h.ctx));
    expect(h.core.callsOf("watch_file")).toEqual([{ path: LIVE_PATH }]);
    expect(refresh.refreshTables).toHaveBeenCalledTimes(1);
  });

  it("checks every 5 minutes, and not while a cycle runs", async () => {
    vi.setSystemTime(Date.UTC(2026, 10, 4, 22, 0, 0));
    const h = betaHarness();
    await settle(startPage(h.ctx));
    expect(h.core.callsOf("save_settings")).toHaveLength(0);

    vi.setSystemTime(NOW);
    h.ctx.state.cycleRunning = true;
    await vi.advanceTimersByTimeAsync(5 * 60 * 1000);
    expect(h.core.callsOf("detect_saved_variables")).toHaveLength(0);

    h.ctx.state.cycleRunning = false;
    await vi.advanceTimersByTimeAsync(5 * 60 * 1000);
    await settle();
    expect(h.core.callsOf("save_settings")).toHaveLength(1);
    expect(h.core.callsOf("watch_file")).toEqual([{ path: BETA_PATH }, { path: LIVE_PATH }]);
  });
});

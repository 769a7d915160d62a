import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CHAIN_CLOSING_LINE,
  refreshTables,
  startRefreshChain,
  startTableTimer,
  type RefreshReport,
} from "../../src/flows/refresh";
import { tableArgumentsOfTree } from "../../src/flows/refresh-records";
import { readSavedVariables } from "../../src/logic/lua-reader";
import { escapeHtml } from "../../src/logic/markup";
import { PRODUCTION_PROGRAM } from "../../src/logic/program";
import { timeText } from "../../src/logic/time";
import { initialPageState, type PageContext } from "../../src/page-context";
import { PageStorage } from "../../src/page-storage";
import { FakeCore, Failure, MemoryStorage } from "../support/fake-core";
import { FakeScreen } from "../support/fake-screen";

const KEY_ID = "brk_0123456789abcdef";
const PATH = "C:\\WoW\\_forever_\\WTF\\Account\\ME\\SavedVariables\\Brokerly.lua";

const REPORT: RefreshReport = {
  path: "C:\\WoW\\_forever_\\Interface\\AddOns\\Brokerly\\Brokerly_Data.lua",
  markets: 2,
  items: 1234567,
  newest: 1700000000,
  contribution: null,
  watch: null,
  pvp: null,
  pvpError: null,
};

function db(body: string): string {
  return `BrokerlyDB = {\n${body}\n}\n`;
}

function setup(file: string | Failure = db(""), report: unknown = REPORT) {
  const core = new FakeCore().answer("read_scan_file", file).answer("refresh_price_tables", report);
  const screen = new FakeScreen();
  const memory = new MemoryStorage();
  const state = initialPageState(PRODUCTION_PROGRAM);
  state.settings = { ...state.settings, keyId: KEY_ID, hasSecret: true, savedVariablesPath: PATH };
  // The memory belongs to this key and file, so the identity check keeps it.
  memory.setItem("brk.identity", `${KEY_ID}|${PATH}`);
  const ctx: PageContext = { program: PRODUCTION_PROGRAM, core, screen, storage: new PageStorage(() => memory), state };
  return { ctx, core, screen, memory, state };
}

/** The arguments of the one `refresh_price_tables` call. */
async function sentArguments(file: string | Failure, adjust: (s: ReturnType<typeof setup>) => void = () => {}) {
  const s = setup(file);
  adjust(s);
  await refreshTables(s.ctx, "manual");
  expect(s.core.callsOf("refresh_price_tables")).toHaveLength(1);
  return s.core.callsOf("refresh_price_tables")[0] as { watch: string | null; region: string };
}

describe("when a refresh runs", () => {
  it("drops a manual refresh while a scheduled one runs, without a message", async () => {
    let finish: (report: RefreshReport) => void = () => {};
    let entered: () => void = () => {};
    const inCore = new Promise<void>((resolve) => (entered = resolve));
    const s = setup(db(""), (_args: unknown, n: number) => {
      if (n > 0) return REPORT;
      entered();
      return new Promise<RefreshReport>((resolve) => (finish = resolve));
    });
    const scheduled = refreshTables(s.ctx, "scheduled");
    await inCore;
    expect(await refreshTables(s.ctx, "manual")).toBeUndefined();
    expect(s.screen.log).toEqual([]);
    finish(REPORT);
    expect(await scheduled).toEqual(REPORT);
    expect(s.core.callsOf("refresh_price_tables")).toHaveLength(1);
    expect(s.screen.tableStatus).toContain("(scheduled)");
    expect(s.state.refreshRunning).toBe(false);

    // The flag is down again: the next request runs.
    expect(await refreshTables(s.ctx, "manual")).toEqual(REPORT);
  });

  it("does nothing without a path", async () => {
    const s = setup();
    s.state.settings.savedVariablesPath = "";
    expect(await refreshTables(s.ctx, "manual")).toBeUndefined();
    expect(s.core.calls).toEqual([]);
    expect(s.screen.tableStatus).toBe("Not refreshed yet.");
    // Not even the identity check ran.
    expect(s.memory.getItem("brk.identity")).toBe(`${KEY_ID}|${PATH}`);
  });

  it("runs the identity check before reading the file, so a new identity sends the list from the start", async () => {
    const s = setup(db(`watch = { [5] = true },`));
    s.memory.setItem("brk.watchSince", "1700000000");
    s.memory.setItem("brk.identity", `brk_ffffffffffffffff|${PATH}`);
    await refreshTables(s.ctx, "manual");
    expect(s.memory.getItem("brk.identity")).toBe(`${KEY_ID}|${PATH}`);
    expect(JSON.parse(s.core.callsOf("refresh_price_tables")[0].watch as string).since).toBe(0);
    expect(s.core.callsOf("read_scan_file")).toEqual([{ path: PATH }]);
  });

  it("keeps the last good tables line and their age in the top line when a refresh fails, and clears the failure on the next", async () => {
    const s = setup();
    await refreshTables(s.ctx, "manual");
    expect(s.screen.overview).toMatchObject({ tablesAt: expect.any(Number), tablesProblem: null });
    const writtenAt = s.screen.overview.tablesAt;
    s.core.answer("refresh_price_tables", new Failure("Couldn't connect to server"));
    await refreshTables(s.ctx, "scheduled");
    expect(s.screen.overview.tablesAt).toBe(writtenAt);
    expect(s.screen.overview.tablesProblem).toBe(
      "The price tables could not be updated; the tables in the game are still those from just now. " +
        "Check the internet connection and press Update price tables now. (Couldn't connect to server)",
    );
    // The tables written last are still in the game: their line stays, the failure after it.
    expect(s.screen.tableStatus).toBe(
      `${(1234567).toLocaleString()} prices across 2 market(s) written to <b>${REPORT.path}</b><br>` +
        `at ${timeText(Date.now())} (manual). Type /reload in game to pick them up.<br>` +
        `<span class="err">${escapeHtml(s.screen.overview.tablesProblem ?? "")}</span>`,
    );
    s.core.answer("refresh_price_tables", REPORT);
    await refreshTables(s.ctx, "manual");
    expect(s.screen.overview.tablesProblem).toBeNull();
  });

  it("shows a failing command in red, logs it and returns nothing", async () => {
    const s = setup(db(""), new Failure("refusing to download over a non-https API address"));
    expect(await refreshTables(s.ctx, "manual")).toBeUndefined();
    expect(s.screen.tableStatus).toBe('<span class="err">refusing to download over a non-https API address</span>');
    expect(s.screen.log).toEqual([
      { text: "price tables: refusing to download over a non-https API address", cls: "err" },
    ]);
    expect(s.state.refreshRunning).toBe(false);
  });
});

describe("the watch-list document", () => {
  it("is sent as this exact text for a small file", async () => {
    const file = db(`
      ["savedAt"] = 1700000100.75,
      ["watch"] = {
        [12345] = { ["addedAt"] = 1700000050.9 },
        [678] = true,
        [0] = { ["addedAt"] = 1700000001 },
        [100000000] = { ["addedAt"] = 1700000002 },
        ["0x2A"] = { ["addedAt"] = 0 },
        ["12.5"] = {},
        [99999999] = { ["addedAt"] = "1700000003" },
      },
      ["watchRemoved"] = { [777] = 1700000060.5, [778] = 0, [779] = "1700000000", [0] = 1700000070 },
    `);
    const { watch } = await sentArguments(file, (s) => s.memory.setItem("brk.watchSince", "1700000090.6"));
    expect(watch).toBe(
      '{"since":1700000090,"savedAt":1700000100,' +
        '"items":[{"id":678},{"id":12345,"addedAt":1700000050},{"id":99999999},{"id":42}],' +
        '"removed":[{"id":777,"at":1700000060}],"game":"forever"}',
    );
  });

  it.each([
    ["watchSync false in the addon's settings", db(`settings = { watchSync = false }, watch = { [5] = true },`)],
    ["no watch list", db(`savedAt = 1700000000,`)],
    ["a watch list that is a list", db(`watch = { 5, 6 },`)],
    ["BrokerlyDB not a map", `BrokerlyDB = 5\n`],
    ["no BrokerlyDB", `Other = {}\n`],
    ["a file that is not Lua", `BrokerlyDB = {`],
    ["a file that cannot be read", new Failure("No such file or directory (os error 2)")],
  ])("is null with %s, and the tables still refresh", async (_, file) => {
    const s = setup(file);
    expect(await refreshTables(s.ctx, "manual")).toEqual(REPORT);
    expect(s.core.callsOf("refresh_price_tables")).toEqual([{ watch: null, region: "us" }]);
    expect(s.screen.lastLog()?.cls).toBe("ok");
  });

  it.each([
    ["absent", null, 0],
    ["negative", "-5", 0],
    ["not a number", "soon", 0],
    ["fractional", "42.9", 42],
  ])("reads a stored mark that is %s", async (_, stored, since) => {
    const doc = await sentArguments(db(`watch = {},`), (s) => {
      if (stored !== null) s.memory.setItem("brk.watchSince", stored);
    });
    expect(JSON.parse(doc.watch as string)).toEqual({ since, savedAt: 0, items: [], removed: [], game: "forever" });
  });

  it("sends `since` 0 when storage cannot be used, and the normalized game", async () => {
    const doc = await sentArguments(db(`watch = {},`), (s) => {
      s.memory.broken = true;
      s.state.settings.game = "classic-era";
    });
    expect(doc.watch).toBe('{"since":0,"savedAt":0,"items":[],"removed":[],"game":"classic-era"}');
  });
});

describe("the region argument", () => {
  const scan = (region: string, ts: number) =>
    `{ realm = "Stormrage", faction = "Alliance", region = "${region}", data = "", ts = ${ts} },`;
  const points = (region: string, t: number) =>
    `["Anna-Stormrage"] = { region = "${region}", log = { { t = ${t}, ev = "login" } } },`;

  const scans = (...list: string[]) => `scans = { ${list.join(" ")} },`;
  const pvpPoints = (...list: string[]) => `pvpPoints = { ${list.join(" ")} },`;

  it.each([
    [
      "a later rank-points reading wins over the newest scan",
      scans(scan("eu", 1700000000)) + pvpPoints(points("us", 1700000500)),
      "kr",
      "us",
    ],
    [
      "a newest scan of kr falls back to the Region setting",
      scans(scan("us", 1700000000), scan("kr", 1700000900)),
      "eu",
      "eu",
    ],
    [
      "an equal time does not replace the scan",
      scans(scan("eu", 1700000000)) + pvpPoints(points("us", 1700000000)),
      "kr",
      "eu",
    ],
    ["the first of equal scans stands", scans(scan("eu", 1700000000), scan("us", 1700000000)), "kr", "eu"],
    [
      "readings count while rank points are switched off",
      "settings = { pvpPoints = false }, " + pvpPoints(points("eu", 1700000000)),
      "us",
      "eu",
    ],
    ["no dated record", `watch = {},`, "tw", "tw"],
  ])("%s", async (_, body, setting, region) => {
    const sent = await sentArguments(db(body), (s) => (s.state.settings.region = setting));
    expect(sent.region).toBe(region);
  });

  it("is the Region setting when the file cannot be read", async () => {
    const sent = await sentArguments(new Failure("denied"), (s) => (s.state.settings.region = "cn"));
    expect(sent).toEqual({ watch: null, region: "cn" });
  });
});

describe("the report", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2025, 2, 1, 14, 5, 9));
  });
  afterEach(() => vi.useRealTimers());

  it("shows the status line and sums a full reply up in one log line", async () => {
    const report: RefreshReport = {
      ...REPORT,
      path: "C:\\<odd> & 'folder'\\Brokerly_Data.lua",
      watch: { linked: true, savedAt: 1700000999, items: 3 },
      pvp: 25000,
      pvpError: null,
      contribution: { days: 30, scans: 12, listings: 45678, sources: 1200, quests: 4 },
    };
    const file = db(`scans = { { realm = "R", faction = "Horde", region = "eu", data = "", ts = 1700000000 } },`);
    const s = setup(file, report);
    expect(await refreshTables(s.ctx, "startup")).toEqual(report);

    expect(s.screen.tableStatus).toBe(
      `${(1234567).toLocaleString()} prices across 2 market(s) written to ` +
        "<b>C:\\&lt;odd&gt; &amp; &#39;folder&#39;\\Brokerly_Data.lua</b><br>" +
        "at 14:05:09 (startup). Type /reload in game to pick them up.",
    );
    expect(s.screen.log).toEqual([
      {
        text: [
          "price tables updated: 1234567 prices, 2 market(s)",
          `PvP table: ${(25000).toLocaleString()} EU players for the tooltip`,
          "watchlist: 3 item(s) in step with your account",
          `your last 30 days on the site: 12 scan(s), ${(45678).toLocaleString()} listings, ` +
            `${(1200).toLocaleString()} item source lines, 4 quest(s); the addon shows this on its ledger bar`,
        ].join(" · "),
        cls: "ok",
      },
    ]);
    expect(s.memory.getItem("brk.watchSince")).toBe("1700000999");
  });

  it("says when the key is not paired and keeps the stored mark", async () => {
    const s = setup(db(""), { ...REPORT, watch: { linked: false, savedAt: 0, items: 0 } });
    s.memory.setItem("brk.watchSince", "55");
    await refreshTables(s.ctx, "manual");
    expect(s.screen.log).toEqual([
      {
        text:
          "price tables updated: 1234567 prices, 2 market(s) · " +
          "watchlist: this key is not paired with an account, so the in-game list stays on its own",
        cls: "ok",
      },
    ]);
    expect(s.memory.getItem("brk.watchSince")).toBe("55");
  });

  const tables = "price tables updated: 1234567 prices, 2 market(s)";
  it.each([
    [
      "pvp 0",
      0,
      [
        { text: tables, cls: "ok" },
        { text: "PvP table not refreshed (HTTP 503)", cls: "err" },
      ],
    ],
    // No table in the reply means none was kept either.
    [
      "no pvp",
      null,
      [
        { text: tables, cls: "ok" },
        { text: "PvP table not refreshed (HTTP 503)", cls: "err" },
      ],
    ],
    [
      "a kept table",
      12,
      [
        {
          text: `${tables} · PvP table: 12 US players for the tooltip · PvP table not refreshed (HTTP 503); the last one is kept`,
          cls: "ok",
        },
      ],
    ],
  ])("logs a PvP error with %s", async (_, pvp, lines) => {
    const s = setup(db(""), { ...REPORT, pvp, pvpError: "HTTP 503" });
    await refreshTables(s.ctx, "manual");
    expect(s.screen.log).toEqual(lines);
  });

  it.each([
    ["at the awaited time", 1700000500, 0],
    ["after it", 1700000600, 0],
    ["before it", 1700000499, 1700000500],
  ])("clears the awaiting-tables time only for tables %s", async (_, newest, after) => {
    const s = setup(db(""), { ...REPORT, newest });
    s.state.awaitingTablesTime = 1700000500;
    await refreshTables(s.ctx, "after upload");
    expect(s.state.awaitingTablesTime).toBe(after);
  });
});

describe("the timers", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("refreshes every 30 minutes from page load, and does nothing while no path is set", async () => {
    const s = setup();
    s.state.settings.savedVariablesPath = "";
    startTableTimer(s.ctx);
    await vi.advanceTimersByTimeAsync(1800000);
    expect(s.core.calls).toEqual([]);

    s.state.settings.savedVariablesPath = PATH;
    await vi.advanceTimersByTimeAsync(1799999);
    expect(s.core.callsOf("refresh_price_tables")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.core.callsOf("refresh_price_tables")).toHaveLength(1);
    expect(s.screen.tableStatus).toContain("(scheduled)");
    await vi.advanceTimersByTimeAsync(1800000);
    expect(s.core.callsOf("refresh_price_tables")).toHaveLength(2);
  });

  /** Answers every refresh with tables as new as `newest`, recording when (in seconds from now) each ran. */
  function timedSetup(answer: (n: number) => unknown) {
    const started = Date.now();
    const times: number[] = [];
    const s = setup(db(""), (_args: Record<string, unknown>, n: number) => {
      times.push((Date.now() - started) / 1000);
      return answer(n);
    });
    s.state.awaitingTablesTime = 1700000500;
    return { ...s, times };
  }

  it("refreshes 45, 90, 180 and 300 seconds apart while the tables lag, then says so", async () => {
    const s = timedSetup(() => ({ ...REPORT, newest: 1700000000 }));
    startRefreshChain(s.ctx, 0);
    await vi.advanceTimersByTimeAsync(3600000);
    expect(s.times).toEqual([45, 135, 315, 615]);
    expect(s.screen.tableStatus).toContain("(after upload)");
    expect(s.screen.lastLog()).toEqual({ text: CHAIN_CLOSING_LINE, cls: null });
    expect(s.screen.logTexts().filter((t) => t === CHAIN_CLOSING_LINE)).toHaveLength(1);
    expect(s.state.chainTimer).toBeNull();
  });

  it("stops without a message once the tables hold the accepted scan", async () => {
    const s = timedSetup(() => ({ ...REPORT, newest: 1700000500 }));
    startRefreshChain(s.ctx, 0);
    await vi.advanceTimersByTimeAsync(3600000);
    expect(s.times).toEqual([45]);
    expect(s.screen.logTexts()).not.toContain(CHAIN_CLOSING_LINE);
    expect(s.state.awaitingTablesTime).toBe(0);
  });

  it("restarts from the first step when called again", async () => {
    const s = timedSetup(() => REPORT);
    startRefreshChain(s.ctx, 0);
    await vi.advanceTimersByTimeAsync(30000);
    startRefreshChain(s.ctx, 0);
    await vi.advanceTimersByTimeAsync(100000);
    expect(s.times).toEqual([75]);
  });

  it("restarts cleanly when called while a chained refresh is under way", async () => {
    let release: () => void = () => {};
    const s = timedSetup(async (n) => {
      if (n === 0) await new Promise<void>((resolve) => (release = resolve));
      return REPORT;
    });
    startRefreshChain(s.ctx, 0);
    await vi.advanceTimersByTimeAsync(45000);
    startRefreshChain(s.ctx, 0); // a new accepted scan while the first step waits for the core
    release();
    await vi.advanceTimersByTimeAsync(45000);
    expect(s.times).toEqual([45, 90]);
    await vi.advanceTimersByTimeAsync(90000);
    expect(s.times).toEqual([45, 90, 180]);
  });

  it("counts a dropped or failed step as a step", async () => {
    const s = timedSetup(() => new Failure("HTTP 503 for https://api.brokerly.app/v1/markets"));
    startRefreshChain(s.ctx, 2);
    s.state.refreshRunning = true; // another refresh holds the step at 180 s
    await vi.advanceTimersByTimeAsync(180000);
    s.state.refreshRunning = false;
    await vi.advanceTimersByTimeAsync(300000);
    expect(s.times).toEqual([480]);
    expect(s.screen.lastLog()).toEqual({ text: CHAIN_CLOSING_LINE, cls: null });
  });

  it("sends what the upload cycle built without reading the file, while the settings are the ones it was built for", async () => {
    const s = timedSetup(() => ({ ...REPORT, newest: 1700000000 }));
    const built = tableArgumentsOfTree(
      readSavedVariables(
        db(
          `savedAt = 1700000100, watch = { [5] = true }, pvpPoints = { Arthas = { region = "eu", log = { { t = 1800000000, ev = "login" } } } }`,
        ),
      ),
      s.state.settings,
    );
    s.memory.setItem("brk.watchSince", "1700000000");
    startRefreshChain(s.ctx, 0, built);
    await vi.advanceTimersByTimeAsync(45000);
    s.memory.setItem("brk.watchSince", "1700000050");
    await vi.advanceTimersByTimeAsync(90000);
    expect(s.core.callsOf("read_scan_file")).toEqual([]);
    const watch = { savedAt: 1700000100, items: [{ id: 5 }], removed: [], game: "forever" };
    expect(s.core.callsOf("refresh_price_tables")).toEqual([
      { watch: JSON.stringify({ since: 1700000000, ...watch }), region: "eu" },
      { watch: JSON.stringify({ since: 1700000050, ...watch }), region: "eu" },
    ]);

    // Another file since: the chain reads that one.
    s.state.settings = { ...s.state.settings, savedVariablesPath: `${PATH}.other` };
    s.memory.setItem("brk.identity", `${KEY_ID}|${PATH}.other`);
    await vi.advanceTimersByTimeAsync(180000);
    expect(s.core.callsOf("read_scan_file")).toEqual([{ path: `${PATH}.other` }]);
    expect(s.core.callsOf("refresh_price_tables")[2]).toEqual({ watch: null, region: "us" });
  });
});

import { describe, expect, it } from "vitest";
import { checkGameRunning } from "../src/flows/game-running";
import { markup } from "../src/logic/markup";
import { GAME_RUNNING, emptyOverview, overviewLine, withGameRunning } from "../src/logic/overview";
import { PRODUCTION_PROGRAM } from "../src/logic/program";
import { initialPageState, type PageContext } from "../src/page-context";
import { PageStorage } from "../src/page-storage";
import { FakeCore, Failure, MemoryStorage } from "./support/fake-core";
import { FakeScreen } from "./support/fake-screen";

const NOW = Date.UTC(2027, 0, 15, 12, 0, 0);

function setup(running: boolean | Failure, tablesWrittenAt: number | null) {
  const core = new FakeCore().answer("game_running", running);
  const screen = new FakeScreen();
  const state = initialPageState(PRODUCTION_PROGRAM);
  state.tablesWrittenAt = tablesWrittenAt;
  const memory = new MemoryStorage();
  const ctx: PageContext = { program: PRODUCTION_PROGRAM, core, screen, storage: new PageStorage(() => memory), state };
  return { ctx, core, screen };
}

describe("the game running while new tables wait", () => {
  it("reads exactly so in the top line and the price-table status", () => {
    expect(GAME_RUNNING).toBe("the game is running: type /reload to load them");
    const top = overviewLine(
      { ...emptyOverview(), keyId: "brk_0123456789abcdef", tablesAt: NOW, gameRunning: true },
      NOW,
    );
    expect(top.content.html).toContain(" · price tables just now · the game is running: type /reload to load them");
    const status = withGameRunning(markup`1 prices written`, true);
    expect(status.html).toBe("1 prices written<br>the game is running: type /reload to load them");
  });

  it("says nothing more when the game is not running", () => {
    const top = overviewLine({ ...emptyOverview(), keyId: "brk_0123456789abcdef", tablesAt: NOW }, NOW);
    expect(top.content.html).not.toContain("the game is running");
    expect(withGameRunning(markup`1 prices written`, false).html).toBe("1 prices written");
  });

  it.each([
    ["running, tables written", true, NOW, true, 1],
    ["not running, tables written", false, NOW, false, 1],
    ["the check failing", new Failure("no processes"), NOW, false, 1],
    ["running, no tables written in this session", true, null, false, 0],
  ] as const)("%s", async (_name, running, writtenAt, shown, asked) => {
    const s = setup(running, writtenAt);
    s.screen.showGameRunning(!shown);
    await checkGameRunning(s.ctx);
    expect(s.screen.gameRunning).toBe(shown);
    expect(s.core.callsOf("game_running")).toHaveLength(asked);
  });
});

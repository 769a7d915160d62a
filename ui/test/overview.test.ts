import { describe, expect, it } from "vitest";
import {
  ageText,
  emptyOverview,
  overviewLine,
  pathTail,
  tablesFailure,
  type OverviewFacts,
} from "../src/logic/overview";

const NOW = Date.UTC(2027, 0, 15, 12, 0, 0);
const MIN = 60000;
const LINUX_PATH =
  "/home/me/.wine/drive_c/Games/World of Warcraft/_forever_/WTF/Account/ME/SavedVariables/Brokerly.lua";

function line(facts: Partial<OverviewFacts>) {
  const drawn = overviewLine({ ...emptyOverview(), ...facts }, NOW);
  return { html: drawn.content.html, tone: drawn.tone };
}

describe("the line at the top of the window", () => {
  it.each([
    [0, "just now"],
    [59 * 1000, "just now"],
    [3 * MIN, "3 min ago"],
    [59 * MIN, "59 min ago"],
    [60 * MIN, "1 h ago"],
    [47 * 60 * MIN, "47 h ago"],
    [48 * 60 * MIN, "2 days ago"],
    // A clock set back is no future.
    [-5 * MIN, "just now"],
  ])("tells an age of %i ms as %s", (age, expected) => {
    expect(ageText(NOW - age, NOW)).toBe(expected);
  });

  it.each([
    [LINUX_PATH, "…/WTF/Account/ME/SavedVariables/Brokerly.lua"],
    [
      "C:\\Games\\World of Warcraft\\_forever_\\WTF\\Account\\ME\\SavedVariables\\Brokerly.lua",
      "…\\WTF\\Account\\ME\\SavedVariables\\Brokerly.lua",
    ],
    ["/srv/a/b/c/d/e/Brokerly.lua", "…/c/d/e/Brokerly.lua"],
    ["/x/y/Brokerly.lua", "/x/y/Brokerly.lua"],
    ["Brokerly.lua", "Brokerly.lua"],
  ])("shows %s by its end", (path, tail) => {
    expect(pathTail(path)).toBe(tail);
  });

  it("asks for Connect on the first start, in a neutral tone", () => {
    expect(line({})).toEqual({ html: "Not connected yet: press Connect", tone: "neutral" });
  });

  it("names the key, the watched file by its end with the whole path on hover, and the ages", () => {
    const drawn = line({
      keyId: "brk_0123456789abcdef",
      watching: LINUX_PATH,
      uploadedAt: NOW - 3 * MIN,
      tablesAt: NOW,
    });
    expect(drawn.tone).toBe("ok");
    expect(drawn.html).toBe(
      "Connected as key brk_0123456789abcdef and watching " +
        `<span class="path-tail" title="${LINUX_PATH}">…/WTF/Account/ME/SavedVariables/Brokerly.lua</span>` +
        " · last upload 3 min ago · price tables just now",
    );
  });

  it("puts the upload problem before the tables' one, after what still holds", () => {
    const drawn = line({ keyId: "brk_0123456789abcdef", uploadProblem: "Stop <now>.", tablesProblem: "Tables." });
    expect(drawn.tone).toBe("err");
    expect(drawn.html).toBe(
      "Connected as key brk_0123456789abcdef; no game file watched yet<br>" +
        '<span class="err">Stop &lt;now&gt;.</span>',
    );
    expect(line({ tablesProblem: "Tables." }).html).toContain('<span class="err">Tables.</span>');
  });

  it("words a failed refresh plainly first, then the library's words, and says which tables the game keeps", () => {
    const library = "Couldn't connect to server: Failed to connect to 127.0.0.1 port 1 after 0 ms";
    expect(tablesFailure(library, NOW - 12 * MIN, NOW)).toBe(
      "The price tables could not be updated; the tables in the game are still those from 12 min ago. " +
        `Check the internet connection and press Update price tables now. (${library})`,
    );
    expect(tablesFailure(library, null, NOW)).toMatch(/^The price tables could not be updated\. Check/);
    expect(tablesFailure("HTTP status 503 for https://127.0.0.1:1/v1/markets", null, NOW)).toBe(
      "The price tables could not be updated. The site is having trouble; press Update price tables now again " +
        "in a few minutes. (HTTP status 503 for https://127.0.0.1:1/v1/markets)",
    );
  });
});

// Writes a realistic SavedVariables text of about `targetBytes` the way the
// game does: tab indents, `["key"] = value,` fields and `-- [n]` after list
// elements. Most of the size is scans with long packed listing strings, as in
// a file that has collected scans for a while; the other records sit at or
// above the caps the page applies.

function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

const REALMS = ["Stormreaver", "Nethergarde", "Classic Beta PvE", "Mirage Raceway", "Golemagg", "Firemaw"];
const NAMES = ["Linen Cloth", "Copper Ore", "Peacebloom", "Silverleaf", "Thunderfury", "Runecloth", "Arcane Crystal"];
const ZONES = ["Westfall", "Elwynn Forest", "Duskwood", "Stranglethorn Vale", "Tanaris"];

export function generateSavedVariables(targetBytes, seed = 42) {
  const rnd = random(seed);
  const int = (lo, hi) => lo + Math.floor(rnd() * (hi - lo + 1));
  const pick = (list) => list[int(0, list.length - 1)];
  const parts = [];
  let size = 0;
  const put = (s) => {
    parts.push(s);
    size += s.length;
  };
  const q = (s) => `"${s}"`;

  put("\nBrokerlyDB = {\n");
  put('\t["settings"] = {\n\t\t["contribute"] = true,\n\t\t["observe"] = true,\n\t\t["pvpPoints"] = true,\n\t\t["watchSync"] = true,\n\t},\n');
  put('\t["locale"] = "enUS",\n\t["savedAt"] = 1800000000,\n');

  put('\t["ledger"] = {\n');
  for (let i = 1; i <= 4000; i++) {
    put(
      `\t\t{\n\t\t\t["t"] = ${1790000000 + i * 60},\n\t\t\t["k"] = ${q(pick(["post", "sale", "buy", "expire", "cancel"]))},\n` +
        `\t\t\t["name"] = ${q(pick(NAMES))},\n\t\t\t["q"] = ${int(1, 200)},\n\t\t\t["p"] = ${int(0, 5000000)},\n` +
        `\t\t\t["id"] = ${int(1, 30000)},\n\t\t\t["cut"] = ${int(0, 5000)},\n\t\t}, -- [${i}]\n`,
    );
  }
  put("\t},\n");

  put('\t["observations"] = {\n');
  for (let i = 1; i <= 6000; i++) {
    put(
      `\t\t{\n\t\t\t["k"] = ${q(pick(["drop", "vendor", "quest", "fish", "object", "container"]))},\n` +
        `\t\t\t["s"] = ${int(1, 200000)},\n\t\t\t["i"] = ${int(1, 30000)},\n\t\t\t["h"] = ${1790000000 + i * 17},\n` +
        `\t\t\t["c"] = ${int(1, 20)},\n\t\t\t["n"] = "|cffffffff${pick(NAMES)}|r",\n\t\t\t["z"] = ${int(1, 1500)},\n` +
        `\t\t\t["zn"] = ${q(pick(ZONES))},\n\t\t\t["sz"] = "Sentinel Hill",\n\t\t}, -- [${i}]\n`,
    );
  }
  put("\t},\n");

  put('\t["quests"] = {\n');
  for (let i = 1; i <= 1200; i++) {
    put(
      `\t\t{\n\t\t\t["id"] = ${i},\n\t\t\t["h"] = ${1790000000 + i * 31},\n\t\t\t["t"] = "Quest ${i}",\n\t\t\t["l"] = ${int(1, 60)},\n` +
        `\t\t\t["g"] = ${int(1, 20000)},\n\t\t\t["gk"] = "npc",\n\t\t\t["gn"] = "Giver",\n` +
        `\t\t\t["r"] = {\n\t\t\t\t${int(1, 30000)}, -- [1]\n\t\t\t\t${int(1, 30000)}, -- [2]\n\t\t\t},\n` +
        `\t\t\t["o"] = {\n\t\t\t\t{\n\t\t\t\t\t["n"] = "Objective",\n\t\t\t\t\t["q"] = ${int(1, 20)},\n\t\t\t\t}, -- [1]\n\t\t\t},\n` +
        `\t\t}, -- [${i}]\n`,
    );
  }
  put("\t},\n");

  put('\t["sightings"] = {\n');
  for (let i = 1; i <= 8000; i++) {
    put(
      `\t\t["Player${i}-${pick(REALMS)}"] = {\n\t\t\t["r"] = "pvp",\n\t\t\t["f"] = ${q(pick(["Alliance", "Horde"]))},\n` +
        `\t\t\t["c"] = "WARRIOR",\n\t\t\t["l"] = ${int(1, 60)},\n\t\t},\n`,
    );
  }
  put("\t},\n");

  put('\t["pvpPoints"] = {\n');
  for (let c = 1; c <= 40; c++) {
    put(`\t\t["Char${c}"] = {\n\t\t\t["region"] = ${q(pick(["us", "eu"]))},\n\t\t\t["c"] = "MAGE",\n\t\t\t["l"] = 60,\n\t\t\t["log"] = {\n`);
    for (let r = 1; r <= 450; r++) {
      put(
        `\t\t\t\t{\n\t\t\t\t\t["t"] = ${1790000000 + c * 100000 + r * 10},\n\t\t\t\t\t["ev"] = "change",\n` +
          `\t\t\t\t\t["lv"] = 60,\n\t\t\t\t\t["h"] = ${int(0, 500)},\n\t\t\t\t\t["m"] = ${int(0, 50000)},\n\t\t\t\t}, -- [${r}]\n`,
      );
    }
    put("\t\t\t},\n\t\t},\n");
  }
  put("\t},\n");

  put('\t["watch"] = {\n');
  for (let i = 0; i < 200; i++) put(`\t\t[${int(1, 30000)}] = {\n\t\t\t["addedAt"] = ${1790000000 + i},\n\t\t},\n`);
  put("\t},\n");

  // Scans fill the rest: one packed listing string each.
  put('\t["scans"] = {\n');
  const closing = "\t},\n}\nBrokerlyCharDB = {\n\t[\"minimap\"] = {\n\t\t[\"hide\"] = false,\n\t},\n}\n";
  let n = 0;
  for (;;) {
    const listings = [];
    let length = 0;
    const want = int(150000, 450000);
    while (length < want) {
      const listing = `${int(1, 200000)}:${int(1, 200)}:${int(0, 99999999)}:${int(0, 99999999)}:${int(0, 5)}`;
      listings.push(listing);
      length += listing.length + 1;
    }
    const head =
      `\t\t{\n\t\t\t["realm"] = ${q(pick(REALMS))},\n\t\t\t["faction"] = ${q(pick(["Alliance", "Horde"]))},\n` +
      `\t\t\t["region"] = ${q(pick(["us", "eu", "EU"]))},\n\t\t\t["ts"] = ${1790000000 + n * 3600},\n` +
      `\t\t\t["build"] = "1.16.0 (60123)",\n\t\t\t["addon"] = "2.4.1",\n\t\t\t["full"] = true,\n\t\t\t["data"] = "`;
    const tail = `",\n\t\t}, -- [${n + 1}]\n`;
    if (size + head.length + length + tail.length + closing.length > targetBytes) break;
    put(head + listings.join(";") + tail);
    n++;
  }
  put(closing);
  return parts.join("");
}

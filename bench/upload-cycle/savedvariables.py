"""A realistic SavedVariables file for the upload-cycle benchmark, written the
way the game writes it: tab indents, `["key"] = value,` fields and `-- [n]`
after list elements. Mostly ASCII; some realm and item names are accented
Latin or Cyrillic. Most of the size is scans with long packed listing texts;
the other records (ledger, item sources, quests, players seen, rank points)
are of the sizes a player collects over a few weeks.

`SavedVariables(size, scans)` prepares the records and `scans` packed listing
texts once; `text(scans)` then writes a whole file cheaply with any choice of
scan heads, so the benchmark can add new scans round after round.
"""

import random

REALMS = ["Stormreaver", "Nethergarde", "Zul'jin", "Aggra (Português)", "Confrérie du Thorium",
          "Les Clairvoyants", "Гордунни", "Свежеватель Душ", "Ревущий фьорд", "Golemagg"]
ITEMS = ["Linen Cloth", "Copper Ore", "Peacebloom", "Silverleaf", "Runecloth", "Arcane Crystal",
         "Étoffe de lin", "Minerai de cuivre", "Льняная ткань", "Медная руда"]
ZONES = ["Westfall", "Elwynn Forest", "Duskwood", "Stranglethorn Vale", "Tanaris", "Forêt d'Elwynn", "Западный Край"]
BUILD = "1.16.0 (54321)"
FIRST_TS = 1765000000


def q(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def utf8_size(text):
    return len(text.encode("utf-8"))


class SavedVariables:
    def __init__(self, size, scans, seed=11):
        rng = random.Random(seed)
        self.records = self._records(rng)
        self.closing = '\t},\n}\nBrokerlyCharDB = {\n\t["minimap"] = {\n\t\t["hide"] = false,\n\t},\n}\n'
        head_room = 400 * scans
        per_scan = (size - utf8_size(self.records) - len(self.closing) - head_room) // scans
        self.data = [self._listings(rng, per_scan) for _ in range(scans)]

    @staticmethod
    def _records(rng):
        r = rng.randint
        out = ["\nBrokerlyDB = {\n",
               '\t["settings"] = {\n\t\t["contribute"] = true,\n\t\t["observe"] = true,\n'
               '\t\t["pvpPoints"] = true,\n\t\t["watchSync"] = true,\n\t},\n',
               '\t["locale"] = "enUS",\n\t["savedAt"] = 1765900000,\n', '\t["ledger"] = {\n']
        for i in range(1, 3001):
            out.append('\t\t{\n\t\t\t["t"] = %d,\n\t\t\t["k"] = %s,\n\t\t\t["name"] = %s,\n\t\t\t["q"] = %d,\n'
                       '\t\t\t["p"] = %d,\n\t\t\t["id"] = %d,\n\t\t\t["cut"] = %d,\n\t\t}, -- [%d]\n'
                       % (1764000000 + i * 60, q(rng.choice(["post", "sale", "buy", "expire", "cancel"])),
                          q(rng.choice(ITEMS)), r(1, 200), r(0, 5000000), r(1, 30000), r(0, 5000), i))
        out.append('\t},\n\t["observations"] = {\n')
        for i in range(1, 5001):
            out.append('\t\t{\n\t\t\t["k"] = %s,\n\t\t\t["s"] = %d,\n\t\t\t["i"] = %d,\n\t\t\t["h"] = %d,\n'
                       '\t\t\t["c"] = %d,\n\t\t\t["n"] = "|cffffffff%s|r",\n\t\t\t["z"] = %d,\n'
                       '\t\t\t["zn"] = %s,\n\t\t\t["sz"] = "Sentinel Hill",\n\t\t}, -- [%d]\n'
                       % (q(rng.choice(["drop", "vendor", "quest", "fish", "object", "container"])), r(1, 200000),
                          r(1, 30000), 1764000000 + i * 17, r(1, 20), rng.choice(ITEMS), r(1, 1500),
                          q(rng.choice(ZONES)), i))
        out.append('\t},\n\t["quests"] = {\n')
        for i in range(1, 1001):
            out.append('\t\t{\n\t\t\t["id"] = %d,\n\t\t\t["h"] = %d,\n\t\t\t["t"] = "Quest %d",\n\t\t\t["l"] = %d,\n'
                       '\t\t\t["g"] = %d,\n\t\t\t["gk"] = "npc",\n\t\t\t["gn"] = "Giver",\n'
                       '\t\t\t["r"] = {\n\t\t\t\t%d, -- [1]\n\t\t\t\t%d, -- [2]\n\t\t\t},\n'
                       '\t\t\t["o"] = {\n\t\t\t\t{\n\t\t\t\t\t["n"] = "Objective",\n\t\t\t\t\t["q"] = %d,\n'
                       '\t\t\t\t}, -- [1]\n\t\t\t},\n\t\t}, -- [%d]\n'
                       % (i, 1764000000 + i * 31, i, r(1, 60), r(1, 20000), r(1, 30000), r(1, 30000), r(1, 20), i))
        out.append('\t},\n\t["sightings"] = {\n')
        for i in range(1, 6001):
            out.append('\t\t[%s] = {\n\t\t\t["r"] = "pvp",\n\t\t\t["f"] = %s,\n\t\t\t["c"] = "WARRIOR",\n'
                       '\t\t\t["l"] = %d,\n\t\t},\n'
                       % (q("Player%d-%s" % (i, rng.choice(REALMS))), q(rng.choice(["Alliance", "Horde"])), r(1, 60)))
        out.append('\t},\n\t["pvpPoints"] = {\n')
        for c in range(1, 31):
            out.append('\t\t["Char%d"] = {\n\t\t\t["region"] = "eu",\n\t\t\t["c"] = "MAGE",\n\t\t\t["l"] = 60,\n'
                       '\t\t\t["log"] = {\n' % c)
            for i in range(1, 301):
                out.append('\t\t\t\t{\n\t\t\t\t\t["t"] = %d,\n\t\t\t\t\t["ev"] = "change",\n\t\t\t\t\t["lv"] = 60,\n'
                           '\t\t\t\t\t["h"] = %d,\n\t\t\t\t\t["m"] = %d,\n\t\t\t\t}, -- [%d]\n'
                           % (1764000000 + c * 100000 + i * 10, r(0, 500), r(0, 50000), i))
            out.append("\t\t\t},\n\t\t},\n")
        out.append('\t},\n\t["watch"] = {\n')
        for i in range(200):
            out.append('\t\t[%d] = {\n\t\t\t["addedAt"] = %d,\n\t\t},\n' % (r(1, 30000), 1764000000 + i))
        out.append('\t},\n\t["scans"] = {\n')
        return "".join(out)

    @staticmethod
    def _listings(rng, size):
        # Drawn from a pool of listings: random enough for the reader, and
        # quick to make for 60 MiB.
        r = rng.randint
        pool = ["%d:%d:%d:%d:%d" % (r(1, 200000), r(1, 200), r(0, 99999999), r(0, 99999999), r(0, 5))
                for _ in range(4096)]
        average = sum(len(p) + 1 for p in pool) / len(pool)
        return ";".join(rng.choices(pool, k=int(size / average)))

    def scan(self, index, ts):
        """The head of scan `index` (its realm, faction and listings) at time `ts`."""
        return (REALMS[index % len(REALMS)], ["Alliance", "Horde"][index % 2], ["eu", "EU"][index % 3 == 0], ts, index)

    def text(self, scans):
        """The whole file with these scans (from `scan`) in this order."""
        out = [self.records]
        for n, (realm, faction, region, ts, index) in enumerate(scans, 1):
            out.append('\t\t{\n\t\t\t["realm"] = %s,\n\t\t\t["faction"] = %s,\n\t\t\t["region"] = %s,\n'
                       '\t\t\t["ts"] = %d,\n\t\t\t["build"] = %s,\n\t\t\t["addon"] = "2.4.1",\n'
                       '\t\t\t["full"] = true,\n\t\t\t["data"] = "' % (q(realm), q(faction), q(region), ts, q(BUILD)))
            out.append(self.data[index])
            out.append('",\n\t\t}, -- [%d]\n' % n)
        out.append(self.closing)
        return "".join(out)

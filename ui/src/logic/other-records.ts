// The records besides scans that the addon keeps in BrokerlyDB: the auction
// ledger, item sources and quests, players seen and rank points. Each is
// built from the tree the cycle read into one compact JSON body with a
// content tag; the reply rules below say what the upload engine logs and
// stores for each answer.

import { replyErrorText, type UploadReply } from "./explain";
import { hashTag } from "./hash-tag";
import { isList, isMap, readSavedVariables, type LuaMap, type LuaValue } from "./lua-reader";
import type { LogClass, LogLine } from "./markup";
import { normalizedGame } from "./rules";

const MAX_INT = 2147483647;
const LATEST_HOUR_SECONDS = 4102444800;

const MAX_LEDGER_ENTRIES = 3000;
const MAX_SOURCE_RECORDS = 5000;
const MAX_QUESTS = 1000;
const MAX_SIGHTINGS = 5000;
const MAX_PVP_CHARACTERS = 30;
const MAX_PVP_READINGS = 400;

/** What the upload engine does with an answer: log these lines, then store `store` under the record's key unless null. */
export interface ReplyOutcome {
  log: LogLine[];
  store: string | null;
}

/** One record ready to send: the body and the tag compared with the stored one before sending. */
export interface PendingUpload {
  body: string;
  tag: string;
}

/** The same content was delivered (or refused for good) before when the tags match. */
export function alreadyDelivered(upload: PendingUpload, stored: string | null): boolean {
  return stored === upload.tag;
}

// ---------------------------------------------------------------------------
// Validation helpers

function wholeUpTo(value: LuaValue | undefined, max = MAX_INT): number | undefined {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 && value <= max ? value : undefined;
}

function positiveUpTo(value: LuaValue | undefined, max = MAX_INT): number | undefined {
  const whole = wholeUpTo(value, max);
  return whole !== undefined && whole > 0 ? whole : undefined;
}

function finite(value: LuaValue | undefined): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

function aboveZeroFloored(value: LuaValue | undefined): number | undefined {
  const n = finite(value);
  return n !== undefined && n > 0 ? Math.floor(n) : undefined;
}

function toHour(seconds: number): number {
  return seconds - (seconds % 3600);
}

/** Cuts a text to at most `max` code units without splitting a surrogate pair. */
function firstUnits(text: string, max: number): string {
  if (text.length <= max) return text;
  const last = text.charCodeAt(max - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? max - 1 : max);
}

const TEXTURE_OR_ATLAS = /\|T[^|]*\|t|\|A[^|]*\|a/g;
const MARKUP = /\|c[0-9a-fA-F]{8}|\|r|\|H[^|]*\|h|\|h/g;
const CONTROL = /[\x00-\x1f\x7f]/g;

/** A game text without its texture, colour and link codes; absent when nothing is left. */
export function cleanedText(value: LuaValue | undefined): string | undefined {
  if (typeof value !== "string") return undefined;
  const text = firstUnits(value.replace(TEXTURE_OR_ATLAS, "").replace(MARKUP, "").replace(CONTROL, "").trim(), 80);
  return text === "" ? undefined : text;
}

const INTERFACE_PREFIX = /^(?:brokerly|press |click |left-click|right-click|shift-click)/i;
const INTERFACE_EXACT = new Set(["Ready cooldowns", "Search", "Greed", "Need", "Pass"]);

/** Names that the game's own interface shows, picked up by mistake as an object's name. */
export function isInterfaceText(text: string): boolean {
  return /\d\s*\/\s*\d/.test(text) || text.includes("%") || INTERFACE_PREFIX.test(text) || INTERFACE_EXACT.has(text);
}

/** The addon's `BrokerlyDB` in a SavedVariables tree, or null when it has none. */
export function brokerlyDb(root: LuaMap): LuaMap | null {
  const db = root.BrokerlyDB;
  return isMap(db) ? db : null;
}

/** `BrokerlyDB` of a text; a text that cannot be read has none. */
function database(text: string): LuaMap | null {
  try {
    return brokerlyDb(readSavedVariables(text));
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------------------
// Addon switches

export interface AddonSwitches {
  contribute: boolean;
  observe: boolean;
  pvpPoints: boolean;
  watchSync: boolean;
}

/** The addon's own switches; each is on unless `BrokerlyDB.settings` sets it to false. */
export function switchesOfTree(db: LuaMap | null): AddonSwitches {
  const settings = db?.settings;
  const off = (name: string) => isMap(settings) && settings[name] === false;
  return {
    contribute: !off("contribute"),
    observe: !off("observe"),
    pvpPoints: !off("pvpPoints"),
    watchSync: !off("watchSync"),
  };
}

export function addonSwitches(text: string): AddonSwitches {
  return switchesOfTree(database(text));
}

// ---------------------------------------------------------------------------
// Ledger

const LEDGER_KINDS = new Set(["post", "sale", "buy", "expire", "cancel"]);

export interface LedgerEntry {
  t: number;
  k: string;
  name: string;
  q: number;
  p: number;
  id?: number;
  cut?: number;
  dep?: number;
  s?: number;
}

function ledgerEntry(value: LuaValue): LedgerEntry | null {
  if (!isMap(value)) return null;
  const t = aboveZeroFloored(value.t);
  const k = value.k;
  const rawName = value.name;
  const q = aboveZeroFloored(value.q);
  if (t === undefined || typeof k !== "string" || !LEDGER_KINDS.has(k) || q === undefined) return null;
  if (typeof rawName !== "string") return null;
  const name = rawName.trim();
  if (name === "") return null;
  const price = finite(value.p);
  const entry: LedgerEntry = {
    t,
    k,
    name: firstUnits(name, 120),
    q,
    p: price === undefined || price < 0 ? 0 : Math.floor(price),
  };
  const id = aboveZeroFloored(value.id);
  if (id !== undefined) entry.id = id;
  const cut = aboveZeroFloored(value.cut);
  if (cut !== undefined) entry.cut = cut;
  const dep = aboveZeroFloored(value.dep);
  if (dep !== undefined) entry.dep = dep;
  const s = aboveZeroFloored(value.s);
  if (s !== undefined) entry.s = s;
  return entry;
}

export function ledgerOfTree(db: LuaMap | null): LedgerEntry[] {
  const ledger = db?.ledger;
  const out: LedgerEntry[] = [];
  if (!isList(ledger)) return out;
  for (const element of ledger) {
    if (out.length >= MAX_LEDGER_ENTRIES) break;
    const entry = ledgerEntry(element);
    if (entry !== null) out.push(entry);
  }
  return out;
}

export function extractLedger(text: string): LedgerEntry[] {
  return ledgerOfTree(database(text));
}

export function ledgerBody(entries: readonly LedgerEntry[], gameSetting: string): string {
  return JSON.stringify({ v: 1, game: normalizedGame(gameSetting), entries });
}

export interface LedgerUpload extends PendingUpload {
  count: number;
}

/** The ledger to send, or null when the file has none. */
export function ledgerUpload(db: LuaMap | null, gameSetting: string): LedgerUpload | null {
  const entries = ledgerOfTree(db);
  if (entries.length === 0) return null;
  const body = ledgerBody(entries, gameSetting);
  return { body, tag: hashTag(body), count: entries.length };
}

// ---------------------------------------------------------------------------
// Item sources and quests

const SOURCE_KINDS = new Set(["drop", "vendor", "quest", "fish", "object", "container"]);

export interface SourceRecord {
  k: string;
  s: number;
  i: number;
  h: number;
  c: number;
  n?: string;
  z?: number;
  zn?: string;
  sz?: string;
  q?: number;
  o?: number;
  p?: number;
  x?: number;
}

function sourceRecord(value: LuaValue): SourceRecord | null {
  if (!isMap(value)) return null;
  const k = value.k;
  const s = wholeUpTo(value.s);
  const i = wholeUpTo(value.i);
  const h = wholeUpTo(value.h, LATEST_HOUR_SECONDS);
  const c = wholeUpTo(value.c, 1000000);
  if (typeof k !== "string" || !SOURCE_KINDS.has(k)) return null;
  if (s === undefined || i === undefined || h === undefined || c === undefined) return null;
  const o = wholeUpTo(value.o, 1000000);
  if (i === 0 && (o === undefined || o === 0)) return null;
  const record: SourceRecord = { k, s, i, h: toHour(h), c };
  const n = cleanedText(value.n);
  if (n !== undefined && !(k === "object" && isInterfaceText(n))) record.n = n;
  const z = wholeUpTo(value.z, 1000000);
  if (z !== undefined) record.z = z;
  const zn = cleanedText(value.zn);
  if (zn !== undefined) record.zn = zn;
  const sz = cleanedText(value.sz);
  if (sz !== undefined) record.sz = sz;
  const q = wholeUpTo(value.q, 100000000);
  if (q !== undefined) record.q = q;
  if (o !== undefined) record.o = o;
  const p = wholeUpTo(value.p, 10000000000000);
  if (p !== undefined) record.p = p;
  const x = positiveUpTo(value.x);
  if (x !== undefined) record.x = x;
  return record;
}

export interface QuestObjective {
  n: string;
  q?: number;
}

export interface QuestRecord {
  id: number;
  h: number;
  t: string;
  l?: number;
  g?: number;
  gk?: "obj" | "npc";
  gn?: string;
  e?: number;
  ek?: "obj" | "npc";
  en?: string;
  z?: number;
  zn?: string;
  m?: number;
  x?: number;
  r?: number[];
  c?: number[];
  o?: QuestObjective[];
  d?: 1;
}

function idList(value: LuaValue | undefined): number[] | undefined {
  if (!isList(value)) return undefined;
  const out: number[] = [];
  for (const element of value) {
    if (out.length >= 8) break;
    const id = positiveUpTo(element);
    if (id !== undefined && !out.includes(id)) out.push(id);
  }
  return out.length > 0 ? out : undefined;
}

function objectives(value: LuaValue | undefined): QuestObjective[] | undefined {
  if (!isList(value)) return undefined;
  const out: QuestObjective[] = [];
  for (const element of value) {
    if (out.length >= 12) break;
    if (!isMap(element)) continue;
    const n = cleanedText(element.n);
    if (n === undefined) continue;
    const objective: QuestObjective = { n };
    const q = positiveUpTo(element.q, 100000);
    if (q !== undefined) objective.q = q;
    out.push(objective);
  }
  return out.length > 0 ? out : undefined;
}

function questRecord(value: LuaValue): QuestRecord | null {
  if (!isMap(value)) return null;
  const id = positiveUpTo(value.id);
  const h = wholeUpTo(value.h, LATEST_HOUR_SECONDS);
  const t = cleanedText(value.t);
  if (id === undefined || h === undefined || t === undefined) return null;
  const quest: QuestRecord = { id, h: toHour(h), t };
  const l = positiveUpTo(value.l, 100);
  if (l !== undefined) quest.l = l;
  const g = positiveUpTo(value.g);
  if (g !== undefined) {
    quest.g = g;
    quest.gk = value.gk === "obj" ? "obj" : "npc";
    const gn = cleanedText(value.gn);
    if (gn !== undefined) quest.gn = gn;
  }
  const e = positiveUpTo(value.e);
  if (e !== undefined) {
    quest.e = e;
    quest.ek = value.ek === "obj" ? "obj" : "npc";
    const en = cleanedText(value.en);
    if (en !== undefined) quest.en = en;
  }
  const z = positiveUpTo(value.z, 1000000);
  if (z !== undefined) quest.z = z;
  const zn = cleanedText(value.zn);
  if (zn !== undefined) quest.zn = zn;
  const m = positiveUpTo(value.m, 10000000000);
  if (m !== undefined) quest.m = m;
  const x = positiveUpTo(value.x, 10000000);
  if (x !== undefined) quest.x = x;
  const r = idList(value.r);
  if (r !== undefined) quest.r = r;
  const c = idList(value.c);
  if (c !== undefined) quest.c = c;
  const o = objectives(value.o);
  if (o !== undefined) quest.o = o;
  if (value.d === 1 || value.d === true) quest.d = 1;
  return quest;
}

function validElements<T>(value: LuaValue | undefined, cap: number, read: (element: LuaValue) => T | null): T[] {
  const out: T[] = [];
  if (!isList(value)) return out;
  for (const element of value) {
    if (out.length >= cap) break;
    const record = read(element);
    if (record !== null) out.push(record);
  }
  return out;
}

export interface Observations {
  records: SourceRecord[];
  quests: QuestRecord[];
  /** `BrokerlyDB.locale` when it has the form enUS, else null. */
  locale: string | null;
}

export function observationsOfTree(db: LuaMap | null): Observations {
  const locale = db?.locale;
  return {
    records: validElements(db?.observations, MAX_SOURCE_RECORDS, sourceRecord),
    quests: validElements(db?.quests, MAX_QUESTS, questRecord),
    locale: typeof locale === "string" && /^[a-z]{2}[A-Z]{2}$/.test(locale) ? locale : null,
  };
}

export function extractObservations(text: string): Observations {
  return observationsOfTree(database(text));
}

/** The tag leaves out everything but the records and quests, so a new time, addon text or build alone sends nothing. */
export function observationsTag(records: readonly SourceRecord[], quests: readonly QuestRecord[]): string {
  return hashTag(JSON.stringify([records, quests]));
}

export interface ObservationsContext {
  /** The addon text of the newest scan (else the first scan, else "unknown"). */
  addon: string;
  gameSetting: string;
  /** The newest scan's build, when it has one. */
  build: string | null | undefined;
  nowSeconds: number;
}

export function observationsBody(observations: Observations, context: ObservationsContext): string {
  const body: Record<string, unknown> = {
    v: 1,
    addon: context.addon,
    game: context.gameSetting,
    observedAt: Math.floor(context.nowSeconds),
  };
  if (typeof context.build === "string") body.build = context.build;
  body.records = observations.records;
  if (observations.quests.length > 0) body.quests = observations.quests;
  if (observations.locale !== null) body.locale = observations.locale;
  return JSON.stringify(body);
}

export interface ObservationsUpload extends PendingUpload {
  records: number;
  quests: number;
}

/** Item sources and quests to send, or null when switched off in the addon or there are none. */
export function observationsUpload(db: LuaMap | null, context: ObservationsContext): ObservationsUpload | null {
  if (!switchesOfTree(db).observe) return null;
  const observations = observationsOfTree(db);
  const { records, quests } = observations;
  if (records.length === 0 && quests.length === 0) return null;
  return {
    body: observationsBody(observations, context),
    tag: observationsTag(records, quests),
    records: records.length,
    quests: quests.length,
  };
}

// ---------------------------------------------------------------------------
// Players seen and rank points

const REALM_TYPES = new Set(["normal", "pvp", "rp", "rppvp", "hardcore"]);

export interface CharacterTraits {
  r?: string;
  f?: string;
  c?: string;
  l?: number;
}

export interface SightingItem extends CharacterTraits {
  n: string;
}

function characterName(key: string): string | null {
  const name = key.trim();
  return name.length >= 2 && name.length <= 90 ? name : null;
}

function addTraits<T extends CharacterTraits>(target: T, entry: LuaMap): T {
  const { r, f, c, l } = entry;
  if (typeof r === "string" && REALM_TYPES.has(r)) target.r = r;
  if (f === "Alliance" || f === "Horde") target.f = f;
  if (typeof c === "string" && c.length <= 20) target.c = c;
  if (typeof l === "number" && l >= 1 && l <= 80) target.l = Math.floor(l);
  return target;
}

export function sightingsOfTree(db: LuaMap | null): SightingItem[] {
  const sightings = db?.sightings;
  const out: SightingItem[] = [];
  if (!isMap(sightings)) return out;
  for (const key in sightings) {
    if (out.length >= MAX_SIGHTINGS) break;
    const entry = sightings[key];
    const n = characterName(key);
    if (n === null || !isMap(entry)) continue;
    out.push(addTraits<SightingItem>({ n }, entry));
  }
  return out;
}

export function extractSightings(text: string): SightingItem[] {
  return sightingsOfTree(database(text));
}

export function isSightingsRegion(region: string): boolean {
  return region === "us" || region === "eu";
}

export function sightingsBody(region: string, items: readonly SightingItem[]): string {
  return JSON.stringify({ v: 1, region, items });
}

export interface SightingsUpload extends PendingUpload {
  count: number;
}

/** Players seen to send, or null when the region is not "us" or "eu" or there are none. */
export function sightingsUpload(db: LuaMap | null, region: string): SightingsUpload | null {
  if (!isSightingsRegion(region)) return null;
  const items = sightingsOfTree(db);
  if (items.length === 0) return null;
  const body = sightingsBody(region, items);
  return { body, tag: hashTag(body), count: items.length };
}

const READING_EVENTS = new Set(["login", "change", "start", "end", "after"]);
const READING_FIGURES = ["lv", "e", "th", "cs", "cq", "ct", "cw", "rr", "h", "m"] as const;

export type PvpReading = { t: number; ev: string } & { [figure: string]: number | string };

export interface PvpCharacter extends CharacterTraits {
  n: string;
  region: string;
  log: PvpReading[];
}

function pvpReading(value: LuaValue): PvpReading | null {
  if (!isMap(value)) return null;
  const t = wholeUpTo(value.t, LATEST_HOUR_SECONDS);
  const ev = value.ev;
  if (t === undefined || t < 1700000000 || typeof ev !== "string" || !READING_EVENTS.has(ev)) return null;
  const reading: PvpReading = { t, ev };
  for (const figure of READING_FIGURES) {
    const n = wholeUpTo(value[figure], 10000000);
    if (n !== undefined) reading[figure] = n;
  }
  if (value.w === 0 || value.w === 1) reading.w = value.w;
  return reading;
}

export function pvpPointsOfTree(db: LuaMap | null): PvpCharacter[] {
  const points = db?.pvpPoints;
  const out: PvpCharacter[] = [];
  if (!isMap(points)) return out;
  for (const key in points) {
    if (out.length >= MAX_PVP_CHARACTERS) break;
    const entry = points[key];
    const n = characterName(key);
    if (n === null || !isMap(entry)) continue;
    const region = entry.region;
    if (region !== "us" && region !== "eu") continue;
    const log = validElements(entry.log, Infinity, pvpReading);
    if (log.length === 0) continue;
    out.push(addTraits<PvpCharacter>({ n, region, log: log.slice(-MAX_PVP_READINGS) }, entry));
  }
  return out;
}

export function extractPvpPoints(text: string): PvpCharacter[] {
  return pvpPointsOfTree(database(text));
}

export function pvpPointsBody(gameSetting: string, chars: readonly PvpCharacter[]): string {
  return JSON.stringify({ v: 1, game: normalizedGame(gameSetting), chars });
}

/** Rank points to send, or null when switched off in the addon or there are none. */
export function pvpPointsUpload(db: LuaMap | null, gameSetting: string): PendingUpload | null {
  if (!switchesOfTree(db).pvpPoints) return null;
  const chars = pvpPointsOfTree(db);
  if (chars.length === 0) return null;
  const body = pvpPointsBody(gameSetting, chars);
  return { body, tag: hashTag(body) };
}

// ---------------------------------------------------------------------------
// Replies

/** The failure text for a success reply whose body is not a JSON document. */
export const REPLY_NOT_JSON = "the reply is not JSON";

type ReplyDoc = Record<string, unknown>;

/** The members of a success body; null when it is not JSON at all. */
function replyDoc(body: string): ReplyDoc | null {
  let value: unknown;
  try {
    value = JSON.parse(body);
  } catch {
    return null;
  }
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as ReplyDoc) : {};
}

function count(doc: ReplyDoc, member: string): number {
  const value = doc[member];
  return typeof value === "number" ? value : 0;
}

function line(text: string, cls: LogClass): LogLine {
  return { text, cls };
}

function nothing(): ReplyOutcome {
  return { log: [], store: null };
}

function failed(record: string, failure: string): ReplyOutcome {
  return { log: [line(`${record} not sent: ${failure}`, "err")], store: null };
}

function refused(record: string, reply: UploadReply, tag: string): ReplyOutcome {
  return { log: [line(`${record} refused: ${replyErrorText(reply.body)}`, "err")], store: tag };
}

function notSent(record: string, reply: UploadReply): ReplyOutcome {
  return {
    log: [line(`${record} not sent (HTTP ${reply.status}): ${replyErrorText(reply.body)}; will retry`, "err")],
    store: null,
  };
}

/** When the command itself fails (no reply). */
export function ledgerFailure(failure: string): ReplyOutcome {
  return failed("ledger", failure);
}

export function observationsFailure(failure: string): ReplyOutcome {
  return failed("item sources", failure);
}

export function sightingsFailure(failure: string): ReplyOutcome {
  return failed("players seen", failure);
}

export function pvpPointsFailure(failure: string): ReplyOutcome {
  return failed("rank points", failure);
}

export const UNLINKED = "unlinked";

/** `stored` is the value under "brk.ledger" before this reply. */
export function ledgerOutcome(reply: UploadReply, upload: LedgerUpload, stored: string | null): ReplyOutcome {
  switch (reply.status) {
    case 200: {
      const doc = replyDoc(reply.body);
      if (doc === null) return ledgerFailure(REPLY_NOT_JSON);
      if (doc.linked === false) {
        const log =
          stored === UNLINKED
            ? []
            : [line("ledger: this key is not paired with an account, so your sales stay in game only", null)];
        return { log, store: UNLINKED };
      }
      return {
        log: [line(`ledger: ${upload.count} entries sent, ${count(doc, "stored")} new on your account page`, "ok")],
        store: upload.tag,
      };
    }
    case 400:
      return refused("ledger", reply, upload.tag);
    case 404:
      return nothing();
    default:
      return notSent("ledger", reply);
  }
}

export function observationsOutcome(
  reply: UploadReply,
  upload: ObservationsUpload,
  formatCount: (n: number) => string = (n) => n.toLocaleString(),
): ReplyOutcome {
  switch (reply.status) {
    case 202: {
      const doc = replyDoc(reply.body);
      if (doc === null) return observationsFailure(REPLY_NOT_JSON);
      const records = typeof doc.records === "number" ? doc.records : upload.records;
      const dropped = count(doc, "dropped");
      let text = `item sources: ${formatCount(records)} lines`;
      if (upload.quests > 0) text += ` and ${upload.quests} quests`;
      text += " sent";
      if (dropped !== 0) text += ` (${dropped} skipped)`;
      return { log: [line(text, "ok")], store: upload.tag };
    }
    case 400:
      return refused("item sources", reply, upload.tag);
    default:
      return notSent("item sources", reply);
  }
}

export function sightingsOutcome(reply: UploadReply, upload: SightingsUpload): ReplyOutcome {
  switch (reply.status) {
    case 200: {
      const doc = replyDoc(reply.body);
      if (doc === null) return sightingsFailure(REPLY_NOT_JSON);
      return {
        log: [line(`players seen: ${upload.count} names sent, ${count(doc, "added")} new to the PvP ladder`, "ok")],
        store: upload.tag,
      };
    }
    case 400:
      return refused("players seen", reply, upload.tag);
    case 404:
      return nothing();
    default:
      return notSent("players seen", reply);
  }
}

/** `siteHost` names the site in the line about characters another account sends for. */
export function pvpPointsOutcome(reply: UploadReply, upload: PendingUpload, siteHost: string): ReplyOutcome {
  switch (reply.status) {
    case 200: {
      const doc = replyDoc(reply.body);
      if (doc === null) return pvpPointsFailure(REPLY_NOT_JSON);
      const log = [
        line(`rank points: ${count(doc, "added")} new reading(s) for ${count(doc, "characters")} character(s)`, "ok"),
      ];
      const refusedCount = count(doc, "refused");
      if (refusedCount !== 0) {
        log.push(
          line(
            `rank points: ${refusedCount} character(s) already carry another account's Rank Points on ${siteHost}; ` +
              "theirs stay until that account stops sending for two weeks",
            null,
          ),
        );
      }
      const deferred = count(doc, "deferred");
      if (deferred !== 0) {
        log.push(line(`rank points: ${deferred} reading(s) held back for now; sent again later`, null));
        return { log, store: null };
      }
      return { log, store: upload.tag };
    }
    case 400:
      return refused("rank points", reply, upload.tag);
    case 404:
      return nothing();
    default:
      return notSent("rank points", reply);
  }
}

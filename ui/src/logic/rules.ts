// Which game a SavedVariables file belongs to, where a scan's prices go, and
// when the Forever beta folder is retired.

export type Game = "forever" | "classic-era";

export const REGIONS = ["us", "eu", "kr", "tw", "cn"] as const;
export type Region = (typeof REGIONS)[number];

/** The members of the settings view these rules look at. */
export interface RuleSettings {
  game: string;
  region: string;
  savedVariablesPath: string;
}

export interface GameMismatch {
  fileGame: Game;
  settingGame: Game;
}

const FOREVER_LAUNCH_MS = Date.UTC(2026, 10, 4, 23, 0, 0);
const FOREVER_LAUNCH_CN_MS = Date.UTC(2026, 10, 4, 22, 0, 0);

export const BETA_FOLDER_MESSAGE =
  "This file is in the beta folder (_classic_beta_). Forever is live and the game now saves scans under _forever_, " +
  "so this file will not change again. Install Brokerly in the live game, log in once, and sync moves to the new file " +
  "by itself within a few minutes (or press Detect, then Save and start). Nothing was uploaded.";

export function isRegion(value: string): value is Region {
  return (REGIONS as readonly string[]).includes(value);
}

/** The region a scan without a usable one of its own is filed under: the Region setting, or "us". */
export function fallbackRegion(regionSetting: string): Region {
  return isRegion(regionSetting) ? regionSetting : "us";
}

export function normalizedGame(gameSetting: string): Game {
  return gameSetting === "classic-era" ? "classic-era" : "forever";
}

/** How messages name a game. */
export function gameMessageName(game: Game): string {
  return game === "forever" ? "WoW Forever" : "Classic Era";
}

export function gameMismatchMessage(mismatch: GameMismatch): string {
  return (
    `This file is from ${gameMessageName(mismatch.fileGame)}, but Game is set to ` +
    `${gameMessageName(mismatch.settingGame)}. Change Game below, or choose the other game's SavedVariables file, ` +
    "then press Save and start. Nothing was uploaded."
  );
}

function hasFolder(path: string, folder: string): boolean {
  const lower = path.toLowerCase();
  let at = lower.indexOf(folder);
  while (at >= 0) {
    const before = lower.charAt(at - 1);
    const after = lower.charAt(at + folder.length);
    if ((before === "/" || before === "\\") && (after === "/" || after === "\\")) return true;
    at = lower.indexOf(folder, at + 1);
  }
  return false;
}

function inClassicEraFolder(path: string): boolean {
  return hasFolder(path, "_classic_era_") || hasFolder(path, "_classic_era_ptr_");
}

export function inBetaFolder(path: string): boolean {
  return hasFolder(path, "_classic_beta_");
}

export function inLiveFolder(path: string): boolean {
  return hasFolder(path, "_forever_");
}

/** The game of a file from its folder, else from the client build text. */
export function gameOfFile(path: string, build: string | null | undefined): Game | null {
  if (inClassicEraFolder(path)) return "classic-era";
  if (typeof build !== "string") return null;
  const match = /^\s*1\.(\d+)\./.exec(build);
  if (!match) return null;
  const major = Number(match[1]);
  if (major >= 16) return "forever";
  if (major >= 13) return "classic-era";
  return null;
}

export function gameMismatch(
  path: string,
  newestBuild: string | null | undefined,
  gameSetting: string,
): GameMismatch | null {
  if (gameSetting !== "forever" && gameSetting !== "classic-era") return null;
  const fileGame = gameOfFile(path, newestBuild);
  if (fileGame === null || fileGame === gameSetting) return null;
  return { fileGame, settingGame: gameSetting };
}

/** The moment Forever went live in a region, in milliseconds since 1970. */
export function launchInstant(region: string): number {
  return region === "cn" ? FOREVER_LAUNCH_CN_MS : FOREVER_LAUNCH_MS;
}

function isBetaRealm(realm: string): boolean {
  return /^classic beta(?![A-Za-z0-9_])/i.test(realm.trim());
}

/** The market a scan is priced in. Beta realms and pre-launch Forever scans count as US. */
export function marketRegion(game: string, region: string, realm: string, scanTimeMs: number): string {
  if (game !== "forever") return region;
  if (isBetaRealm(realm)) return "us";
  if (scanTimeMs < launchInstant(region)) return "us";
  return region;
}

export function betaRetired(settings: RuleSettings, nowMs: number): boolean {
  return (
    settings.game === "forever" && inBetaFolder(settings.savedVariablesPath) && nowMs >= launchInstant(settings.region)
  );
}

/** The live file to move to once the beta folder is retired, from the detected candidates (newest first). */
export function moveTarget(settings: RuleSettings, candidates: readonly string[], nowMs: number): string | null {
  if (!betaRetired(settings, nowMs)) return null;
  return candidates.find(inLiveFolder) ?? null;
}

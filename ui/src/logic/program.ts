// The program's build constants as the page's texts use them. The native
// shell hands them over at start (`configureProgram`, called from main.ts);
// until then, and in tests, the production values stand.

export type OperatingSystem = "windows" | "macos" | "linux";

export interface Program {
  /** The program's version, as in the header and the core's user agent. */
  readonly version: string;
  /** The service site's host name, as the texts name it. */
  readonly siteHost: string;
  /** The service site's address, https and without a trailing slash. */
  readonly siteUrl: string;
  /** The upload API's default base address, until the settings arrive. */
  readonly defaultApiUrl: string;
  /** Which system's wording the texts use for system settings and paths. */
  readonly os: OperatingSystem;
}

// Set by the page build from the project's one version number.
declare const __PROGRAM_VERSION__: string;

const production: Program = {
  version: __PROGRAM_VERSION__,
  siteHost: "brokerly.app",
  siteUrl: "https://brokerly.app",
  defaultApiUrl: "https://api.brokerly.app",
  os: "windows",
};

let current: Program = production;

/** The constants in force. */
export function program(): Program {
  return current;
}

/** Replaces the constants with the ones the native shell reports; members it leaves out keep their value. */
export function configureProgram(constants: Partial<Program>): void {
  current = { ...current, ...constants };
}

/** Back to the production constants (tests). */
export function resetProgram(): void {
  current = production;
}

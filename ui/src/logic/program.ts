// The program's build constants as the page's texts use them. The native
// shell hands them over at start; main.ts puts them in the page context, and
// the texts that name the site or the system take them from there.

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

/** The production constants, in force until the native shell reports its own, and in tests. */
export const PRODUCTION_PROGRAM: Program = {
  version: __PROGRAM_VERSION__,
  siteHost: "brokerly.app",
  siteUrl: "https://brokerly.app",
  defaultApiUrl: "https://api.brokerly.app",
  os: "windows",
};

/** The constants the native shell reports; members it leaves out keep their production value. */
export function programWith(reported: Partial<Program>): Program {
  return { ...PRODUCTION_PROGRAM, ...reported };
}

// The settings view the page tests start from: a complete key and a file in
// the live game's folder, so uploads can run.

import type { SettingsView } from "../../src/logic/settings-view";

export const KEY = "brk_0123456789abcdef";
export const PATH = "C:\\Games\\World of Warcraft\\_forever_\\WTF\\Account\\ME\\SavedVariables\\Brokerly.lua";

export function view(overrides: Partial<SettingsView> = {}): SettingsView {
  return {
    apiUrl: "https://api.brokerly.app",
    keyId: KEY,
    hasSecret: true,
    savedVariablesPath: PATH,
    game: "forever",
    region: "eu",
    autoUpload: true,
    ...overrides,
  };
}

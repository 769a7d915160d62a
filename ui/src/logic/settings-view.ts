// The settings as the page sees them (the core's view: no secret, `hasSecret`
// instead), the record the form saves, and the completeness check of the key
// and path.

export interface SettingsView {
  apiUrl: string;
  keyId: string;
  hasSecret: boolean;
  savedVariablesPath: string;
  game: string;
  region: string;
  autoUpload: boolean;
}

/** What `save_settings` takes: the view's members with `secret` in place of `hasSecret`. */
export interface SettingsRecord {
  apiUrl: string;
  keyId: string;
  secret: string;
  savedVariablesPath: string;
  game: string;
  region: string;
  autoUpload: boolean;
}

/**
 * The record `save_settings` takes for a view: its members as they stand,
 * with `fields` in their place. An empty secret keeps the stored one.
 */
export function settingsRecord(view: SettingsView, fields: Partial<SettingsRecord> = {}): SettingsRecord {
  return {
    apiUrl: view.apiUrl,
    keyId: view.keyId,
    secret: "",
    savedVariablesPath: view.savedVariablesPath,
    game: view.game,
    region: view.region,
    autoUpload: view.autoUpload,
    ...fields,
  };
}

/** The view the page works with until `get_settings` answers. */
export function defaultSettingsView(defaultApiUrl: string): SettingsView {
  return {
    apiUrl: defaultApiUrl,
    keyId: "",
    hasSecret: false,
    savedVariablesPath: "",
    game: "forever",
    region: "us",
    autoUpload: true,
  };
}

const KEY_ID = /^brk_[a-z0-9]{16}$/;

/** Why a key id that is not blank breaks the key id rule, or null when it keeps it. */
export function keyIdProblem(typed: string, siteHost: string): string | null {
  const keyId = typed.trim();
  const host = siteHost;
  if (keyId.toLowerCase().startsWith("brkk_")) {
    return (
      "That is an API key (brkk_...), which is for the developer API. Sync needs an upload key: on " +
      `${host}/account, use the Upload keys card, press Create key, and paste the key id (brk_ and 16 letters and ` +
      "digits) and its secret here."
    );
  }
  if (!KEY_ID.test(keyId)) {
    return (
      `The key id should be brk_ followed by 16 lowercase letters and digits; "${keyId}" is not. ` +
      `Copy it from the Upload keys card on ${host}/account.`
    );
  }
  return null;
}

/**
 * Whether a path has the shape the core insists on for the SavedVariables
 * file (.../WTF/Account/<account>/SavedVariables/Brokerly.lua, either slash),
 * so the form can refuse one the core would never read or watch.
 */
export function isSavedVariablesPath(path: string): boolean {
  const parts = path.split(/[\\/]/).filter((part) => part !== "" && part !== ".");
  const fromEnd = (i: number): string => parts[parts.length - i] ?? "";
  return (
    parts.length >= 5 &&
    fromEnd(1) === "Brokerly.lua" &&
    /^savedvariables$/i.test(fromEnd(2)) &&
    /^account$/i.test(fromEnd(4)) &&
    /^wtf$/i.test(fromEnd(5))
  );
}

/** The first thing missing or wrong in the key and path, or null when uploads can run. */
export function keyProblem(settings: SettingsView, siteHost: string): string | null {
  const keyId = settings.keyId.trim();
  if (keyId === "") return "Enter the upload key id (brk_ and 16 letters and digits), then save.";
  const ruleBroken = keyIdProblem(keyId, siteHost);
  if (ruleBroken !== null) return ruleBroken;
  if (!settings.hasSecret) {
    return "Enter the secret shown when the upload key was created, then save. If it was not kept, create a new key.";
  }
  if (settings.savedVariablesPath.trim() === "") {
    return "Choose the SavedVariables file (Brokerly.lua) with Detect or Browse, then save.";
  }
  return null;
}

// The core's commands as the page calls them: each name with its named
// arguments and its result, one entry per row of the core's command table.
// `Core.invoke` takes only these names, so a call with a wrong name, a
// missing argument or a misread result does not compile.

import type { CoreDiagnostics } from "./logic/diagnostics";
import type { UploadReply } from "./logic/explain";
import type { LuaSource } from "./logic/lua-reader";
import type { SettingsRecord, SettingsView } from "./logic/settings-view";

/** The reply of `refresh_price_tables` as far as the page reads it. The optional members are null when they have no value. */
export interface RefreshReport {
  items: number;
  markets: number;
  path: string;
  newest: number;
  pvp?: number | null;
  pvpError?: string | null;
  contribution?: { days: number; scans: number; listings: number; sources: number; quests: number } | null;
  watch?: { linked: boolean; savedAt: number; items: number } | null;
}

/** The reply of `pair_start`. */
export interface PairStartReply {
  code: string;
  url: string;
  expiresIn: number;
  interval: number;
}

/** The reply of `pair_poll`. */
export interface PairPollReply {
  status: string;
  keyId?: string | null;
  message?: string | null;
}

/** What `check_for_update` answers. */
export interface UpdateReply {
  current: string;
  latest: string;
  newer: boolean;
  downloadUrl: string;
  page: string;
  released: string;
}

/** What the desktop is told while the window is out of sight. */
export type DesktopNotice = "key-refused" | "game-mismatch";

type NoArgs = Record<string, never>;

interface Command<Args, Result> {
  args: Args;
  result: Result;
}

/**
 * A signed upload of one page document: the core's `service::signed_uploads`
 * holds the rows, so a new kind of upload is typed here without an entry.
 */
export type UploadCommand = `upload_${string}`;
type SignedUpload = Command<{ body: string }, UploadReply>;

export interface CoreCommands {
  get_settings: Command<NoArgs, SettingsView>;
  save_settings: Command<{ settings: SettingsRecord }, SettingsView>;
  detect_saved_variables: Command<NoArgs, string[]>;
  /** The file's text; a large one as its UTF-8 bytes, which the Lua reader decodes as it reads. */
  read_scan_file: Command<{ path: string }, LuaSource>;
  watch_file: Command<{ path: string }, null>;
  open_site_url: Command<{ url: string }, null>;
  check_key: Command<NoArgs, UploadReply>;
  upload_scan: SignedUpload;
  [upload: UploadCommand]: SignedUpload;
  refresh_price_tables: Command<{ watch: string | null; region: string }, RefreshReport>;
  check_for_update: Command<NoArgs, UpdateReply>;
  pair_start: Command<NoArgs, PairStartReply>;
  pair_poll: Command<NoArgs, PairPollReply>;
  pair_cancel: Command<NoArgs, null>;
  get_autostart: Command<NoArgs, boolean>;
  set_autostart: Command<{ enabled: boolean }, boolean>;
  notify_user: Command<{ kind: DesktopNotice }, null>;
  game_running: Command<NoArgs, boolean>;
  get_diagnostics: Command<NoArgs, Omit<CoreDiagnostics, "proxy">>;
  proxy_in_use: Command<NoArgs, string>;
  copy_to_clipboard: Command<{ text: string }, null>;
}

export type CommandName = keyof CoreCommands;
export type CommandResult<C extends CommandName> = CoreCommands[C]["result"];

/** The call's argument list: none for a command without arguments, else its one object of named arguments. */
export type CommandArgs<C extends CommandName> = CoreCommands[C]["args"] extends NoArgs
  ? []
  : [args: CoreCommands[C]["args"]];

/** The commands that answer an `UploadReply`: signed requests to the upload API. */
export type SignedCommand = {
  [C in CommandName]: CommandResult<C> extends UploadReply ? C : never;
}[CommandName];

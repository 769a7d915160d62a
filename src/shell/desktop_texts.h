#pragma once

// The texts the program shows on the desktop outside its window: the
// notifications and the tray's menu. The page supplies none of them.

namespace brokerly::shell::texts {

inline constexpr char const* notice_key_refused
    = "Brokerly sync stopped uploading because the service refused the upload key; open Brokerly sync to connect again.";
inline constexpr char const* notice_game_mismatch
    = "Brokerly sync stopped uploading because the Game setting does not match the SavedVariables file; open Brokerly sync to correct it.";
inline constexpr char const* notice_in_background
    = "Brokerly sync keeps watching and uploading in the background; open it again from its icon in the tray.";

inline constexpr char const* tray_show = "Show";
inline constexpr char const* tray_upload_now = "Upload now";
inline constexpr char const* tray_quit = "Quit";

}

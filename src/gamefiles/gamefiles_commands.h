#pragma once

#include "core/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace brokerly {
class EventSink;
}

namespace brokerly::gamefiles {

struct WatchState;

std::vector<std::string> detect_saved_variables();
Result<std::string> read_scan_file(std::string const& path);
Result<Done> watch_file(std::string const& path, WatchState& state, EventSink& events);

// The file names of the game's Windows clients, one per flavour: the
// release, its test realms and its beta, of the current game and of the
// classic games.
inline constexpr std::string_view game_client_names[] = {
    "Wow.exe",
    "WowT.exe",
    "WowB.exe",
    "WowClassic.exe",
    "WowClassicT.exe",
    "WowClassicB.exe",
};

// `game_running`: whether a game client runs from the game folder of the
// watched file (the flavour folder holding its WTF). A client of another
// flavour or another installation does not count; with no file watched,
// none does.
Result<bool> game_running(WatchState& state);

}

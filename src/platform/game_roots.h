#pragma once

#include <filesystem>
#include <vector>

namespace brokerly::platform {

// The folders that may hold a World of Warcraft installation, in the order
// detection visits them. On Windows these are the program files folders and
// the usual folders on drives C to F; elsewhere the same Windows folders as
// each Wine prefix of the user sees them. A folder reached twice (two names
// for one place) is listed each time; nothing here checks that it exists.
std::vector<std::filesystem::path> game_search_roots();

}

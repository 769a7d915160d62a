#pragma once

#include <filesystem>
#include <string>

namespace brokerly::test {

// Runs the real Lua 5.1 interpreter on a data file and answers the
// canonical dump of the BrokerlyData table it builds (dump_data.lua), or
// "error: ..." when the file does not load and run cleanly.
std::string lua_dump(std::filesystem::path const& data_file);

}

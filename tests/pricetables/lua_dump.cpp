/*
 * Runs a Lua script through the shell and turns its output and exit status into one string.
 */
#include "pricetables/lua_dump.h"

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace brokerly::test {

std::string lua_dump(std::filesystem::path const& data_file)
{
    std::string const command = "lua5.1 '" BROKERLY_SOURCE_DIR "/tests/pricetables/dump_data.lua' '" + data_file.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "error: cannot start lua5.1";
    std::string output;
    std::array<char, 4096> chunk;
    while (auto n = fread(chunk.data(), 1, chunk.size(), pipe))
        output.append(chunk.data(), n);
    // The exit status is known only after the output is drained; on failure that text includes
    // standard error, through 2>&1.
    int const status = pclose(pipe);
    if (status != 0)
        return "error: " + output;
    return output;
}

}

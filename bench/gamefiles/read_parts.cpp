// Where the time of one read_scan_file answer goes, inside one process:
// the command itself (open, read, UTF-8 check) and the runner's JSON text
// of the answer. Built and run by run.sh against the Release libraries.

#include "gamefiles/gamefiles_commands.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: read_parts FILE\n", stderr);
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };

    auto const start = Clock::now();
    auto text = brokerly::gamefiles::read_scan_file(argv[1]);
    auto const read = Clock::now();
    if (!text) {
        std::fprintf(stderr, "%s\n", text.error().c_str());
        return 1;
    }
    nlohmann::ordered_json const answer(std::move(*text));
    std::string const dumped = answer.dump();
    auto const dump = Clock::now();
    std::printf("%.0f %.0f\n", ms(start, read), ms(read, dump));
    return dumped.empty() ? 1 : 0;
}

// brokerly-cmd NAME [ARGS-JSON] [--linger SECONDS]
//
// Runs one command as the page would call it and prints its JSON result on
// standard output (exit 0) or its error line on standard error (exit 1).
// Events are printed as they arrive, one line each: "event NAME PAYLOAD".
// With --linger the runner keeps pumping events for that many seconds after
// the answer, so a watch can be observed.

#include "support/headless_host.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

int usage()
{
    std::fputs("usage: brokerly-cmd NAME [ARGS-JSON] [--linger SECONDS]\n", stderr);
    return 2;
}

}

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    std::string name = argv[1];
    std::string args_text = "{}";
    double linger_seconds = 0;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--linger") == 0 && i + 1 < argc)
            linger_seconds = std::stod(argv[++i]);
        else if (std::strcmp(argv[i], "--linger") == 0)
            return usage();
        else
            args_text = argv[i];
    }

    nlohmann::json args;
    try {
        args = nlohmann::json::parse(args_text);
    } catch (nlohmann::json::parse_error const& error) {
        std::fprintf(stderr, "the arguments are not JSON: %s\n", error.what());
        return 2;
    }

    brokerly::test::HeadlessHost host;
    host.on_event = [](brokerly::test::Event const& event) {
        std::cout << "event " << event.name << ' ' << event.payload.dump() << std::endl;
    };
    auto result = host.call(name, args, std::chrono::minutes(10));
    int status = 0;
    if (result) {
        std::cout << result->dump() << '\n' << std::flush;
    } else {
        std::cerr << result.error() << '\n' << std::flush;
        status = 1;
    }
    if (linger_seconds > 0) {
        auto const linger = std::chrono::milliseconds(static_cast<long long>(linger_seconds * 1000));
        host.pump_until([] { return false; }, linger);
    }
    return status;
}

#include "shell/start_options.h"

#include "platform/autostart.h"

#include <string>
#include <string_view>

namespace brokerly::shell {

Result<StartOptions> parse_start_options(int argc, char** argv)
{
    StartOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view const argument(argv[i]);
        if (argument == platform::start_hidden_option)
            options.shown = StartShown::HiddenInTray;
        else
            return fail("unknown option `" + std::string(argument) + "`");
    }
    return options;
}

bool take_option(int& argc, char** argv, std::string_view option)
{
    if (argc < 1)
        return false;
    bool found = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (option == argv[i])
            found = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return found;
}

}

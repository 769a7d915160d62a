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

}

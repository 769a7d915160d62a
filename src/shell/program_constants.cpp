#include "shell/program_constants.h"

#include "core/identity.h"

#include <nlohmann/json.hpp>

namespace brokerly::shell {

namespace {

char const* os_name(PageOs os)
{
    switch (os) {
    case PageOs::Linux: return "linux";
    case PageOs::Windows: return "windows";
    }
    return "linux";
}

}

std::string program_constants_script(PageOs os)
{
    nlohmann::ordered_json constants = {
        { "version", identity::version },
        { "siteHost", identity::SITE_HOST },
        { "siteUrl", identity::SITE_URL },
        { "defaultApiUrl", identity::DEFAULT_API_URL },
        { "os", os_name(os) },
    };
    return "Object.defineProperty(window, \"__brokerlyProgram\", { value: Object.freeze(" + constants.dump() + ") });";
}

}

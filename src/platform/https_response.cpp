#include "platform/https_transport.h"

#include <algorithm>
#include <cctype>

namespace brokerly::platform {

std::optional<std::string> HttpResponse::header(std::string_view name) const
{
    auto same = [&](std::string const& candidate) {
        return candidate.size() == name.size()
            && std::equal(candidate.begin(), candidate.end(), name.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
               });
    };
    for (auto const& header : headers) {
        if (same(header.name))
            return header.value;
    }
    return std::nullopt;
}

}

#include "platform/https_transport.h"

#include "core/ascii.h"

namespace brokerly::platform {

std::optional<std::string> HttpResponse::header(std::string_view name) const
{
    for (auto const& header : headers) {
        if (equals_ignoring_ascii_case(header.name, name))
            return header.value;
    }
    return std::nullopt;
}

}

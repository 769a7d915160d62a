#include "platform/https_transport.h"

#include "core/ascii.h"

namespace brokerly::platform {

HttpsTransport::HttpsTransport(ImplPointer impl)
    : m_impl(std::move(impl))
{
}

HttpsTransport::HttpsTransport(HttpsTransport&&) noexcept = default;
HttpsTransport& HttpsTransport::operator=(HttpsTransport&&) noexcept = default;
HttpsTransport::~HttpsTransport() = default;

std::optional<std::string> HttpResponse::header(std::string_view name) const
{
    for (auto const& header : headers) {
        if (equals_ignoring_ascii_case(header.name, name))
            return header.value;
    }
    return std::nullopt;
}

}

#pragma once

// The one rule for the service's address: requests carry the signing key
// and the secret's signatures, so they go over https only. The scheme is
// matched exactly as written; "HTTPS://" or a leading space is refused.

#include <string_view>

namespace brokerly {

inline bool is_https_address(std::string_view address)
{
    return address.starts_with("https://");
}

}

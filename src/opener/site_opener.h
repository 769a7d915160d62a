#pragma once

#include "core/result.h"

#include <string>
#include <string_view>

namespace brokerly::opener {

// Opens a page of the service site in the user's browser; refuses anything
// else.
Result<Done> open_site_url(std::string const& url);

// The rule open_site_url applies, for a given site: nothing when the address
// is a page under site_url (a plain path of letters, digits, "-", ".", "/"
// and "_", at most 200 bytes, no ".."), else the refusal naming site_host.
Result<Done> check_site_url(std::string_view url, std::string_view site_url, std::string_view site_host);

}

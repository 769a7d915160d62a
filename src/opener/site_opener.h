#pragma once

#include "core/result.h"

#include <string>

namespace brokerly::opener {

// Opens a page of the service site in the user's browser; refuses anything
// else.
Result<Done> open_site_url(std::string const& url);

}

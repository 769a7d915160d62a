#include "opener/site_opener.h"

namespace brokerly::opener {

Result<Done> open_site_url(std::string const&) { return fail("not available yet"); }

}

#include "gamefiles/saved_variables_path.h"

namespace brokerly::gamefiles {

Result<Done> check_saved_variables_path(std::string_view) { return fail("not available yet"); }
Result<std::filesystem::path> addon_data_path(std::string_view) { return fail("not available yet"); }

}

#pragma once

#include "core/result.h"

#include <filesystem>
#include <string>

namespace brokerly::platform {

// The whole content of a file in one string, read straight into place. A
// file that grows or shrinks meanwhile is still read to its end.
Result<std::string> read_whole_file(std::filesystem::path const& path);

}

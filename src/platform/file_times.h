#pragma once

#include <filesystem>
#include <optional>

namespace brokerly::platform {

// When the file was last written, links followed, to the full precision the
// system keeps (on Windows 100-nanosecond units, which the standard library
// there rounds to whole seconds). Nothing when it cannot be read, as when
// the file does not exist.
std::optional<std::filesystem::file_time_type> last_write_time(std::filesystem::path const& path);

}

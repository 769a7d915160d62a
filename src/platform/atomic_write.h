#pragma once

#include "core/result.h"

#include <filesystem>
#include <string_view>

namespace brokerly {

// The temporary file's path for a target: the target's extension replaced by
// the temporary extension ("settings.json" with "json.tmp" gives
// "settings.json.tmp"). The temporary extension is ASCII.
std::filesystem::path temporary_path(std::filesystem::path const& target, std::string_view temporary_extension);

// Replaces a file's whole content so that readers see the old or the new
// content, never a mix: a flushed temporary file renamed over the target,
// then the folder flushed so that the rename itself survives a power loss.
// On failure the target keeps its old content (a temporary file may be left;
// the next write of the same target deletes it).
Result<Done> atomic_write(std::filesystem::path const& target, std::string_view temporary_extension, std::string_view bytes);

}

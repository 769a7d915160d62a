#pragma once

#include <filesystem>

namespace brokerly::platform {

// True when the path's last component is itself a link to another place,
// looked at without following it: a symbolic link, and on Windows also a
// junction or mount point (any reparse point whose tag is a name
// surrogate). Other reparse points, such as cloud-storage placeholders, are
// the files themselves and not links. False when the entry cannot be read,
// as when it does not exist.
bool is_link(std::filesystem::path const& path);

}

#include "platform/atomic_write.h"

namespace brokerly {

namespace fs = std::filesystem;

fs::path temporary_path(fs::path const& target, std::string_view temporary_extension)
{
    std::string name = target.filename().string();
    auto const dot = name.rfind('.');
    // A name whose only dot is its first character has no extension.
    if (dot == std::string::npos || dot == 0)
        name += '.';
    else
        name.erase(dot + 1);
    name += temporary_extension;
    return target.parent_path() / name;
}

}

#include "platform/atomic_write.h"

namespace brokerly {

namespace fs = std::filesystem;

fs::path temporary_path(fs::path const& target, std::string_view temporary_extension)
{
    // The name in the system's own spelling (UTF-16 on Windows): a round
    // trip through a narrow string would turn a name outside ASCII into
    // another one there. The extension is ASCII, so it widens as it is.
    fs::path::string_type name = target.filename().native();
    auto const dot = name.rfind(fs::path::value_type('.'));
    // A name whose only dot is its first character has no extension.
    if (dot == fs::path::string_type::npos || dot == 0)
        name += fs::path::value_type('.');
    else
        name.erase(dot + 1);
    name.append(temporary_extension.begin(), temporary_extension.end());
    return target.parent_path() / name;
}

}

#include "platform/atomic_write.h"

namespace brokerly {

namespace fs = std::filesystem;

fs::path temporary_path(fs::path const& target, std::string_view temporary_extension)
{
    // Worked on in the system's own form of names, so that no name is
    // changed by a round trip through text.
    fs::path::string_type name = target.filename().native();
    auto const dot = name.rfind(fs::path::value_type('.'));
    // A name whose only dot is its first character has no extension.
    if (dot == fs::path::string_type::npos || dot == 0)
        name += fs::path::value_type('.');
    else
        name.erase(dot + 1);
    // The extension is ASCII, the same in every form.
    name.append(temporary_extension.begin(), temporary_extension.end());
    return target.parent_path() / name;
}

}

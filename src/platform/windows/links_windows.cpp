#include "platform/links.h"

#include "core/handle.h"

#include <windows.h>

#include <optional>

namespace brokerly::platform {

namespace {

using OwnedHandle = Handle<void, ::CloseHandle>;
using OwnedSearch = Handle<void, ::FindClose>;

// The reparse tag of the entry itself, which is opened (not what it points
// to) and only to read its attributes.
std::optional<DWORD> tag_of_entry(std::filesystem::path const& path)
{
    HANDLE const raw = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (raw == INVALID_HANDLE_VALUE)
        return std::nullopt;
    OwnedHandle const entry(raw);
    FILE_ATTRIBUTE_TAG_INFO info {};
    if (!::GetFileInformationByHandleEx(entry.get(), FileAttributeTagInfo, &info, sizeof info)
        || !(info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return std::nullopt;
    return info.ReparseTag;
}

// The tag as the folder's listing gives it. The path has no wildcards: it
// named an entry whose attributes were read, and names hold none.
std::optional<DWORD> tag_from_listing(std::filesystem::path const& path)
{
    WIN32_FIND_DATAW found {};
    HANDLE const raw = ::FindFirstFileW(path.c_str(), &found);
    if (raw == INVALID_HANDLE_VALUE)
        return std::nullopt;
    OwnedSearch const search(raw);
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return std::nullopt;
    return found.dwReserved0;
}

}

bool is_link(std::filesystem::path const& path)
{
    DWORD const attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;

    // The reparse point's tag tells a link (symbolic link, junction, mount
    // point: a name for another place) from data kept elsewhere, such as a
    // cloud placeholder, which is the file itself.
    if (auto const tag = tag_of_entry(path))
        return IsReparseTagNameSurrogate(*tag);
    // The entry could not be opened (no right to read its attributes, say):
    // the folder listing carries the tag too.
    if (auto const tag = tag_from_listing(path))
        return IsReparseTagNameSurrogate(*tag);
    return false;
}

}

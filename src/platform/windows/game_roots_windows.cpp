#include "platform/game_roots.h"

#include <windows.h>

#include <optional>
#include <string>

namespace brokerly::platform {

namespace fs = std::filesystem;

namespace {

// An environment variable's value; nothing when it is unset or empty.
std::optional<std::wstring> environment_value(wchar_t const* name)
{
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        DWORD const length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length == 0)
            return std::nullopt;
        // Too small: the answer is the size needed, terminator included. The
        // value may grow between two calls, hence the loop.
        if (length >= value.size()) {
            value.resize(length);
            continue;
        }
        value.resize(length);
        return value;
    }
}

}

std::vector<fs::path> game_search_roots()
{
    std::vector<fs::path> roots;
    // On 64-bit Windows "ProgramFiles" and "ProgramW6432" both name the
    // 64-bit folder; it is listed twice, as the order of roots promises.
    for (wchar_t const* variable : { L"ProgramFiles(x86)", L"ProgramFiles", L"ProgramW6432" }) {
        if (auto const folder = environment_value(variable))
            roots.push_back(fs::path(*folder) / L"World of Warcraft");
    }
    for (wchar_t const letter : { L'C', L'D', L'E', L'F' }) {
        fs::path const drive = std::wstring { letter, L':', L'\\' };
        roots.push_back(drive / L"Games" / L"World of Warcraft");
        roots.push_back(drive / L"World of Warcraft");
        roots.push_back(drive / L"Battle.net" / L"World of Warcraft");
    }
    return roots;
}

}

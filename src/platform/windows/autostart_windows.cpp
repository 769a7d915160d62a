#include "platform/autostart.h"

#include "core/handle.h"
#include "core/identity.h"
#include "platform/os_error.h"
#include "platform/windows/wide_text.h"

#include <vector>
#include <windows.h>

namespace brokerly::platform {

namespace fs = std::filesystem;

namespace {

// The user's own list of programs started at logon: one value per program,
// its data the command line.
constexpr wchar_t const* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Where Task Manager and the Settings app keep the user's "disabled" mark
// for an entry of that list. The entry stays, but does not start.
constexpr wchar_t const* approval_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

using RegistryKey = Handle<HKEY__, ::RegCloseKey>;

std::wstring value_name()
{
    return to_wide(identity::app_id).value();
}

Result<fs::path> running_program()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD const length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return fail(last_os_error_text());
        // A full buffer means the path may have been cut short.
        if (length < buffer.size())
            return fs::path(std::wstring(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
}

// The first byte of the mark is odd when the user has turned the entry off.
Result<bool> disabled_by_user()
{
    BYTE mark[64];
    DWORD size = sizeof mark;
    LSTATUS const status = ::RegGetValueW(HKEY_CURRENT_USER, approval_key, value_name().c_str(), RRF_RT_REG_BINARY, nullptr, mark, &size);
    if (status == ERROR_FILE_NOT_FOUND)
        return false;
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
        return fail(os_error_text(status));
    return size > 0 && (mark[0] & 1) != 0;
}

Result<Done> remove_value(wchar_t const* key)
{
    LSTATUS const status = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key, value_name().c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        return fail(os_error_text(status));
    return Done {};
}

Result<Done> write_entry(std::string const& command_line)
{
    auto data = to_wide(command_line);
    if (!data)
        return fail(data.error());
    HKEY opened = nullptr;
    LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, run_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr);
    if (status != ERROR_SUCCESS)
        return fail(os_error_text(status));
    RegistryKey key(opened);
    auto const bytes = static_cast<DWORD>((data->size() + 1) * sizeof(wchar_t));
    status = ::RegSetValueExW(key.get(), value_name().c_str(), 0, REG_SZ, reinterpret_cast<BYTE const*>(data->c_str()), bytes);
    if (status != ERROR_SUCCESS)
        return fail(os_error_text(status));
    return Done {};
}

// A full path from a drive ("C:\\") or a network share ("\\\\server\\share").
bool is_full_path(std::wstring const& path)
{
    bool const on_drive = path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'))
        && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
    return on_drive || path.starts_with(L"\\\\");
}

}

Result<std::string> autostart_entry_text(fs::path const& program)
{
    // Windows paths never hold a quotation mark, so quoting the path whole
    // keeps its spaces inside one argument.
    if (!is_full_path(program.native()))
        return fail("the program's own path is not known");
    for (wchar_t c : program.native()) {
        if (c < 0x20 || c == 0x7F || c == L'"')
            return fail("the program's path cannot be written in an autostart entry");
    }
    return "\"" + to_utf8(program.native()) + "\" " + start_hidden_option;
}

Result<bool> autostart_enabled()
{
    // A value of another type than text starts nothing, so it counts as
    // none; turning autostart on replaces it.
    LSTATUS const status = ::RegGetValueW(HKEY_CURRENT_USER, run_key, value_name().c_str(),
        RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, nullptr, nullptr);
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_UNSUPPORTED_TYPE)
        return false;
    if (status != ERROR_SUCCESS)
        return fail(os_error_text(status));
    auto disabled = disabled_by_user();
    if (!disabled)
        return fail(disabled.error());
    return !*disabled;
}

Result<bool> set_autostart(bool enabled)
{
    if (!enabled) {
        if (auto removed = remove_value(run_key); !removed)
            return fail(removed.error());
        // The user's mark goes with the entry it belongs to.
        if (auto removed = remove_value(approval_key); !removed)
            return fail(removed.error());
        return false;
    }
    auto program = running_program();
    if (!program)
        return fail(program.error());
    auto text = autostart_entry_text(*program);
    if (!text)
        return fail(text.error());
    if (auto written = write_entry(*text); !written)
        return fail(written.error());
    // Turning it on here is the user's later word than an earlier "disabled"
    // in Task Manager, which would otherwise keep the entry from starting.
    if (auto cleared = remove_value(approval_key); !cleared)
        return fail(cleared.error());
    return true;
}

}

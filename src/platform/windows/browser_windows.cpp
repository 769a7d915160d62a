#include "platform/browser.h"

#include "core/handle.h"
#include "platform/os_error.h"
#include "platform/windows/wide_text.h"

#include <vector>
#include <windows.h>

namespace brokerly::platform {

namespace {

// The system's own rundll32, by its full path: a bare name would be looked
// up in the current folder first, where anyone may have put a program of
// that name.
Result<std::wstring> system_folder()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        UINT const length = ::GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
        if (length == 0)
            return fail(last_os_error_text());
        if (length < buffer.size())
            return std::wstring(buffer.data(), length);
        buffer.resize(length);
    }
}

// One argument of a command line, quoted by the rules that
// CommandLineToArgvW and the C runtime read it back with, and only when it
// needs quoting, so that a plain argument reaches the program exactly as
// it is also for programs that take their command line as it stands.
std::wstring quoted_argument(std::wstring const& argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there each one is doubled
        // and the quote itself escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // Before the closing quote, too, backslashes are doubled.
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

}

Result<Done> open_in_browser(std::string const& address)
{
    auto wide_address = to_wide(address);
    if (!wide_address)
        return fail(wide_address.error());
    auto folder = system_folder();
    if (!folder)
        return fail(folder.error());
    std::wstring const program = *folder + L"\\rundll32.exe";
    // url.dll's handler passes the address to the user's default browser.
    std::wstring command_line = quoted_argument(program) + L" " + quoted_argument(L"url.dll,FileProtocolHandler") + L" "
        + quoted_argument(*wide_address);

    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started {};
    // Started directly, without a shell, sharing no handles, and in the
    // system folder, so that nothing it loads is looked for in ours.
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder->c_str(), &startup, &started))
        return fail(last_os_error_text());
    // Not waited for: once it runs, the page opens or not without us, and
    // Windows needs nobody to collect its exit.
    Handle<void, ::CloseHandle> process(started.hProcess);
    Handle<void, ::CloseHandle> thread(started.hThread);
    return Done {};
}

}

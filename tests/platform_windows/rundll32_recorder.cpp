// Stands in for rundll32.exe while the opener's tests run: writes where it
// was started from, its current folder and each argument as the C runtime
// and CommandLineToArgvW read them, one per line in UTF-8, to the file that
// BROKERLY_TEST_RECORD names.

#include "platform/windows/wide_text.h"

#include <fstream>
#include <string>

#include <windows.h>

#include <shellapi.h>

namespace {

std::wstring environment(wchar_t const* name)
{
    wchar_t buffer[32768];
    DWORD const length = ::GetEnvironmentVariableW(name, buffer, 32768);
    return std::wstring(buffer, length < 32768 ? length : 0);
}

}

int main()
{
    std::wstring const record = environment(L"BROKERLY_TEST_RECORD");
    if (record.empty())
        return 2;
    wchar_t module[MAX_PATH];
    DWORD const module_length = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
    wchar_t folder[MAX_PATH];
    DWORD const folder_length = ::GetCurrentDirectoryW(MAX_PATH, folder);

    std::string text = brokerly::platform::to_utf8({ module, module_length }) + "\n" + brokerly::platform::to_utf8({ folder, folder_length }) + "\n";
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 1; i < count; ++i)
        text += brokerly::platform::to_utf8(arguments[i]) + "\n";
    ::LocalFree(arguments);

    // Written beside the record and then renamed, so that the test never
    // reads half of it.
    std::wstring const partial = record + L".partial";
    {
        std::ofstream out(partial.c_str(), std::ios::binary);
        out << text;
    }
    return ::MoveFileExW(partial.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}

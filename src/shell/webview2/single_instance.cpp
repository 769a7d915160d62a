#include "shell/webview2/single_instance.h"

namespace brokerly::shell::webview2 {

namespace {

// Local\: one instance per logon session, as the user sees it; another
// user on the same machine runs their own.
constexpr wchar_t const* instance_mutex_name = L"Local\\com.brokerly.sync";

}

SingleInstance::SingleInstance()
{
    m_mutex = CreateMutexW(nullptr, FALSE, instance_mutex_name);
    // Without a mutex at all the program still runs, as the only instance
    // it can tell of.
    m_first = !m_mutex || GetLastError() != ERROR_ALREADY_EXISTS;
}

SingleInstance::~SingleInstance()
{
    if (m_mutex)
        CloseHandle(m_mutex);
}

UINT present_message()
{
    static UINT const message = RegisterWindowMessageW(L"com.brokerly.sync.present");
    return message;
}

bool hand_over_to_running_instance()
{
    // The first start may still be making its window.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (HWND window = FindWindowW(window_class_name, nullptr)) {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            AllowSetForegroundWindow(process);
            return PostMessageW(window, present_message(), 0, 0) != FALSE;
        }
        Sleep(100);
    }
    return false;
}

}

// Stands in for a running first start of the program: it claims the
// session's instance, makes a window of the program's class, prints "ready",
// and prints "presented" and ends when a later start hands over to it (or
// ends with 1 after a minute without one).

#include "shell/webview2/single_instance.h"

#include <cstdio>

using namespace brokerly::shell::webview2;

namespace {

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == present_message()) {
        std::printf("presented\n");
        std::fflush(stdout);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}

int main()
{
    SingleInstance instance;
    if (!instance.first()) {
        std::printf("not first\n");
        return 1;
    }
    WNDCLASSEXW window_class {};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = window_class_name;
    RegisterClassExW(&window_class);
    HWND window = CreateWindowExW(0, window_class_name, L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
        window_class.hInstance, nullptr);
    if (!window) {
        std::printf("no window\n");
        return 1;
    }
    SetTimer(window, 1, 60'000, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER)
            return 1;
        DispatchMessageW(&message);
    }
    return 0;
}

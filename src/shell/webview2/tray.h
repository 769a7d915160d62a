#pragma once

// The program's icon in the notification area: its menu (Show, Upload now,
// Quit), its notices, and whether the program lives on there while its
// window is hidden.

#include <functional>
#include <string_view>
#include <windows.h>

namespace brokerly::shell::webview2 {

class Tray {
public:
    // The message the icon sends its window.
    static constexpr UINT callback_message = WM_APP + 2;

    struct Actions {
        std::function<void()> present;
        std::function<void()> upload_now;
        std::function<void()> quit;
    };

    Tray(HWND window, Actions actions);
    ~Tray();
    Tray(Tray const&) = delete;
    Tray& operator=(Tray const&) = delete;

    // Adds the icon; false while the notification area is not there yet
    // (Explorer not started at logon).
    bool add();
    bool shown() const { return m_shown; }

    // The window's share of its messages: the icon's callback, and Explorer
    // starting again (the icon is added anew). True when it was one of them.
    bool handle(UINT message, WPARAM wparam, LPARAM lparam);

    // A notice from the icon; false when there is no icon to show it.
    bool notify(std::string_view text);

private:
    void show_menu();

    HWND m_window;
    Actions m_actions;
    UINT m_taskbar_created;
    bool m_shown { false };
};

}

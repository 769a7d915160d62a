/*
 * Puts one icon into the notification area on behalf of a window and turns what the shell reports
 * about it into calls of the owner's actions. The window passes its messages to handle, which
 * calls an action, opens the menu or adds the icon again. icon_data gives add, notify and the
 * destructor the same window and id, by which the shell finds the icon. m_shown holds the outcome
 * of the latest add and decides whether notify and the destructor do anything.
 */
#include "shell/webview2/tray.h"

#include "core/identity.h"
#include "platform/windows/wide_text.h"
#include "shell/desktop_texts.h"

#include <shellapi.h>
#include <string>

namespace brokerly::shell::webview2 {

namespace {

constexpr UINT icon_id = 1;

enum MenuItem : UINT {
    item_show = 1,
    item_upload_now,
    item_quit,
};

// Copies into a fixed field of the icon's data, cut to fit.
template<std::size_t N>
void set_field(wchar_t (&field)[N], std::string_view text)
{
    // Text that cannot be converted leaves the field empty. A field of 64 keeps at most 63 units,
    // since the last place belongs to the terminator, which copy does not write.
    std::wstring wide = platform::to_wide(text).value_or(std::wstring());
    if (wide.size() >= N)
        wide.resize(N - 1);
    wide.copy(field, wide.size());
    field[wide.size()] = L'\0';
}

NOTIFYICONDATAW icon_data(HWND window)
{
    NOTIFYICONDATAW data {};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = icon_id;
    return data;
}

HICON program_icon()
{
    // The program's own icon when its resources have one, else the
    // system's application icon.
    if (HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1)))
        return icon;
    return LoadIconW(nullptr, IDI_APPLICATION);
}

}

Tray::Tray(HWND window, Actions actions)
    : m_window(window)
    , m_actions(std::move(actions))
    , m_taskbar_created(RegisterWindowMessageW(L"TaskbarCreated"))
{
}

Tray::~Tray()
{
    if (m_shown) {
        NOTIFYICONDATAW data = icon_data(m_window);
        Shell_NotifyIconW(NIM_DELETE, &data);
    }
}

bool Tray::add()
{
    NOTIFYICONDATAW data = icon_data(m_window);
    // Under version 4 the shell shows the plain tip only when NIF_SHOWTIP asks for it.
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = callback_message;
    data.hIcon = program_icon();
    set_field(data.szTip, identity::window_title);
    m_shown = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    if (m_shown) {
        // Version 4 puts the event in the low word of lparam, where handle reads it, and has to be
        // set again after each add.
        data.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIconW(NIM_SETVERSION, &data);
    }
    return m_shown;
}

bool Tray::handle(UINT message, WPARAM, LPARAM lparam)
{
    // A failed registration leaves 0, which is also WM_NULL, the message show_menu posts; without
    // the second test that message would add the icon again.
    if (message == m_taskbar_created && m_taskbar_created != 0) {
        add();
        return true;
    }
    if (message != callback_message)
        return false;
    switch (LOWORD(lparam)) {
    case NIN_SELECT:
    case NIN_KEYSELECT:
    case NIN_BALLOONUSERCLICK:
        if (m_actions.present)
            m_actions.present();
        break;
    case WM_CONTEXTMENU:
        show_menu();
        break;
    default:
        break;
    }
    return true;
}

void Tray::show_menu()
{
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    auto append = [&](UINT id, char const* text) {
        std::wstring const label = platform::to_wide(text).value_or(std::wstring());
        AppendMenuW(menu, MF_STRING, id, label.c_str());
    };
    append(item_show, texts::tray_show);
    append(item_upload_now, texts::tray_upload_now);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    append(item_quit, texts::tray_quit);
    POINT at {};
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if its window is
    // in the foreground.
    SetForegroundWindow(m_window);
    // TPM_RETURNCMD answers the chosen id instead of sending a command, and 0 when nothing was
    // chosen, so the item ids start at 1.
    UINT const chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, m_window, nullptr);
    PostMessageW(m_window, WM_NULL, 0, 0);
    DestroyMenu(menu);
    std::function<void()> const* action = nullptr;
    if (chosen == item_show)
        action = &m_actions.present;
    else if (chosen == item_upload_now)
        action = &m_actions.upload_now;
    else if (chosen == item_quit)
        action = &m_actions.quit;
    if (action && *action)
        (*action)();
}

bool Tray::notify(std::string_view text)
{
    if (!m_shown)
        return false;
    NOTIFYICONDATAW data = icon_data(m_window);
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_INFO;
    set_field(data.szInfoTitle, identity::window_title);
    set_field(data.szInfo, text);
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

}

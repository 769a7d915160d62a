#pragma once

// One instance of the program per user session: the first start holds a
// named mutex and its window answers a registered "present" message; a
// second start brings that window forward and ends.

#include <windows.h>

namespace brokerly::shell::webview2 {

// The class of the program's main window, by which a second start finds it.
inline constexpr wchar_t const* window_class_name = L"com.brokerly.sync.window";

class SingleInstance {
public:
    // Claims the session's instance; first() tells whether this start got it.
    SingleInstance();
    ~SingleInstance();
    SingleInstance(SingleInstance const&) = delete;
    SingleInstance& operator=(SingleInstance const&) = delete;

    bool first() const { return m_first; }

private:
    HANDLE m_mutex { nullptr };
    bool m_first { false };
};

// The message the first window receives when a later start hands over.
UINT present_message();

// Asks the running instance's window to come forward, allowing it to take
// the foreground; false when no such window was found.
bool hand_over_to_running_instance();

}

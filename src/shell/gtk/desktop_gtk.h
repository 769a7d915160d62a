#pragma once

// The window's life on the desktop: a status tray (StatusNotifierItem) that
// keeps the program running while the window is hidden, desktop
// notifications, and how the window is shown at start and brought back.
// Used by window_gtk.cpp only.

#include "shell/start_options.h"

#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <string_view>

namespace brokerly::shell::gtk {

class DesktopPresence {
public:
    struct Actions {
        // The tray's "Upload now".
        std::function<void()> upload_now;
        // The tray's "Quit": ends the program as closing the window without
        // a tray does.
        std::function<void()> quit;
    };

    // Puts the program in the tray (when the desktop has one) and takes
    // over the window's close button.
    DesktopPresence(GtkApplication* application, GtkWindow* window, StartOptions options, Actions actions);
    ~DesktopPresence();
    DesktopPresence(DesktopPresence const&) = delete;
    DesktopPresence& operator=(DesktopPresence const&) = delete;

    // Shows the window, unless the program was started hidden: then it stays
    // in the tray, or shows after all when no tray turns up in time.
    void show_at_start();

    // Brings the window to the front, shown if it was hidden.
    void present();

    // A notification, unless the window is shown and active.
    bool notify_out_of_sight(std::string_view text);

private:
    struct Native;
    std::unique_ptr<Native> m_native;
};

}

#include "shell/gtk/desktop_gtk.h"

#include "core/identity.h"
#include "shell/background_notice.h"
#include "shell/desktop_texts.h"
#include "shell/gtk/handles.h"

#include <libayatana-appindicator/app-indicator.h>
#include <string>

namespace brokerly::shell::gtk {

namespace {

// A desktop session starts its panel, and with it the tray, alongside the
// programs it starts; a program started hidden gives the tray this long to
// appear before it shows its window after all.
constexpr guint tray_wait_seconds = 10;

// The tray library asks for the session bus and watches the tray's name
// separately. When it learns of the tray first, it exports its item but
// never registers it with the tray, and it stays out of the tray for the
// session. A tray that has not taken the item this long after it appeared
// is handed the item by the program itself, a few times at most.
constexpr char const* tray_watcher_name = "org.kde.StatusNotifierWatcher";
constexpr char const* tray_watcher_path = "/StatusNotifierWatcher";
constexpr guint tray_settle_seconds = 3;
constexpr int tray_handovers = 3;
// Where the library exports the item: its prefix and the id with every
// character but letters and digits as '_'.
constexpr char const* item_path_prefix = "/org/ayatana/NotificationItem/";
constexpr char const* item_interface = "org.kde.StatusNotifierItem";

std::string const& item_path()
{
    static std::string const path = [] {
        std::string made = item_path_prefix;
        for (char const* c = identity::app_id; *c; ++c)
            made += g_ascii_isalnum(*c) ? *c : '_';
        return made;
    }();
    return path;
}

constexpr char const* background_notice_id = "in-background";
constexpr char const* stopped_notice_id = "uploads-stopped";

}

struct DesktopPresence::Native {
    GtkApplication* application;
    GtkWindow* window;
    StartOptions options;
    Actions actions;
    GObjectPtr<AppIndicator> indicator;
    GObjectPtr<GtkWidget> menu;
    // Whether a tray holds the indicator now, as the indicator last said.
    bool in_tray { false };
    bool waiting_for_tray { false };
    guint tray_wait_source { 0 };
    guint tray_watch { 0 };
    guint tray_settle_source { 0 };
    int handovers_left { 0 };
    GObjectPtr<GDBusConnection> bus;
    GObjectPtr<GCancellable> handover;
    gulong delete_handler { 0 };

    void watch_tray()
    {
        tray_watch = g_bus_watch_name(G_BUS_TYPE_SESSION, tray_watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
            &Native::on_tray_appeared, &Native::on_tray_vanished, this, nullptr);
    }

    static void on_tray_appeared(GDBusConnection* connection, char const*, char const*, gpointer data)
    {
        auto* self = static_cast<Native*>(data);
        self->bus.reset(G_DBUS_CONNECTION(g_object_ref(connection)));
        self->handovers_left = tray_handovers;
        self->settle_later();
    }

    static void on_tray_vanished(GDBusConnection*, char const*, gpointer data)
    {
        static_cast<Native*>(data)->stop_settling();
    }

    void settle_later()
    {
        if (in_tray || tray_settle_source || handovers_left <= 0)
            return;
        tray_settle_source = g_timeout_add_seconds(tray_settle_seconds, &Native::on_tray_settled, this);
    }

    void stop_settling()
    {
        if (tray_settle_source) {
            g_source_remove(tray_settle_source);
            tray_settle_source = 0;
        }
        if (handover) {
            g_cancellable_cancel(handover.get());
            handover.reset();
        }
    }

    // The item must be exported before the tray hears of it: the tray reads
    // its properties at once.
    static gboolean on_tray_settled(gpointer data)
    {
        auto* self = static_cast<Native*>(data);
        self->tray_settle_source = 0;
        if (self->in_tray || !self->bus)
            return G_SOURCE_REMOVE;
        --self->handovers_left;
        self->handover.reset(g_cancellable_new());
        g_dbus_connection_call(self->bus.get(), g_dbus_connection_get_unique_name(self->bus.get()), item_path().c_str(),
            "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", item_interface, "Id"), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, self->handover.get(), &Native::on_item_exported, self);
        return G_SOURCE_REMOVE;
    }

    // Whether a step of the hand-over got its answer; a failed step tries
    // again later. False as well when the hand-over was called off: the
    // presence may be gone, so nothing of it is touched.
    static bool step_answered(GObject* bus, GAsyncResult* result, gpointer data)
    {
        GErrorPtr error;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, out(error)));
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
            return false;
        if (!reply) {
            auto* self = static_cast<Native*>(data);
            self->handover.reset();
            self->settle_later();
        }
        return reply != nullptr;
    }

    static void on_item_exported(GObject* bus, GAsyncResult* result, gpointer data)
    {
        if (!step_answered(bus, result, data))
            return;
        auto* self = static_cast<Native*>(data);
        if (self->in_tray) {
            self->handover.reset();
            return;
        }
        g_dbus_connection_call(self->bus.get(), tray_watcher_name, tray_watcher_path, tray_watcher_name,
            "RegisterStatusNotifierItem", g_variant_new("(s)", item_path().c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
            -1, self->handover.get(), &Native::on_item_handed_over, self);
    }

    static void on_item_handed_over(GObject* bus, GAsyncResult* result, gpointer data)
    {
        if (!step_answered(bus, result, data))
            return;
        auto* self = static_cast<Native*>(data);
        self->handover.reset();
        // The library still thinks itself out of the tray; it says so again
        // when the tray goes, and registers by itself when one comes back.
        on_connection_changed(nullptr, TRUE, self);
    }

    void make_tray()
    {
        menu.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
        add_item(
            texts::tray_show, +[](GtkMenuItem*, gpointer data) { static_cast<Native*>(data)->present(); });
        add_item(
            texts::tray_upload_now, +[](GtkMenuItem*, gpointer data) {
                auto* self = static_cast<Native*>(data);
                if (self->actions.upload_now)
                    self->actions.upload_now();
            });
        gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), gtk_separator_menu_item_new());
        add_item(
            texts::tray_quit, +[](GtkMenuItem*, gpointer data) {
                auto* self = static_cast<Native*>(data);
                if (self->actions.quit)
                    self->actions.quit();
            });
        gtk_widget_show_all(menu.get());

        indicator.reset(app_indicator_new(identity::app_id, identity::app_id, APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
        app_indicator_set_title(indicator.get(), identity::window_title);
        app_indicator_set_menu(indicator.get(), GTK_MENU(menu.get()));
        g_signal_connect(indicator.get(), APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(&Native::on_connection_changed), this);
        app_indicator_set_status(indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
    }

    void add_item(char const* label, void (*on_activate)(GtkMenuItem*, gpointer))
    {
        GtkWidget* item = gtk_menu_item_new_with_label(label);
        g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu.get()), item);
    }

    static void on_connection_changed(AppIndicator*, gboolean connected, gpointer data)
    {
        auto* self = static_cast<Native*>(data);
        self->in_tray = connected;
        if (connected)
            self->stop_settling();
        if (self->waiting_for_tray && connected) {
            self->stop_waiting();
            return;
        }
        // The tray went away (the panel stopped): a hidden window would
        // leave the user no way back to the program.
        if (!connected && !gtk_widget_get_visible(GTK_WIDGET(self->window)) && !self->waiting_for_tray)
            self->present();
    }

    void stop_waiting()
    {
        waiting_for_tray = false;
        if (tray_wait_source) {
            g_source_remove(tray_wait_source);
            tray_wait_source = 0;
        }
    }

    static gboolean on_tray_wait_over(gpointer data)
    {
        auto* self = static_cast<Native*>(data);
        self->tray_wait_source = 0;
        self->waiting_for_tray = false;
        if (!self->in_tray)
            self->present();
        return G_SOURCE_REMOVE;
    }

    // Closing the window hides it while a tray holds the program; without
    // one, closing ends the program as it always did.
    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data)
    {
        auto* self = static_cast<Native*>(data);
        if (!self->in_tray)
            return FALSE;
        gtk_widget_hide(widget);
        if (claim_background_notice())
            self->send(background_notice_id, texts::notice_in_background);
        return TRUE;
    }

    void present()
    {
        stop_waiting();
        gtk_window_present(window);
    }

    void send(char const* id, char const* text)
    {
        GObjectPtr<GNotification> notification(g_notification_new(identity::window_title));
        g_notification_set_body(notification.get(), text);
        // Clicking it activates the application, which brings the window.
        g_application_send_notification(G_APPLICATION(application), id, notification.get());
    }
};

DesktopPresence::DesktopPresence(GtkApplication* application, GtkWindow* window, StartOptions options, Actions actions)
    : m_native(std::make_unique<Native>(Native { application, window, options, std::move(actions) }))
{
    m_native->make_tray();
    m_native->watch_tray();
    m_native->delete_handler = g_signal_connect(window, "delete-event", G_CALLBACK(&Native::on_delete), m_native.get());
}

DesktopPresence::~DesktopPresence()
{
    m_native->stop_waiting();
    m_native->stop_settling();
    if (m_native->tray_watch)
        g_bus_unwatch_name(m_native->tray_watch);
    if (m_native->indicator) {
        g_signal_handlers_disconnect_by_data(m_native->indicator.get(), m_native.get());
        m_native->indicator.reset();
    }
    if (m_native->menu) {
        gtk_widget_destroy(m_native->menu.get());
        m_native->menu.reset();
    }
}

void DesktopPresence::show_at_start()
{
    if (m_native->options.shown == StartShown::HiddenInTray) {
        // The page loads and works as usual; only the window stays unmapped.
        gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(m_native->window)));
        if (m_native->in_tray)
            return;
        m_native->waiting_for_tray = true;
        m_native->tray_wait_source = g_timeout_add_seconds(tray_wait_seconds, &Native::on_tray_wait_over, m_native.get());
        return;
    }
    gtk_widget_show_all(GTK_WIDGET(m_native->window));
}

void DesktopPresence::present()
{
    m_native->present();
}

bool DesktopPresence::notify_out_of_sight(std::string_view text)
{
    GtkWidget* window = GTK_WIDGET(m_native->window);
    if (gtk_widget_get_visible(window) && gtk_window_is_active(m_native->window))
        return false;
    m_native->send(stopped_notice_id, std::string(text).c_str());
    return true;
}

}

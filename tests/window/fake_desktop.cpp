// fake-desktop: the parts of a desktop session that the program talks to,
// on the session bus it is started on, for the desktop tests.
//
//  - a StatusNotifierWatcher with a registered host, so the program finds a
//    tray; "item <service> <path>" is printed for each item registered;
//  - a notification server; "notify <summary> | <body>" is printed for each
//    notification;
//  - com.brokerly.test.FakeDesktop at /com/brokerly/test with Click(label),
//    which clicks the menu entry of that label of the registered item the
//    way a tray host does (through the item's dbusmenu), answering what
//    happened as text.
//
// Prints "ready" once all names are owned. Ends on SIGTERM or when its bus
// goes away.

#include <cstdio>
#include <gio/gio.h>
#include <glib-unix.h>
#include <string>

namespace {

// main picks the interfaces by their position here, so their order matters. GDBus checks the
// arguments of a call against these signatures before on_method_call runs, which is why the
// handler unpacks them without testing their types.
constexpr char const* introspection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
  <interface name="com.brokerly.test.FakeDesktop">
    <method name="Click"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
  </interface>
</node>)XML";

// One instance lives on main's stack and reaches the callbacks as their user data. They all run
// from the one main loop, so nothing here is locked.
struct Fake {
    GMainLoop* loop { nullptr };
    GDBusConnection* bus { nullptr };
    // Empty until an item registers. A later registration replaces the earlier one, so Click goes
    // to the latest item.
    std::string item_service;
    std::string item_path;
    // Starts at 1 because zero is not a valid notification id.
    guint next_notification { 1 };
    int names_owned { 0 };
};

void say(std::string const& line)
{
    std::printf("%s\n", line.c_str());
    // Into a pipe, stdout is buffered in blocks; without the flush a test waiting for a line would
    // not see it in time.
    std::fflush(stdout);
}

// The id of the menu entry with this label in a dbusmenu layout, or -1.
gint32 find_label(GVariant* layout, std::string const& label)
{
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    // A layout node is its id, its properties and its children. The "@" formats hand over
    // references, which are released at the end, after the borrowed label text was last used.
    g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
    gint32 found = -1;
    char const* text = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &text)) {
        std::string plain;
        // An underscore in a dbusmenu label marks the access key, so "_Quit" is compared as
        // "Quit". All underscores are dropped, so the label asked for must have none.
        for (char const* c = text; *c; ++c) {
            if (*c != '_')
                plain += *c;
        }
        if (plain == label)
            found = id;
    }
    // Searches depth first and stops at the first match, so of two entries with the same label the
    // earlier wins. Each child comes boxed in a variant, which has to be opened before the
    // recursion.
    for (gsize i = 0; found < 0 && i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        found = find_label(child, label);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
    return found;
}

// Takes three calls to the item: its Menu property for the path, the layout for the entry's id,
// then the click event. Each blocks the main loop for up to five seconds, so a notification that
// the click raises is printed after this returns. Failures come back as text too.
std::string click(Fake& fake, std::string const& label)
{
    if (fake.item_service.empty())
        return "no item registered";
    GError* error = nullptr;
    GVariant* menu = g_dbus_connection_call_sync(fake.bus, fake.item_service.c_str(), fake.item_path.c_str(),
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!menu) {
        std::string text = std::string("no menu: ") + error->message;
        g_error_free(error);
        return text;
    }
    GVariant* boxed = nullptr;
    g_variant_get(menu, "(v)", &boxed);
    // Copied, because the string belongs to the variant released next.
    std::string const menu_path = g_variant_get_string(boxed, nullptr);
    g_variant_unref(boxed);
    g_variant_unref(menu);

    // Asks from the root, id 0, to unlimited depth, -1; the empty list of names asks for all
    // properties.
    GVariant* reply = g_dbus_connection_call_sync(fake.bus, fake.item_service.c_str(), menu_path.c_str(),
        "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
        G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
        std::string text = std::string("no layout: ") + error->message;
        g_error_free(error);
        return text;
    }
    // Child 0 is the layout's revision number; the root node follows it.
    GVariant* layout = g_variant_get_child_value(reply, 1);
    gint32 const id = find_label(layout, label);
    g_variant_unref(layout);
    g_variant_unref(reply);
    if (id < 0)
        return "no entry " + label;

    // The arguments are the entry's id, the event, its data and a timestamp. A reply shows that
    // the event was accepted, not that the entry's action has finished.
    GVariant* done = g_dbus_connection_call_sync(fake.bus, fake.item_service.c_str(), menu_path.c_str(),
        "com.canonical.dbusmenu", "Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!done) {
        std::string text = std::string("click failed: ") + error->message;
        g_error_free(error);
        return text;
    }
    g_variant_unref(done);
    return "clicked " + label;
}

void on_method_call(GDBusConnection* bus, char const* sender, char const*, char const* interface, char const* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    // Serves all three objects. No method name occurs in two interfaces, so the name alone selects
    // the branch.
    auto& fake = *static_cast<Fake*>(data);
    std::string const name(method);
    if (name == "RegisterStatusNotifierItem") {
        char const* argument = nullptr;
        g_variant_get(parameters, "(&s)", &argument);
        // An item may register with an object path or a bus name. Given "/some/path" from ":1.7",
        // the service is the sender ":1.7"; given a name, the path is the conventional one.
        if (argument[0] == '/') {
            fake.item_service = sender;
            fake.item_path = argument;
        } else {
            fake.item_service = argument;
            fake.item_path = "/StatusNotifierItem";
        }
        say("item " + fake.item_service + " " + fake.item_path);
        // With no destination the signal goes to all listeners. Service and path are joined
        // without a separator, as in on_get_property: ":1.7/StatusNotifierItem".
        g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", interface, "StatusNotifierItemRegistered",
            g_variant_new("(s)", (fake.item_service + fake.item_path).c_str()), nullptr);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "RegisterStatusNotifierHost" || name == "CloseNotification") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "Notify") {
        char const* summary = nullptr;
        char const* body = nullptr;
        // Children 0 to 2 are the application's name, the id to replace and the icon. The id to
        // replace is not looked at: each call gets a new number.
        g_variant_get_child(parameters, 3, "&s", &summary);
        g_variant_get_child(parameters, 4, "&s", &body);
        say(std::string("notify ") + summary + " | " + body);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", fake.next_notification++));
    } else if (name == "GetCapabilities") {
        char const* capabilities[] = { "body", "actions", nullptr };
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake-desktop", "test", "1", "1.2"));
    } else if (name == "Click") {
        char const* label = nullptr;
        g_variant_get(parameters, "(&s)", &label);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", click(fake, label).c_str()));
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

GVariant* on_get_property(GDBusConnection*, char const*, char const*, char const*, char const* property, GError**, gpointer data)
{
    auto& fake = *static_cast<Fake*>(data);
    std::string const name(property);
    if (name == "IsStatusNotifierHostRegistered")
        return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion")
        return g_variant_new_int32(0);
    // The one property left is the list of items, with one entry or none. The builder is given its
    // type so that an empty list is still a valid "as".
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    if (!fake.item_service.empty())
        g_variant_builder_add(&items, "s", (fake.item_service + fake.item_path).c_str());
    return g_variant_builder_end(&items);
}

}

int main()
{
    Fake fake;
    fake.loop = g_main_loop_new(nullptr, FALSE);
    GError* error = nullptr;
    // The shared bus connection has exit-on-close set, which ends the process when the bus goes
    // away; no code below watches for that.
    fake.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!fake.bus) {
        std::fprintf(stderr, "fake-desktop: no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, &error);
    if (!node) {
        std::fprintf(stderr, "fake-desktop: %s\n", error->message);
        return 1;
    }
    // There is no setter, as the properties declared above are all read-only.
    static GDBusInterfaceVTable const vtable = { on_method_call, on_get_property, nullptr, { nullptr } };
    struct Export {
        char const* path;
        int interface;
    } const exports[] = {
        { "/StatusNotifierWatcher", 0 },
        { "/org/freedesktop/Notifications", 1 },
        { "/com/brokerly/test", 2 },
    };
    // The objects are exported before the names are requested, so a program that sees a name
    // appear can call its object at once.
    for (auto const& e : exports) {
        if (!g_dbus_connection_register_object(fake.bus, e.path, node->interfaces[e.interface], &vtable, &fake, nullptr, &error)) {
            std::fprintf(stderr, "fake-desktop: %s\n", error->message);
            return 1;
        }
    }
    for (char const* name : { "org.kde.StatusNotifierWatcher", "org.freedesktop.Notifications", "com.brokerly.test.FakeDesktop" }) {
        // Without queueing, a name that already has an owner is reported through the second
        // callback, which ends the loop, instead of being waited for.
        g_bus_own_name_on_connection(
            fake.bus, name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
            +[](GDBusConnection*, char const*, gpointer data) {
                auto& f = *static_cast<Fake*>(data);
                // Must equal the number of names in the list above, or "ready" comes too early or
                // not at all.
                if (++f.names_owned == 3)
                    say("ready");
            },
            +[](GDBusConnection*, char const* lost, gpointer data) {
                std::fprintf(stderr, "fake-desktop: could not own %s\n", lost);
                g_main_loop_quit(static_cast<Fake*>(data)->loop);
            },
            &fake, nullptr);
    }
    // GLib runs this from the main loop rather than inside the signal handler, so it may call
    // g_main_loop_quit.
    g_unix_signal_add(
        SIGTERM, +[](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        fake.loop);
    // The name callbacks and incoming calls are dispatched from here on, so "ready" is printed
    // with the loop already running.
    g_main_loop_run(fake.loop);
    return 0;
}

// Preloaded into the program by autostart_test.sh: the first answer to a
// session-bus request of the tray library comes two seconds late, as it can
// on a loaded machine, after the library has already seen the tray's name
// appear. The program must still end up in the tray.

#include <cstring>
#include <dlfcn.h>
#include <gio/gio.h>

namespace {

constexpr guint hold_milliseconds = 2000;

struct Held {
    GAsyncReadyCallback callback;
    gpointer user_data;
    GObject* source;
    GAsyncResult* result;
};

gboolean release(gpointer data)
{
    auto* held = static_cast<Held*>(data);
    held->callback(held->source, held->result, held->user_data);
    g_object_unref(held->result);
    if (held->source)
        g_object_unref(held->source);
    delete held;
    return G_SOURCE_REMOVE;
}

void hold(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* held = static_cast<Held*>(data);
    held->source = source ? G_OBJECT(g_object_ref(source)) : nullptr;
    held->result = G_ASYNC_RESULT(g_object_ref(result));
    g_timeout_add(hold_milliseconds, &release, held);
}

bool from_tray_library(GAsyncReadyCallback callback)
{
    Dl_info info {};
    return callback && dladdr(reinterpret_cast<void*>(callback), &info) && info.dli_fname
        && std::strstr(info.dli_fname, "appindicator");
}

}

extern "C" void g_bus_get(GBusType bus_type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data)
{
    using Real = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
    static auto const real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "g_bus_get"));
    static bool held_one = false;
    if (!held_one && from_tray_library(callback)) {
        held_one = true;
        real(bus_type, cancellable, &hold, new Held { callback, user_data, nullptr, nullptr });
        return;
    }
    real(bus_type, cancellable, callback, user_data);
}

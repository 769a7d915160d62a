#include "shell/gtk/main_loop_gaps.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <glib.h>

namespace brokerly::shell::gtk {

namespace {

constexpr guint tick_ms = 10;
// A tick is never exactly on time; only what a user could notice is noted.
constexpr gint64 noted_gap_us = 15000;

struct GapLog {
    std::FILE* file { nullptr };
    gint64 last { 0 };
};

gboolean note_tick(gpointer data)
{
    auto& log = *static_cast<GapLog*>(data);
    gint64 const now = g_get_monotonic_time();
    if (now - log.last > noted_gap_us) {
        std::fprintf(log.file, "%" PRId64 " %" PRId64 "\n", static_cast<std::int64_t>(now), static_cast<std::int64_t>(now - log.last));
        std::fflush(log.file);
    }
    log.last = now;
    return G_SOURCE_CONTINUE;
}

}

void note_main_loop_gaps()
{
    char const* path = std::getenv("BROKERLY_MAIN_LOOP_GAPS");
    if (!path || !*path)
        return;
    // The timer runs as long as the process; so does its log.
    static GapLog log;
    log.file = std::fopen(path, "a");
    if (!log.file) {
        std::fprintf(stderr, "cannot note the main loop's gaps in %s\n", path);
        return;
    }
    log.last = g_get_monotonic_time();
    g_timeout_add(tick_ms, &note_tick, &log);
}

}

#pragma once

// Ownership of GLib, GObject and WebKit resources for every file of this
// folder: `GObjectPtr<WebKitWebView>`, `GText` for text to g_free, `GErrorPtr`
// filled through `out(error)`. Made on core/handle.h, so that no file here
// frees by hand.

#include "core/handle.h"

#include <glib-object.h>

namespace brokerly::shell::gtk {

// A reference to a GObject (a floating one must be sunk first).
template<typename T>
using GObjectPtr = Handle<T, g_object_unref>;

// Text that GLib allocated for the caller.
using GText = Handle<char, g_free>;

using GErrorPtr = Handle<GError, g_error_free>;
using GBytesPtr = Handle<GBytes, g_bytes_unref>;
using GListPtr = Handle<GList, g_list_free>;
using GVariantPtr = Handle<GVariant, g_variant_unref>;

// A GError** out-parameter that lands in a GErrorPtr once the call is
// over: `g_application_register(app, nullptr, out(error))`.
class ErrorOut {
public:
    explicit ErrorOut(GErrorPtr& into)
        : m_into(into)
    {
    }
    ~ErrorOut()
    {
        if (m_error)
            m_into.reset(m_error);
    }
    ErrorOut(ErrorOut const&) = delete;
    ErrorOut& operator=(ErrorOut const&) = delete;

    operator GError**() { return &m_error; }

private:
    GErrorPtr& m_into;
    GError* m_error { nullptr };
};

inline ErrorOut out(GErrorPtr& into)
{
    return ErrorOut(into);
}

}

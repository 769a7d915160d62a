#pragma once

#include "core/embedded_file.h"

#include <span>
#include <string_view>

namespace brokerly::page {

// The built page (index.html, assets/index.js, assets/index.css), compiled
// into the program.
std::span<EmbeddedFile const> page_files();

// The bridge's script (ui/src/shim/, built as bridge.js), which a window
// runs in the page before any script of the page's own.
std::span<EmbeddedFile const> bridge_script_files();

inline std::string_view bridge_script()
{
    return bridge_script_files().front().bytes;
}

}

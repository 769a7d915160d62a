#pragma once

#include "core/embedded_file.h"

#include <span>

namespace brokerly::page {

// The built page (index.html, assets/index.js, assets/index.css), compiled
// into the program.
std::span<EmbeddedFile const> page_files();

}

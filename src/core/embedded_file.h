#pragma once

// Files compiled into the program at build time (the page, the root
// certificates), so that nothing needs to be found on disk at run time.

#include <string_view>

namespace brokerly {

struct EmbeddedFile {
    std::string_view path;
    std::string_view bytes;
};

}

#pragma once

#include <string>

namespace brokerly::shell {

// The system whose wording the page's texts use.
enum class PageOs {
    Linux,
    Windows,
};

// The script that gives the page the program's build constants as
// `window.__brokerlyProgram` before any page script runs, so that a test
// build pointed at another site names that site, and the version is
// written in one place.
std::string program_constants_script(PageOs os);

}

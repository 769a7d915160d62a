#pragma once

// The Windows interfaces take UTF-16; everything else in the program is
// UTF-8. These convert at that boundary, never through the ANSI code page.

#include "core/result.h"

#include <string>
#include <string_view>

namespace brokerly::platform {

// Fails on bytes that are not UTF-8, rather than pass on replacement
// characters that would name another file or another address.
Result<std::wstring> to_wide(std::string_view utf8);

// Unpaired surrogates (possible in Windows names) become U+FFFD.
std::string to_utf8(std::wstring_view wide);

}

#pragma once

// The Windows clipboard, for the text the page asks to copy.

#include "core/result.h"

#include <string_view>
#include <windows.h>

namespace brokerly::shell {

// Replaces the clipboard's contents with the text, as Unicode text owned by
// the window. The clipboard may be held for a moment by another program, so
// opening it is tried a few times.
Result<Done> put_on_clipboard(HWND owner, std::string_view utf8);

}

#pragma once

// What the window and its part inside the web view's process (the web
// extension, web_extension.cpp) agree on for handing a large text result to
// the page.

namespace brokerly::shell::gtk {

// The message that carries one result: its name as the parameter, the
// sealed memory file holding its UTF-8 bytes as the one file descriptor.
// The reply is a boolean: whether the page's script took the text.
inline constexpr char const* result_message = "brokerly-result";

// The bridge's script function that takes a result: (name, bytes as a
// Uint8Array or an array of them in order) -> boolean. It keeps the bytes
// until the call's answer names them.
inline constexpr char const* result_deliverer = "__brokerlyResult";

}

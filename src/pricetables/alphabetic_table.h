#pragma once

namespace brokerly::pricetables {

// True when the code point, at or above U+00AA, has the Unicode Alphabetic
// property. Below U+00AA it answers false: callers accept ASCII letters
// themselves.
bool is_alphabetic_from_aa(char32_t code_point);

}

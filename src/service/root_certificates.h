#pragma once

// The root certificates compiled into the program. The client trusts these
// and nothing else: not the system store, not the environment.

#include "core/embedded_file.h"

#include <span>

namespace brokerly::service {

// The Mozilla set, pinned in the source tree.
std::span<EmbeddedFile const> mozilla_roots();

// The stand-in service's authority in test builds; empty otherwise.
std::span<EmbeddedFile const> test_roots();

}

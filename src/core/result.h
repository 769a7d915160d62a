#pragma once

// The one result type of the core: a value, or one line of error text that
// reaches the user unchanged.

#include <string>
#include <tl/expected.hpp>

namespace brokerly {

template<typename T>
using Result = tl::expected<T, std::string>;

using Failure = tl::unexpected<std::string>;

inline Failure fail(std::string text)
{
    return Failure(std::move(text));
}

// For operations that succeed with nothing to say.
struct Done {};

}

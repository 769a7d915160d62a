#pragma once

// The one result type of the core: a value, or one line of error text that
// reaches the user unchanged.

#include <string>
#include <tl/expected.hpp>

namespace brokerly {

template<typename T, typename Error = std::string>
using Result = tl::expected<T, Error>;

using Failure = tl::unexpected<std::string>;

inline Failure fail(std::string text)
{
    return Failure(std::move(text));
}

// A failure of another kind than text, for a step whose caller words it
// (`Result<T, Error>`).
template<typename Error>
tl::unexpected<Error> fail_with(Error error)
{
    return tl::unexpected<Error>(std::move(error));
}

// For operations that succeed with nothing to say.
struct Done {};

}

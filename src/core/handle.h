#pragma once

// Ownership of a resource from a C library, released by that library's own
// function: `Handle<CURL, curl_easy_cleanup>`. One template, so that no
// file writes its own deleter type for each kind of resource.

#include <memory>

namespace brokerly {

template<auto Free>
struct Deleter {
    template<typename T>
    void operator()(T* resource) const
    {
        Free(resource);
    }
};

template<typename T, auto Free>
using Handle = std::unique_ptr<T, Deleter<Free>>;

}

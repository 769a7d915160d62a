#pragma once

// Advice to back memory with huge pages where the system offers them on
// request. Every 4 KiB page that a first write faults in costs
// microseconds, on virtual machines most of all; a 2 MiB page is one fault.

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>

namespace brokerly::platform {

inline constexpr std::size_t huge_page_size = std::size_t { 2 } << 20;

// Advises the whole huge pages that lie inside the range. Only advice: where
// the system gives no huge pages, or gives them anyway, nothing changes.
inline void prefer_huge_pages(void* data, std::size_t size)
{
    auto const start = reinterpret_cast<std::uintptr_t>(data);
    std::uintptr_t const begin = (start + huge_page_size - 1) & ~(huge_page_size - 1);
    std::uintptr_t const end = (start + size) & ~(huge_page_size - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}

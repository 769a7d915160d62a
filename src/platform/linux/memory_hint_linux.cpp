#include "platform/memory_hint.h"

#include <cstdint>
#include <sys/mman.h>

namespace brokerly::platform {

void prefer_huge_pages(std::string& buffer)
{
    constexpr std::uintptr_t huge = 2 * 1024 * 1024;
    if (buffer.capacity() < 2 * huge)
        return;
    auto const begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    auto const first = (begin + huge - 1) & ~(huge - 1);
    auto const last = (begin + buffer.capacity()) & ~(huge - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}

#include "platform/memory_hint.h"

namespace brokerly::platform {

// Nothing to ask for: Windows hands out large pages only at allocation
// (VirtualAlloc with MEM_LARGE_PAGES) and only to accounts granted the
// right to lock pages in memory, which ordinary users lack. Memory that is
// already allocated cannot be moved onto them after the fact.
void prefer_huge_pages(std::string&)
{
}

}

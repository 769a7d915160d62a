#include "platform/secret_memory.h"

#include "platform/linux/wiped_heap.h"

#include <algorithm>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace brokerly::platform {

namespace {

std::size_t whole_pages(std::size_t size)
{
    auto const page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return std::max<std::size_t>(1, (size + page - 1) / page) * page;
}

}

SecretBytes::SecretBytes(std::size_t size)
{
    // Pages of their own, so that the advice below covers nothing else and
    // no allocator ever hands the bytes to another use unwiped.
    std::size_t const mapped = whole_pages(size);
    void* pages = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        throw std::bad_alloc();
    ::madvise(pages, mapped, MADV_DONTDUMP);
    // Best effort: a process over its locking limit still works, only its
    // secret may reach the swap.
    (void)::mlock(pages, mapped);
    m_data = static_cast<char*>(pages);
    m_size = size;
    m_mapped = mapped;
}

void SecretBytes::wipe(char* bytes, std::size_t size)
{
    wipe_bytes(bytes, size);
}

void SecretBytes::release()
{
    if (!m_data)
        return;
    wipe(m_data, m_mapped);
    ::munlock(m_data, m_mapped);
    ::munmap(m_data, m_mapped);
    m_data = nullptr;
    m_size = 0;
    m_mapped = 0;
}

}

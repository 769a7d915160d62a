#include "platform/secret_memory.h"

#include <algorithm>
#include <new>
#include <windows.h>

namespace brokerly::platform {

namespace {

std::size_t whole_pages(std::size_t size)
{
    SYSTEM_INFO info {};
    ::GetSystemInfo(&info);
    auto const page = static_cast<std::size_t>(info.dwPageSize);
    return std::max<std::size_t>(1, (size + page - 1) / page) * page;
}

}

SecretBytes::SecretBytes(std::size_t size)
{
    // Pages of their own, so that the lock below covers nothing else and no
    // allocator ever hands the bytes to another use unwiped.
    std::size_t const mapped = whole_pages(size);
    void* pages = ::VirtualAlloc(nullptr, mapped, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!pages)
        throw std::bad_alloc();
    // Best effort: past the process's working-set limit the lock is refused;
    // everything still works, only the secret may reach the page file.
    (void)::VirtualLock(pages, mapped);
    m_data = static_cast<char*>(pages);
    m_size = size;
    m_mapped = mapped;
}

void SecretBytes::wipe(char* bytes, std::size_t size)
{
    ::SecureZeroMemory(bytes, size);
}

void SecretBytes::release()
{
    if (!m_data)
        return;
    wipe(m_data, m_mapped);
    ::VirtualUnlock(m_data, m_mapped);
    ::VirtualFree(m_data, 0, MEM_RELEASE);
    m_data = nullptr;
    m_size = 0;
    m_mapped = 0;
}

}

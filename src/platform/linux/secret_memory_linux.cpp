#include "platform/secret_memory.h"

#include <algorithm>
#include <new>
#include <openssl/crypto.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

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

SecretBytes SecretBytes::copy_of(std::string_view plain)
{
    SecretBytes bytes(plain.size());
    std::copy(plain.begin(), plain.end(), bytes.m_data);
    return bytes;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_mapped(std::exchange(other.m_mapped, 0))
{
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mapped = std::exchange(other.m_mapped, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes() { release(); }

void SecretBytes::shrink(std::size_t size)
{
    if (size >= m_size)
        return;
    OPENSSL_cleanse(m_data + size, m_size - size);
    m_size = size;
}

void SecretBytes::release()
{
    if (!m_data)
        return;
    OPENSSL_cleanse(m_data, m_mapped);
    ::munlock(m_data, m_mapped);
    ::munmap(m_data, m_mapped);
    m_data = nullptr;
    m_size = 0;
    m_mapped = 0;
}

}

#include "platform/secret_memory.h"

#include <algorithm>
#include <utility>

// What every system shares; each system's file supplies the pages (the
// constructor and release) and the wiping.
namespace brokerly::platform {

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
    wipe(m_data + size, m_size - size);
    m_size = size;
}

}

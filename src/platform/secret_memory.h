#pragma once

// Memory for a secret in the clear: kept out of core dumps and never swapped
// out where the system allows it (Windows offers only the latter), and
// wiped before it is given back.

#include <cstddef>
#include <string_view>

namespace brokerly::platform {

class SecretBytes {
public:
    SecretBytes() = default;
    // Room for `size` bytes, all zero.
    explicit SecretBytes(std::size_t size);
    static SecretBytes copy_of(std::string_view plain);

    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(SecretBytes const&) = delete;
    SecretBytes& operator=(SecretBytes const&) = delete;
    ~SecretBytes();

    char* data() { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::string_view view() const { return { m_data, m_size }; }
    // Drops the bytes past `size`, wiping them.
    void shrink(std::size_t size);

private:
    void release();
    // Zeroes bytes in a way the compiler may not leave out.
    static void wipe(char* bytes, std::size_t size);

    char* m_data { nullptr };
    std::size_t m_size { 0 };
    std::size_t m_mapped { 0 };
};

inline bool operator==(SecretBytes const& secret, std::string_view text) { return secret.view() == text; }

}

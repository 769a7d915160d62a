#include "platform/linux/wiped_heap.h"

#include "platform/linux/huge_pages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <malloc.h>
#include <new>
#include <openssl/crypto.h>

namespace brokerly::platform {

// glibc's explicit_bzero is its vectorised memset behind a barrier the
// compiler cannot see through; OPENSSL_cleanse stores eight bytes at a time,
// several times slower over the megabytes of a table freed at each refresh.
void wipe_bytes(void* bytes, std::size_t size)
{
    ::explicit_bzero(bytes, size);
}

void* wiped_heap_malloc(std::size_t size)
{
    return std::malloc(size);
}

void wiped_heap_free(void* block)
{
    if (!block)
        return;
    wipe_bytes(block, ::malloc_usable_size(block));
    std::free(block);
}

// Moves to a new block rather than growing in place, which could leave the
// old bytes behind in the part given back.
void* wiped_heap_realloc(void* block, std::size_t size)
{
    if (!block)
        return std::malloc(size);
    if (size == 0) {
        wiped_heap_free(block);
        return nullptr;
    }
    void* moved = std::malloc(size);
    if (!moved)
        return nullptr;
    std::memcpy(moved, block, std::min(size, ::malloc_usable_size(block)));
    wiped_heap_free(block);
    return moved;
}

char* wiped_heap_strdup(char const* text)
{
    std::size_t const size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy)
        std::memcpy(copy, text, size);
    return copy;
}

void* wiped_heap_calloc(std::size_t count, std::size_t size)
{
    return std::calloc(count, size);
}

namespace {

void* openssl_malloc(std::size_t size, char const*, int) { return wiped_heap_malloc(size); }
void* openssl_realloc(void* block, std::size_t size, char const*, int) { return wiped_heap_realloc(block, size); }
void openssl_free(void* block, char const*, int) { wiped_heap_free(block); }

// OpenSSL takes its allocator only before its first allocation, so it is
// set as the program starts. Its records hold a reply's text decrypted.
[[maybe_unused]] bool const openssl_heap_set = CRYPTO_set_mem_functions(openssl_malloc, openssl_realloc, openssl_free) == 1;

}

}

namespace {

using brokerly::platform::huge_page_size;

constexpr std::size_t large_block = 2 * huge_page_size;

// A block of megabytes (a downloaded table, the data file's text) starts on
// a huge-page boundary and ends on one, backed by huge pages where the
// system gives them: a block placed wherever malloc puts it keeps its
// unaligned ends in 4 KiB pages.
void* allocate(std::size_t size)
{
    if (size < large_block)
        return std::malloc(size == 0 ? 1 : size);
    if (size > std::numeric_limits<std::size_t>::max() - huge_page_size)
        return nullptr;
    std::size_t const whole_pages = (size + huge_page_size - 1) & ~(huge_page_size - 1);
    void* block = std::aligned_alloc(huge_page_size, whole_pages);
    if (block)
        brokerly::platform::prefer_huge_pages(block, whole_pages);
    return block;
}

// Such a block is wiped as far as it was asked for, when its size is known:
// nothing was written past that, and wiping the rest of its last huge page
// and malloc's spare room behind it would only fault them in.
void release(void* block, std::size_t size)
{
    if (!block || size < large_block) {
        brokerly::platform::wiped_heap_free(block);
        return;
    }
    brokerly::platform::wipe_bytes(block, size);
    std::free(block);
}

}

// The C++ heap: new takes blocks from malloc, so that delete can ask their
// size and wipe them whole. Aligned forms are left to the library.
void* operator new(std::size_t size)
{
    for (;;) {
        if (void* block = allocate(size))
            return block;
        std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

void* operator new(std::size_t size, std::nothrow_t const&) noexcept
{
    try {
        return ::operator new(size);
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, std::nothrow_t const&) noexcept
{
    return ::operator new(size, std::nothrow);
}

void operator delete(void* block) noexcept { brokerly::platform::wiped_heap_free(block); }
void operator delete[](void* block) noexcept { brokerly::platform::wiped_heap_free(block); }
void operator delete(void* block, std::size_t size) noexcept { release(block, size); }
void operator delete[](void* block, std::size_t size) noexcept { release(block, size); }
void operator delete(void* block, std::nothrow_t const&) noexcept { brokerly::platform::wiped_heap_free(block); }
void operator delete[](void* block, std::nothrow_t const&) noexcept { brokerly::platform::wiped_heap_free(block); }

#pragma once

// The program's heap wipes every block before it is freed, so that a
// secret that passed through a library's buffers (the JSON reader's, the
// HTTPS client's, OpenSSL's records) leaves nothing behind for a core dump
// once those buffers are gone. C++ allocations are wiped by the program's
// own operator delete; libcurl and OpenSSL are handed these functions.
// Operator new also places blocks of megabytes on huge pages.

#include <cstddef>

namespace brokerly::platform {

void* wiped_heap_malloc(std::size_t size);
void wiped_heap_free(void* block);
void* wiped_heap_realloc(void* block, std::size_t size);
char* wiped_heap_strdup(char const* text);
void* wiped_heap_calloc(std::size_t count, std::size_t size);

// Zeroes bytes in a way the compiler may not leave out.
void wipe_bytes(void* bytes, std::size_t size);

}

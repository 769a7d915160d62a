#include "platform/crypto.h"

#include "platform/platform_texts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <windows.h>

#include <bcrypt.h>

namespace brokerly::platform {

namespace {

// The hash providers ship with every Windows. If one cannot be opened or a
// hash fails, the system itself is broken; a digest made up of zeros would
// sign requests wrongly without a word, so the program stops instead.
[[noreturn]] void hashing_unavailable(char const* step, NTSTATUS status)
{
    std::fprintf(stderr, "the system's SHA-256 failed at %s (status 0x%08lx)\n", step, static_cast<unsigned long>(status));
    std::abort();
}

// Opened once and kept: a provider serves any number of threads, and
// opening one is the slow part of hashing a short text.
BCRYPT_ALG_HANDLE open_provider(ULONG flags)
{
    BCRYPT_ALG_HANDLE provider = nullptr;
    NTSTATUS const status = ::BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, flags);
    if (!BCRYPT_SUCCESS(status))
        hashing_unavailable("opening the provider", status);
    return provider;
}

BCRYPT_ALG_HANDLE sha256_provider()
{
    static BCRYPT_ALG_HANDLE const provider = open_provider(0);
    return provider;
}

BCRYPT_ALG_HANDLE hmac_sha256_provider()
{
    static BCRYPT_ALG_HANDLE const provider = open_provider(BCRYPT_ALG_HANDLE_HMAC_FLAG);
    return provider;
}

PUCHAR bytes_of(std::string_view text)
{
    // The interface takes non-constant pointers to input it only reads. An
    // empty text still gets a valid pointer: some versions refuse null.
    static UCHAR empty = 0;
    return text.empty() ? &empty : reinterpret_cast<PUCHAR>(const_cast<char*>(text.data()));
}

void hash_in(BCRYPT_HASH_HANDLE hash, std::string_view bytes)
{
    // The length is a 32-bit count; longer input goes in pieces.
    do {
        auto const piece = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        NTSTATUS const status = ::BCryptHashData(hash, bytes_of(bytes), piece, 0);
        if (!BCRYPT_SUCCESS(status))
            hashing_unavailable("hashing", status);
        bytes.remove_prefix(piece);
    } while (!bytes.empty());
}

Sha256Digest digest(BCRYPT_ALG_HANDLE provider, std::string_view key, std::string_view message)
{
    BCRYPT_HASH_HANDLE hash = nullptr;
    NTSTATUS status = ::BCryptCreateHash(provider, &hash, nullptr, 0, bytes_of(key), static_cast<ULONG>(key.size()), 0);
    if (!BCRYPT_SUCCESS(status))
        hashing_unavailable("creating a hash", status);
    hash_in(hash, message);
    Sha256Digest out {};
    status = ::BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0);
    ::BCryptDestroyHash(hash);
    if (!BCRYPT_SUCCESS(status))
        hashing_unavailable("finishing a hash", status);
    return out;
}

}

Sha256Digest sha256(std::string_view bytes)
{
    return digest(sha256_provider(), {}, bytes);
}

Sha256Digest hmac_sha256(std::string_view key, std::string_view message)
{
    return digest(hmac_sha256_provider(), key, message);
}

Result<Done> random_bytes(std::span<unsigned char> buffer)
{
    while (!buffer.empty()) {
        auto const piece = static_cast<ULONG>(std::min<std::size_t>(buffer.size(), 1u << 30));
        NTSTATUS const status = ::BCryptGenRandom(nullptr, buffer.data(), piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status))
            return fail(random_source_failed_text);
        buffer = buffer.subspan(piece);
    }
    return Done {};
}

}

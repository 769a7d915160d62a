#include "platform/crypto.h"

#include "platform/platform_texts.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>

namespace brokerly::platform {

Sha256Digest sha256(std::string_view bytes)
{
    Sha256Digest digest {};
    SHA256(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}

Sha256Digest hmac_sha256(std::string_view key, std::string_view message)
{
    Sha256Digest mac {};
    unsigned int size = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
        reinterpret_cast<unsigned char const*>(message.data()), message.size(), mac.data(), &size);
    return mac;
}

Result<Done> random_bytes(std::span<unsigned char> buffer)
{
    if (buffer.size() > INT_MAX || RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1)
        return fail(random_source_failed_text);
    return Done {};
}

}

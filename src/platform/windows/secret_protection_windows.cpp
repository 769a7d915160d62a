#include "platform/secret_protection.h"

#include "core/base64.h"
#include "platform/os_error.h"

#include <algorithm>
#include <array>
#include <climits>

#include <windows.h>

#include <dpapi.h>

namespace brokerly::platform {

namespace {

// The stored form is what the settings file's format names: the data
// protection API's bytes in standard Base64, nothing around them. Nor is
// any extra entropy mixed in, so that a file written by any Windows version
// of the program opens here.
//
// A plain secret from an older file is told apart by the start of the
// protected bytes: a version number of 1 and the identifier of the
// provider that made them. Windows writes one identifier; Wine, which runs
// the program on other systems, writes its own.
constexpr std::array<unsigned char, 4> blob_version = { 0x01, 0x00, 0x00, 0x00 };
constexpr std::array<unsigned char, 16> windows_provider = {
    0xD0, 0x8C, 0x9D, 0xDF, 0x01, 0x15, 0xD1, 0x11, 0x8C, 0x7A, 0x00, 0xC0, 0x4F, 0xC2, 0x97, 0xEB
};
constexpr std::array<unsigned char, 16> wine_provider = {
    'W', 'i', 'n', 'e', ' ', 'C', 'r', 'y', 'p', 't', '3', '2', ' ', 'o', 'k', '\0'
};

// The protected form of the other systems' builds. A settings file carried
// over from one of them holds a value no key here opens: it is refused as
// such, never taken for a plain secret and sent as one.
constexpr std::string_view other_systems_marker = "brk-protected:";

bool has_protected_header(std::string_view bytes)
{
    if (bytes.size() < blob_version.size() + windows_provider.size())
        return false;
    auto const* start = reinterpret_cast<unsigned char const*>(bytes.data());
    if (!std::equal(blob_version.begin(), blob_version.end(), start))
        return false;
    auto const* provider = start + blob_version.size();
    return std::equal(windows_provider.begin(), windows_provider.end(), provider)
        || std::equal(wine_provider.begin(), wine_provider.end(), provider);
}

DATA_BLOB blob_of(std::string_view bytes)
{
    return DATA_BLOB { static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())) };
}

}

std::string secret_key_place(std::string_view stored)
{
    return is_protected_secret(stored) ? "Windows data protection" : "not protected";
}

bool is_protected_secret(std::string_view stored)
{
    if (stored.starts_with(other_systems_marker))
        return true;
    auto bytes = base64_decode(stored);
    return bytes && has_protected_header(*bytes);
}

void prepare_secret_protection()
{
    // The user's key is at hand whenever the user is logged on.
}

Result<std::string> protect_secret(std::string_view plain, KeyWait)
{
    if (plain.size() > INT_MAX)
        return fail("the secret is too long");
    DATA_BLOB in = blob_of(plain);
    DATA_BLOB out {};
    // User scope (no machine-wide flag) and never a prompt: this may run on
    // a worker with no window to show one.
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return fail(last_os_error_text());
    std::string stored = base64_encode({ reinterpret_cast<char const*>(out.pbData), out.cbData });
    ::LocalFree(out.pbData);
    return stored;
}

Result<SecretBytes> unprotect_secret(std::string_view stored, KeyWait, UnprotectFailure* why)
{
    // The user's key is always at hand, so every failure means the value
    // itself cannot be opened by this account.
    auto refused = [&](std::string text) {
        if (why)
            *why = UnprotectFailure::KeyRefused;
        return fail(std::move(text));
    };
    if (stored.starts_with(other_systems_marker))
        return refused("the protected value was made on another operating system");
    auto bytes = base64_decode(stored);
    if (!bytes || !has_protected_header(*bytes))
        return refused("the protected value is damaged");
    DATA_BLOB in = blob_of(*bytes);
    DATA_BLOB out {};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return refused("this account cannot open the protected value: " + last_os_error_text());
    // Copied straight into memory that stays locked; the system's copy is
    // wiped before it is given back, even when the copy cannot be made.
    struct WipedOnExit {
        DATA_BLOB& blob;
        ~WipedOnExit()
        {
            ::SecureZeroMemory(blob.pbData, blob.cbData);
            ::LocalFree(blob.pbData);
        }
    } system_copy { out };
    return SecretBytes::copy_of({ reinterpret_cast<char const*>(out.pbData), out.cbData });
}

}

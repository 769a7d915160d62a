#include "platform/secret_protection.h"

#include "core/base64.h"
#include "core/handle.h"
#include "platform/crypto.h"
#include "platform/linux/secret_keys_linux.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <optional>
#include <thread>

namespace brokerly::platform {

using namespace std::chrono_literals;
using linux_keys::Key;

namespace {

// A protected value: the marker with its format version and where its key
// lives, then Base64 of nonce, cipher text and tag. The marker is also the
// cipher's associated data, so a value cannot be passed off under another key.
constexpr std::string_view marker = "brk-protected:";
constexpr std::string_view keyring_prefix = "brk-protected:v1:keyring:";
constexpr std::string_view key_file_prefix = "brk-protected:v1:keyfile:";
constexpr size_t nonce_size = 12;
constexpr size_t tag_size = 16;

// The window thread waits a moment at most; workers wait long enough for
// a keyring that has to be unlocked, but never forever.
constexpr auto brief_wait = 1500ms;
constexpr auto patient_wait = 25s;
constexpr auto keyring_timeout = 20s;

enum class Backend {
    Keyring,
    KeyFile
};

// --- AES-256-GCM ----------------------------------------------------------

using CipherContext = Handle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

Result<std::string> seal(Key const& key, std::string_view associated, std::string_view plain)
{
    unsigned char nonce[nonce_size];
    if (auto drawn = random_bytes(nonce); !drawn)
        return fail(drawn.error());
    CipherContext context(EVP_CIPHER_CTX_new());
    std::string out(nonce_size + plain.size() + tag_size, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    std::copy(nonce, nonce + nonce_size, bytes);
    int length = 0;
    bool const ok = context
        && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) == 1
        && EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) == 1
        && EVP_EncryptUpdate(context.get(), nullptr, &length, reinterpret_cast<unsigned char const*>(associated.data()), static_cast<int>(associated.size())) == 1
        && EVP_EncryptUpdate(context.get(), bytes + nonce_size, &length, reinterpret_cast<unsigned char const*>(plain.data()), static_cast<int>(plain.size())) == 1
        && static_cast<size_t>(length) == plain.size()
        && EVP_EncryptFinal_ex(context.get(), bytes + nonce_size + plain.size(), &length) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tag_size, bytes + nonce_size + plain.size()) == 1;
    if (!ok)
        return fail("the secret could not be encrypted");
    return out;
}

Result<SecretBytes> open_sealed(Key const& key, std::string_view associated, std::string_view sealed)
{
    if (sealed.size() < nonce_size + tag_size)
        return fail("the protected value is damaged");
    auto const* bytes = reinterpret_cast<unsigned char const*>(sealed.data());
    size_t const text_size = sealed.size() - nonce_size - tag_size;
    // Opened straight into memory that stays out of core dumps: the secret
    // in the clear never passes through the ordinary heap.
    SecretBytes plain(text_size);
    unsigned char tag[tag_size];
    std::copy(bytes + nonce_size + text_size, bytes + sealed.size(), tag);
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    bool const ok = context
        && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) == 1
        && EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), bytes) == 1
        && EVP_DecryptUpdate(context.get(), nullptr, &length, reinterpret_cast<unsigned char const*>(associated.data()), static_cast<int>(associated.size())) == 1
        && EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &length, bytes + nonce_size, static_cast<int>(text_size)) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag) == 1
        && EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plain.data()) + length, &length) == 1;
    if (!ok)
        return fail("the key does not open the protected value");
    plain.shrink(text_size);
    return plain;
}

// --- The keys of this process ---------------------------------------------

// The Secret Service is asked once per process, on a thread of its own, so
// that neither a locked keyring nor a bus that does not answer can hold up
// the caller longer than it chose to wait.
class KeyringResolution {
public:
    void start()
    {
        std::call_once(m_started, [this] {
            std::thread([this] {
                Result<Key> key = linux_keys::session_bus_present()
                    ? linux_keys::keyring_key(linux_keys::CreateKey::Yes, keyring_timeout)
                    : Result<Key>(fail("no desktop keyring is running"));
                std::lock_guard lock(m_mutex);
                m_key = std::move(key);
                m_wakeup.notify_all();
            }).detach();
        });
    }

    // The keyring's key, its failure, or nothing when it has not answered
    // within the wait.
    std::optional<Result<Key>> wait(KeyWait wait)
    {
        start();
        std::unique_lock lock(m_mutex);
        m_wakeup.wait_for(lock, wait == KeyWait::Briefly ? std::chrono::milliseconds(brief_wait) : std::chrono::milliseconds(patient_wait),
            [this] { return m_key.has_value(); });
        return m_key;
    }

private:
    std::once_flag m_started;
    std::mutex m_mutex;
    std::condition_variable m_wakeup;
    std::optional<Result<Key>> m_key;
};

KeyringResolution& keyring()
{
    // Never destroyed: the lookup thread may still be running at exit.
    static auto* resolution = new KeyringResolution;
    return *resolution;
}

// Key files already read, by path, for the life of the process.
class KeyFileCache {
public:
    Result<Key> get(linux_keys::CreateKey create)
    {
        auto path = linux_keys::key_file_path();
        if (!path)
            return fail(path.error());
        std::lock_guard lock(m_mutex);
        if (auto it = m_keys.find(*path); it != m_keys.end())
            return it->second;
        auto key = create == linux_keys::CreateKey::Yes ? linux_keys::read_or_create_key_file(*path) : linux_keys::read_key_file(*path);
        if (key)
            m_keys.emplace(*path, *key);
        return key;
    }

private:
    std::mutex m_mutex;
    std::map<std::filesystem::path, Key> m_keys;
};

KeyFileCache& key_files()
{
    static auto* cache = new KeyFileCache;
    return *cache;
}

}

// --- The interface ----------------------------------------------------------

bool is_protected_secret(std::string_view stored)
{
    return stored.starts_with(marker);
}

std::string secret_key_place(std::string_view stored)
{
    if (stored.starts_with(keyring_prefix))
        return "the desktop keyring";
    if (stored.starts_with(key_file_prefix))
        return "the key file";
    return "not protected";
}

void prepare_secret_protection()
{
    keyring().start();
}

Result<std::string> protect_secret(std::string_view plain, KeyWait wait)
{
    // The keyring's key when it has answered in time; otherwise the key
    // file, which is local and quick. Each value names its key, so both
    // stay readable.
    std::optional<Result<Key>> from_keyring = keyring().wait(wait);
    if (from_keyring && *from_keyring) {
        auto sealed = seal(**from_keyring, keyring_prefix, plain);
        if (!sealed)
            return fail(sealed.error());
        return std::string(keyring_prefix) + base64_encode(*sealed);
    }
    auto key = key_files().get(linux_keys::CreateKey::Yes);
    if (!key)
        return fail("the key file could not be set up: " + key.error());
    auto sealed = seal(*key, key_file_prefix, plain);
    if (!sealed)
        return fail(sealed.error());
    return std::string(key_file_prefix) + base64_encode(*sealed);
}

Result<SecretBytes> unprotect_secret(std::string_view stored, KeyWait wait, UnprotectFailure* why)
{
    auto refused = [&](std::string text) {
        if (why)
            *why = UnprotectFailure::KeyRefused;
        return fail(std::move(text));
    };
    auto unreachable = [&](std::string text) {
        if (why)
            *why = UnprotectFailure::KeyUnreachable;
        return fail(std::move(text));
    };
    Backend backend;
    std::string_view prefix;
    if (stored.starts_with(keyring_prefix)) {
        backend = Backend::Keyring;
        prefix = keyring_prefix;
    } else if (stored.starts_with(key_file_prefix)) {
        backend = Backend::KeyFile;
        prefix = key_file_prefix;
    } else {
        return refused("the protected value is of an unknown kind");
    }
    auto sealed = base64_decode(stored.substr(prefix.size()));
    if (!sealed)
        return refused("the protected value is damaged");

    Result<Key> key = fail("");
    if (backend == Backend::Keyring) {
        std::optional<Result<Key>> from_keyring = keyring().wait(wait);
        if (!from_keyring)
            return unreachable("the desktop keyring did not answer in time");
        if (!*from_keyring)
            return unreachable(from_keyring->error());
        key = *from_keyring;
    } else {
        key = key_files().get(linux_keys::CreateKey::No);
    }
    if (!key)
        return refused(key.error());
    auto plain = open_sealed(*key, prefix, *sealed);
    if (!plain)
        return refused(plain.error());
    return plain;
}

}

/*
 * Fetches the key from the desktop keyring through libsecret's blocking calls, and stores a fresh
 * one if none is there and the caller allows it. A new key is looked up again after storing, and
 * that second answer is what the caller gets. One cancellable runs through all these calls, and a
 * watchdog thread cancels it when the time is up.
 */
#include "platform/linux/secret_keys_linux.h"

#include "core/base64.h"
#include "core/handle.h"

#include <condition_variable>
#include <cstdlib>
#include <libsecret/secret.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace brokerly::platform::linux_keys {

namespace {

constexpr char const* purpose_attribute = "purpose";
constexpr char const* purpose_value = "settings-secret-key";

// Lookup and store must agree on this schema and its attribute pair. With SECRET_SCHEMA_NONE the
// schema name is matched as well, so changing either would leave a stored key unfound.
SecretSchema const* key_schema()
{
    static SecretSchema const schema = {
        "com.brokerly.sync.SecretKey",
        SECRET_SCHEMA_NONE,
        {
            { purpose_attribute, SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
    };
    return &schema;
}

using ErrorHandle = Handle<GError, g_error_free>;
using PasswordHandle = Handle<gchar, secret_password_free>;
using CancellableHandle = Handle<GCancellable, g_object_unref>;

std::string keyring_error_text(GError const* error)
{
    // Only the watchdog cancels these calls, so a cancelled call is reported as a timeout.
    if (error && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED)
        return "the desktop keyring did not answer in time";
    return std::string("the desktop keyring failed: ") + (error ? error->message : "unknown error");
}

// Cancels the keyring calls of one fetch when they outlast their time.
class Watchdog {
public:
    Watchdog(GCancellable* cancellable, std::chrono::milliseconds timeout)
        : m_thread([this, cancellable, timeout] {
            std::unique_lock lock(m_mutex);
            // Returns false only when the time has run out with m_finished still unset; a spurious
            // wakeup goes back to waiting.
            if (!m_wakeup.wait_for(lock, timeout, [this] { return m_finished; }))
                g_cancellable_cancel(cancellable);
        })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_wakeup.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wakeup;
    bool m_finished { false };
    // Declared last because members are built in this order: the thread uses the mutex, the
    // condition and the flag as soon as it starts.
    std::thread m_thread;
};

enum class Lookup {
    Found,
    Absent
};

Result<Lookup> lookup(GCancellable* cancellable, Key& key)
{
    GError* raw_error = nullptr;
    PasswordHandle password(secret_password_lookup_sync(key_schema(), cancellable, &raw_error,
        purpose_attribute, purpose_value, nullptr));
    ErrorHandle error(raw_error);
    if (error)
        return fail(keyring_error_text(error.get()));
    // No password and no error means that the keyring answered but holds no such item.
    if (!password)
        return Lookup::Absent;
    auto bytes = base64_decode(password.get());
    if (!bytes || bytes->size() != key.size())
        return fail("the key in the desktop keyring is damaged");
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return Lookup::Found;
}

}

bool session_bus_present()
{
    if (char const* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && address[0] != '\0')
        return true;
    // Without an address in the environment, the usual socket is tried: /run/user/1000 leads to
    // /run/user/1000/bus.
    if (char const* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat info {};
        std::string const bus = std::string(runtime) + "/bus";
        return ::stat(bus.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
    }
    return false;
}

Result<Key> keyring_key(CreateKey create, std::chrono::milliseconds timeout)
{
    CancellableHandle cancellable(g_cancellable_new());
    // Declared after the cancellable so that it is destroyed first, joining its thread while the
    // object still exists. The timeout covers the whole fetch: of 20 seconds, a lookup taking 15
    // leaves 5 for the rest.
    Watchdog watchdog(cancellable.get(), timeout);

    Key key;
    auto found = lookup(cancellable.get(), key);
    if (!found)
        return fail(found.error());
    if (*found == Lookup::Found)
        return key;
    if (create == CreateKey::No)
        return fail("the desktop keyring holds no key for this program");

    auto fresh = random_key();
    if (!fresh)
        return fail(fresh.error());
    // The keyring call takes null-terminated text, which raw key bytes could cut short; 32 bytes
    // become 44 characters.
    std::string const text = base64_encode(std::string_view(reinterpret_cast<char const*>(fresh->data()), fresh->size()));
    GError* raw_error = nullptr;
    gboolean const stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Brokerly sync settings key",
        text.c_str(), cancellable.get(), &raw_error, purpose_attribute, purpose_value, nullptr);
    ErrorHandle error(raw_error);
    if (!stored || error)
        return fail(keyring_error_text(error.get()));
    // Another process may have stored its own key at the same moment; the
    // one the keyring kept is the one to use.
    found = lookup(cancellable.get(), key);
    if (!found)
        return fail(found.error());
    if (*found == Lookup::Absent)
        return fail("the desktop keyring did not keep the key");
    return key;
}

}

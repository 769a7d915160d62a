#pragma once

// The settings store: the one record of the user's settings, kept in
// settings.json in the program's configuration folder. Nothing is cached;
// every user loads the file afresh.

#include "core/result.h"
#include "platform/secret_memory.h"
#include "platform/secret_protection.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

namespace brokerly::settings {

// The upload secret as the store holds it. It may be protected; revealing
// it can consult the desktop keyring, so never reveal on the window thread.
class Secret {
public:
    Secret() = default;
    Secret(Secret const& other);
    Secret& operator=(Secret const& other);
    Secret(Secret&&) noexcept = default;
    Secret& operator=(Secret&&) noexcept = default;
    // A secret typed by the user or issued by pairing, copied into memory
    // kept out of core dumps; the caller wipes where it came from.
    static Secret from_plain(std::string_view plain);
    // The `secret` member as found in settings.json: protected, or a plain
    // secret from an older file.
    static Secret from_stored(std::string stored);

    bool empty() const;
    // The plain secret, for signing only, in memory kept out of core dumps
    // and wiped when released: hold it no longer than needed. Fails with
    // one line when the stored value cannot be unprotected.
    Result<platform::SecretBytes> reveal() const;
    // The text for settings.json: a protected value is kept exactly as it
    // was read; a plain secret is protected, waiting for the user's key as
    // long as `wait` allows (the window thread only ever waits briefly).
    Result<std::string> stored_text(platform::KeyWait wait = platform::KeyWait::Patiently) const;
    // Where the key of the stored form is kept (platform::secret_key_place);
    // "not protected" for a plain secret. Never reveals it.
    std::string key_place() const;

private:
    platform::SecretBytes m_plain;
    std::string m_stored;
};

struct Settings {
    std::string api_url;
    std::string key_id;
    Secret secret;
    std::string saved_variables_path;
    std::string game;
    std::string region;
    bool auto_upload { true };
};

// The members of settings.json, in the file's order. The file, the page's
// view of the settings, the save argument's check and the reading of both
// all walk this one list, so a new setting is added here once.
enum class MemberKind {
    Text,   // a string kept exactly as given
    Secret, // `secret`: stored protected; the page sees only `hasSecret`
    Flag,   // a boolean
};

struct SettingsMember {
    char const* name;
    MemberKind kind;
    std::string Settings::*text { nullptr }; // MemberKind::Text
    bool Settings::*flag { nullptr };        // MemberKind::Flag
};

std::span<SettingsMember const> settings_members();

Result<std::filesystem::path> settings_file_path();

// Loads and normalises the record; defaults when there is no file.
Result<Settings> load_settings();

// Writes the record as it is (no normalisation, no checks).
Result<Done> write_settings(Settings const& settings);
Result<Done> write_settings(Settings const& settings, platform::KeyWait wait);

// The record with blank `apiUrl`, `game` and `region` set to their defaults.
void normalise(Settings& settings);

// The record read from a JSON object by the rules of the file: missing texts
// empty, a missing `autoUpload` false. The object must already have the
// right member types.
Settings settings_from_json(nlohmann::json const& object);

}

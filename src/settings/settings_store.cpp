/*
 * Turns the settings record into JSON text and back, and keeps the secret either in plain form or
 * as protected text. A load finds the path, reads the text, checks its UTF-8, parses it against a
 * shape, converts it to a record and normalises that; the first step to fail ends the load with
 * its error. A write first obtains the secret's protected text, then builds the whole file text
 * and replaces the file under a lock. The shape, the conversion and the file text all walk
 * settings_members(), so they agree on names, kinds and order.
 */
#include "settings/settings_store.h"

#include "core/hex.h"
#include "core/identity.h"
#include "core/strict_json.h"
#include "core/utf8.h"
#include "platform/atomic_write.h"
#include "platform/config_dir.h"
#include "platform/os_error.h"
#include "platform/read_file.h"
#include "platform/secret_protection.h"
#include "settings/settings_texts.h"
#include "settings/white_space.h"

#include <mutex>

namespace brokerly::settings {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// No pages are set aside for an empty secret.
platform::SecretBytes held(std::string_view plain)
{
    return plain.empty() ? platform::SecretBytes() : platform::SecretBytes::copy_of(plain);
}

}

Secret::Secret(Secret const& other)
    : m_plain(held(other.m_plain.view()))
    , m_stored(other.m_stored)
{
}

Secret& Secret::operator=(Secret const& other)
{
    // The copy is finished before the noexcept move puts it in place, so a copy that throws leaves
    // this secret as it was.
    if (this != &other)
        *this = Secret(other);
    return *this;
}

Secret Secret::from_plain(std::string_view plain)
{
    Secret s;
    s.m_plain = held(plain);
    return s;
}

// At most one of the two forms is ever filled: from_plain() sets only m_plain, and this sets
// either m_stored or m_plain. reveal() and stored_text() rely on that when they look at m_stored
// first.
Secret Secret::from_stored(std::string stored)
{
    Secret s;
    // An older file may hold the secret in the clear; it is used as it is
    // and protected at the next write.
    if (platform::is_protected_secret(stored))
        s.m_stored = std::move(stored);
    else
        s.m_plain = held(stored);
    return s;
}

// A protected value counts as present even when it cannot be opened here, so this needs no key.
bool Secret::empty() const { return m_plain.empty() && m_stored.empty(); }

Result<platform::SecretBytes> Secret::reveal() const
{
    // An empty secret takes this branch too and is not reported as an error; a caller that needs a
    // real secret has to ask empty() first.
    if (m_stored.empty())
        return platform::SecretBytes::copy_of(m_plain.view());
    // Starts as the lasting kind of failure, so only an explicit KeyUnreachable leads to the
    // advice to try again.
    auto why = platform::UnprotectFailure::KeyRefused;
    auto plain = platform::unprotect_secret(m_stored, platform::KeyWait::Patiently, &why);
    if (!plain && why == platform::UnprotectFailure::KeyUnreachable)
        return fail(texts::keyring_unreachable(plain.error()));
    if (!plain)
        return fail(texts::unreadable_secret);
    return plain;
}

std::string Secret::key_place() const
{
    return platform::secret_key_place(m_stored);
}

Result<std::string> Secret::stored_text(platform::KeyWait wait) const
{
    // A protected value is written back untouched, even one this account
    // cannot open now: it may become readable again.
    if (!m_stored.empty())
        return m_stored;
    // Nothing to protect, so no key is asked for and the file gets an empty text.
    if (m_plain.empty())
        return std::string();
    auto stored = platform::protect_secret(m_plain.view(), wait);
    if (!stored)
        return fail(texts::protect_failed + stored.error());
    return stored;
}

namespace {

constexpr char const* default_game = "forever";
constexpr char const* default_region = "us";

// Built from the member list on the first call and kept for the life of the process, so the
// returned reference stays valid. The secret is a string here like the texts, since the file holds
// it as one.
json_doc::Shape const& file_shape()
{
    static json_doc::ShapePtr const shape = [] {
        std::vector<json_doc::Member> members;
        for (auto const& member : settings_members())
            members.push_back({ member.name, member.kind == MemberKind::Flag ? json_doc::boolean() : json_doc::string() });
        return json_doc::object(std::move(members));
    }();
    return *shape;
}

// A missing member and one of another type both read as an empty text; no error tells them apart.
std::string text_member(json const& object, char const* name)
{
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Bytes from 0x20 up, other than the quote and the backslash, go out unchanged, so `text` must be
// valid UTF-8: load_settings() refuses a file that is not.
void append_json_string(std::string& out, std::string_view text)
{
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // The cast matters where char is signed: the UTF-8 byte 0xC3 would be -61 there, fall
            // below 0x20 and be escaped as a control character.
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += hex_digit(static_cast<unsigned char>(c) >> 4);
                out += hex_digit(static_cast<unsigned char>(c));
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Reads the whole file. `missing` is set when the file is not there (or its
// attributes cannot be read, which counts the same).
Result<std::string> read_settings_text(fs::path const& path, bool& missing)
{
    std::error_code error;
    missing = !fs::exists(path, error) || error;
    if (missing)
        return std::string();
    return platform::read_whole_file(path);
}

std::string settings_file_text(Settings const& settings, std::string const& stored_secret)
{
    std::string out = "{";
    // The separator goes before each member and gains its comma after the first, so the text runs
    // `{`, newline, `"apiUrl"`, then comma and newline before `"keyId"`, with no comma after the
    // last member.
    char const* separator = "\n";
    for (auto const& member : settings_members()) {
        out += separator;
        separator = ",\n";
        out += "  \"";
        out += member.name;
        out += "\": ";
        switch (member.kind) {
        case MemberKind::Text: append_json_string(out, settings.*member.text); break;
        case MemberKind::Secret: append_json_string(out, stored_secret); break;
        case MemberKind::Flag: out += settings.*member.flag ? "true" : "false"; break;
        }
    }
    out += "\n}";
    return out;
}

// Used only when there is no file. An existing file without `autoUpload` reads as false instead,
// so the two cases must stay apart.
Settings first_start_defaults()
{
    Settings settings;
    settings.api_url = identity::DEFAULT_API_URL;
    settings.game = default_game;
    settings.region = default_region;
    settings.auto_upload = true;
    return settings;
}

}

// A text of white space alone counts as blank: a game of two spaces becomes "forever". A text that
// is not blank keeps any spaces around it, and the key id and the path are left alone even when
// empty.
void normalise(Settings& settings)
{
    if (is_blank(settings.api_url))
        settings.api_url = identity::DEFAULT_API_URL;
    if (is_blank(settings.game))
        settings.game = default_game;
    if (is_blank(settings.region))
        settings.region = default_region;
}

Settings settings_from_json(json const& object)
{
    // find() answers end() on anything but an object, so a non-object reads as {}.
    Settings settings;
    for (auto const& member : settings_members()) {
        switch (member.kind) {
        case MemberKind::Text: settings.*member.text = text_member(object, member.name); break;
        case MemberKind::Secret: settings.secret = Secret::from_stored(text_member(object, member.name)); break;
        case MemberKind::Flag: {
            auto it = object.find(member.name);
            // Assigned in every case, so the `true` a new Settings starts with does not survive a
            // missing member.
            settings.*member.flag = it != object.end() && it->is_boolean() && it->get<bool>();
            break;
        }
        }
    }
    return settings;
}

// Each row must fill the pointer that fits its kind, since the loops dereference it without a null
// check. The Secret row has none because those loops handle `secret` by name. The array is static,
// so the span stays valid after the return.
std::span<SettingsMember const> settings_members()
{
    static SettingsMember const members[] = {
        { "apiUrl", MemberKind::Text, &Settings::api_url },
        { "keyId", MemberKind::Text, &Settings::key_id },
        { "secret", MemberKind::Secret },
        { "savedVariablesPath", MemberKind::Text, &Settings::saved_variables_path },
        { "game", MemberKind::Text, &Settings::game },
        { "region", MemberKind::Text, &Settings::region },
        { "autoUpload", MemberKind::Flag, nullptr, &Settings::auto_upload },
    };
    return members;
}

Result<fs::path> settings_file_path()
{
    auto folder = platform::app_config_dir();
    if (!folder)
        return fail(folder.error());
    return *folder / "settings.json";
}

Result<Settings> load_settings()
{
    auto path = settings_file_path();
    if (!path)
        return fail(path.error());
    bool missing = false;
    auto text = read_settings_text(*path, missing);
    if (!text)
        return fail(text.error());
    // Must come before the parsing: a missing file also yields an empty text, which would
    // otherwise be treated as a document.
    if (missing)
        return first_start_defaults();
    if (!is_valid_utf8(*text))
        return fail(invalid_utf8_text);
    // The shape is given here because settings_from_json() reports nothing: it would quietly turn
    // a wrongly typed member into an empty text or false.
    auto document = json_doc::read(*text, file_shape());
    if (!document)
        return fail(document.error());
    Settings settings = settings_from_json(*document);
    normalise(settings);
    return settings;
}

Result<Done> write_settings(Settings const& settings, platform::KeyWait wait)
{
    auto path = settings_file_path();
    if (!path)
        return fail(path.error());
    // Done before the lock is taken, so waiting for the user's key does not hold up another
    // writer. A failure here returns before the file is touched.
    auto stored_secret = settings.secret.stored_text(wait);
    if (!stored_secret)
        return fail(stored_secret.error());
    // Every write goes through the one temporary file "settings.json.tmp":
    // a save on the window thread and a pairing approval on a worker would
    // otherwise delete or rename each other's half-written file.
    static std::mutex one_writer;
    std::lock_guard lock(one_writer);
    return atomic_write(*path, "json.tmp", settings_file_text(settings, *stored_secret));
}

// Waits patiently for the key, so a caller on the window thread should pass its own shorter wait
// to the other overload.
Result<Done> write_settings(Settings const& settings)
{
    return write_settings(settings, platform::KeyWait::Patiently);
}

}

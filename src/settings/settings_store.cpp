#include "settings/settings_store.h"

namespace brokerly::settings {

Secret Secret::from_plain(std::string plain) { Secret s; s.m_plain = std::move(plain); return s; }
Secret Secret::from_stored(std::string stored) { Secret s; s.m_plain = std::move(stored); return s; }
bool Secret::empty() const { return m_plain.empty() && m_stored.empty(); }
Result<std::string> Secret::reveal() const { return m_plain; }
Result<std::string> Secret::stored_text() const { return m_plain; }

Result<std::filesystem::path> settings_file_path() { return fail("not available yet"); }
Result<Settings> load_settings() { return fail("not available yet"); }
Result<Done> write_settings(Settings const&) { return fail("not available yet"); }

}

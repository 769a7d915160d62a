#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>

namespace brokerly::test {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// Names and values are UTF-8, as everywhere in the program; the narrow
// functions would read them in the ANSI code page instead.
std::wstring wide(std::string const& text)
{
    auto const path = fs::path(std::u8string(text.begin(), text.end()));
    return path.native();
}
#endif

std::optional<std::string> get_env(std::string const& name)
{
#ifdef _WIN32
    wchar_t const* value = ::_wgetenv(wide(name).c_str());
    if (!value)
        return std::nullopt;
    auto const text = fs::path(value).u8string();
    return std::string(text.begin(), text.end());
#else
    char const* value = std::getenv(name.c_str());
    if (!value)
        return std::nullopt;
    return std::string(value);
#endif
}

void set_env(std::string const& name, std::string const& value)
{
#ifdef _WIN32
    // The C runtime's copy and the process's own both change, so Windows
    // functions that expand variables see the value too.
    ::_wputenv_s(wide(name).c_str(), wide(value).c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

void unset_env(std::string const& name)
{
#ifdef _WIN32
    ::_wputenv_s(wide(name).c_str(), L"");
#else
    ::unsetenv(name.c_str());
#endif
}

}

TempDir::TempDir()
{
    // A random name created exclusively: create_directory fails on a name
    // that is taken, so two tests never share a folder.
    static thread_local std::mt19937_64 random { std::random_device {}() };
    fs::path const base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "brokerly-test-%012llx", static_cast<unsigned long long>(random() & 0xffffffffffffULL));
        std::error_code error;
        if (fs::create_directory(base / name, error)) {
            m_path = base / name;
            return;
        }
    }
    throw std::runtime_error("could not make a temporary folder in " + base.string());
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = fs::recursive_directory_iterator(m_path, ignored); it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(m_path, ignored);
}

ScopedEnv::ScopedEnv(char const* name, std::string const& value)
    : m_name(name)
{
    auto old = get_env(m_name);
    m_had_old = old.has_value();
    if (old)
        m_old = *old;
    set_env(m_name, value);
}

ScopedEnv::~ScopedEnv()
{
    if (m_had_old)
        set_env(m_name, m_old);
    else
        unset_env(m_name);
}

#ifdef _WIN32
// The test Wine prefix reads RoamingAppData from BROKERLY_TEST_APPDATA
// (tests/windows/under_wine.sh.in).
TempHome::TempHome()
    : m_appdata("BROKERLY_TEST_APPDATA", (m_dir.path() / "AppData" / "Roaming").string())
{
}

fs::path TempHome::config_dir() const
{
    return m_dir.path() / "AppData" / "Roaming" / "com.brokerly.sync";
}
#else
TempHome::TempHome()
    : m_home("HOME", m_dir.path().string())
    , m_xdg("XDG_CONFIG_HOME", (m_dir.path() / ".config").string())
    , m_xdg_data("XDG_DATA_HOME", (m_dir.path() / ".local" / "share").string())
{
}

fs::path TempHome::config_dir() const
{
    return m_dir.path() / ".config" / "com.brokerly.sync";
}
#endif

std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(fs::path const& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}

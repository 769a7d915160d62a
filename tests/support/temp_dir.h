#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace brokerly::test {

// A fresh folder under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;

    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(char const* name, std::string const& value);
    ~ScopedEnv();
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

private:
    std::string m_name;
    std::string m_old;
    bool m_had_old;
};

// A temporary home, so nothing a test saves lands in the real one: on Linux
// HOME, XDG_CONFIG_HOME and XDG_DATA_HOME point into a fresh folder; on
// Windows the RoamingAppData folder does.
class TempHome {
public:
    TempHome();
    std::filesystem::path const& path() const { return m_dir.path(); }
    // Where the program keeps its settings under this home.
    std::filesystem::path config_dir() const;

private:
    TempDir m_dir;
#ifdef _WIN32
    ScopedEnv m_appdata;
#else
    ScopedEnv m_home;
    ScopedEnv m_xdg;
    ScopedEnv m_xdg_data;
#endif
};

std::string read_file(std::filesystem::path const& path);
void write_file(std::filesystem::path const& path, std::string_view bytes);

}

// Asserts a Result failed with exactly this text.
#define EXPECT_ERROR(expr, text)                                      \
    do {                                                              \
        auto const& brk_result_ = (expr);                             \
        ASSERT_FALSE(brk_result_.has_value()) << "expected an error"; \
        EXPECT_EQ(brk_result_.error(), (text));                       \
    } while (0)

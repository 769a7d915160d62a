#include "platform/autostart.h"

#include "core/identity.h"
#include "core/utf8.h"
#include "platform/atomic_write.h"
#include "platform/config_dir.h"
#include "platform/os_error.h"

#include <algorithm>

namespace brokerly::platform {

namespace fs = std::filesystem;

namespace {

Result<fs::path> autostart_dir()
{
    auto root = user_config_root();
    if (!root)
        return fail(root.error());
    return *root / "autostart";
}

Result<fs::path> entry_path()
{
    auto folder = autostart_dir();
    if (!folder)
        return fail(folder.error());
    return *folder / (std::string(identity::app_id) + ".desktop");
}

// The program that is running now. The kernel marks a file replaced while
// it runs (a package upgrade) with " (deleted)"; the path is still the one
// to start next time.
Result<fs::path> running_program()
{
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return fail(os_error_text(error));
    constexpr std::string_view deleted = " (deleted)";
    std::string text = path.string();
    if (text.ends_with(deleted))
        text.erase(text.size() - deleted.size());
    return fs::path(text);
}

// One argument of an Exec line, quoted by the desktop entry rules: inside
// double quotes, backslash escapes the quote, the backtick, the dollar sign
// and itself. The value as a whole is then a desktop entry string, where a
// backslash is written twice.
std::string quoted_exec_argument(std::string_view argument)
{
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

}

Result<std::string> autostart_entry_text(fs::path const& program)
{
    std::string const path = program.string();
    if (path.empty() || path.front() != '/')
        return fail("the program's own path is not known");
    // A desktop entry is UTF-8 text of single lines. A "%" would have to be
    // doubled, and the desktop looks for the program by the doubled name
    // before it undoes that, so it finds none and never starts it.
    bool const writable = is_valid_utf8(path) && std::none_of(path.begin(), path.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '%';
    });
    if (!writable)
        return fail("the program's path cannot be written in an autostart entry");
    return std::string("[Desktop Entry]\n")
        + "Type=Application\n"
        + "Name=" + identity::window_title + "\n"
        + "Comment=Keeps uploading Brokerly scans in the background\n"
        + "Exec=" + quoted_exec_argument(path) + " " + start_hidden_option + "\n"
        + "Icon=" + identity::app_id + "\n"
        + "Terminal=false\n"
        + "X-GNOME-Autostart-enabled=true\n";
}

Result<bool> autostart_enabled()
{
    auto path = entry_path();
    if (!path)
        return fail(path.error());
    std::error_code error;
    bool const present = fs::exists(*path, error);
    if (error)
        return fail(os_error_text(error));
    return present;
}

Result<bool> set_autostart(bool enabled)
{
    auto path = entry_path();
    if (!path)
        return fail(path.error());
    std::error_code error;
    if (!enabled) {
        fs::remove(*path, error);
        if (error)
            return fail(os_error_text(error));
        return false;
    }
    auto program = running_program();
    if (!program)
        return fail(program.error());
    auto text = autostart_entry_text(*program);
    if (!text)
        return fail(text.error());
    fs::create_directories(path->parent_path(), error);
    if (error)
        return fail(os_error_text(error));
    if (auto written = atomic_write(*path, "desktop.tmp", *text); !written)
        return fail(written.error());
    return true;
}

}

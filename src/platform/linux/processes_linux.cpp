#include "platform/processes.h"

#include "core/ascii.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace brokerly::platform {

namespace fs = std::filesystem;

namespace {

// More than any path a command line starts with, and little to read.
constexpr std::size_t longest_read = 64 * 1024;

std::optional<std::string> read_small_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes;
    bytes.resize(longest_read);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::optional<std::string> first_argument(fs::path const& process)
{
    auto cmdline = read_small_file(process / "cmdline");
    if (!cmdline || cmdline->empty())
        return std::nullopt;
    return cmdline->substr(0, cmdline->find('\0'));
}

std::optional<std::string> environment_value(fs::path const& process, std::string_view name)
{
    auto environ = read_small_file(process / "environ");
    if (!environ)
        return std::nullopt;
    std::string const prefix = std::string(name) + "=";
    std::size_t start = 0;
    while (start < environ->size()) {
        auto end = environ->find('\0', start);
        if (end == std::string::npos)
            end = environ->size();
        std::string_view const entry(environ->data() + start, end - start);
        if (entry.starts_with(prefix))
            return std::string(entry.substr(prefix.size()));
        start = end + 1;
    }
    return std::nullopt;
}

bool is_windows_path(std::string_view path)
{
    return path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':'
        && (path[2] == '\\' || path[2] == '/');
}

std::string_view file_name_of(std::string_view path)
{
    auto const slash = path.find_last_of("\\/");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The components of a path, whichever separator it uses, without empty and
// "." ones.
std::vector<std::string> components(std::string_view path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = path.size();
        auto const part = path.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

bool same_components(std::vector<std::string> const& a, std::vector<std::string> const& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](auto const& x, auto const& y) { return equals_ignoring_ascii_case(x, y); });
}

// The path with its links resolved as far as it exists, so that a prefix's
// drive link and a folder reached through a link compare as one place.
fs::path resolved(fs::path const& path)
{
    std::error_code error;
    auto canonical = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : canonical;
}

std::optional<fs::path> wine_prefix_of(fs::path const& process)
{
    if (auto prefix = environment_value(process, "WINEPREFIX"); prefix && !prefix->empty())
        return fs::path(*prefix);
    if (auto home = environment_value(process, "HOME"); home && !home->empty())
        return fs::path(*home) / ".wine";
    return std::nullopt;
}

// The Unix path of a Windows one through the prefix's drive links
// ("dosdevices/c:" and the like).
fs::path through_drive_links(fs::path const& prefix, std::string_view windows_path)
{
    std::string drive { ascii_lower(windows_path[0]), ':' };
    fs::path path = prefix / "dosdevices" / drive;
    for (auto const& part : components(windows_path.substr(2)))
        path /= part;
    return path;
}

std::vector<std::string> last_components(std::vector<std::string> parts, std::size_t count)
{
    if (parts.size() > count)
        parts.erase(parts.begin(), parts.end() - static_cast<std::ptrdiff_t>(count));
    return parts;
}

bool runs_from(fs::path const& process, std::string const& program, fs::path const& folder)
{
    auto const wanted = components(resolved(folder).string());
    if (is_windows_path(program)) {
        auto const program_folder = program.substr(0, program.find_last_of("\\/"));
        if (auto prefix = wine_prefix_of(process))
            return same_components(components(resolved(through_drive_links(*prefix, program_folder)).string()), wanted);
        return same_components(last_components(components(program_folder), 2), last_components(wanted, 2));
    }
    fs::path path(program);
    if (path.is_relative()) {
        std::error_code error;
        auto const cwd = fs::read_symlink(process / "cwd", error);
        if (error)
            return false;
        path = cwd / path;
    }
    return same_components(components(resolved(path.parent_path()).string()), wanted);
}

bool all_digits(std::string const& name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}

bool runs_program_from(fs::path const& folder, std::span<std::string_view const> names)
{
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        if (!all_digits(it->path().filename().string()))
            continue;
        auto const program = first_argument(it->path());
        if (!program)
            continue;
        auto const name = file_name_of(*program);
        bool const named = std::any_of(names.begin(), names.end(), [&](std::string_view wanted) { return equals_ignoring_ascii_case(name, wanted); });
        if (named && runs_from(it->path(), *program, folder))
            return true;
    }
    return false;
}

}

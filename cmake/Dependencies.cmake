# Every library the core needs, from the system's packages. Each of the
# program's own libraries links only those it uses (see docs/architecture.md).
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
find_path(TL_EXPECTED_INCLUDE_DIR tl/expected.hpp REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

# tl::expected is header-only and brings no CMake package of its own.
add_library(brk_expected INTERFACE)
add_library(brk::expected ALIAS brk_expected)
target_include_directories(brk_expected INTERFACE "${TL_EXPECTED_INCLUDE_DIR}")

# The window: GTK 3 and WebKitGTK, used only by src/shell/gtk.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
# The status tray (StatusNotifierItem), used by src/shell/gtk only.
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)

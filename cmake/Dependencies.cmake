# Every library the core needs, from the system's packages.
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
find_path(TL_EXPECTED_INCLUDE_DIR tl/expected.hpp REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

add_library(brk_deps INTERFACE)
add_library(brk::deps ALIAS brk_deps)
target_include_directories(brk_deps INTERFACE "${TL_EXPECTED_INCLUDE_DIR}")
target_link_libraries(brk_deps INTERFACE
  nlohmann_json::nlohmann_json CURL::libcurl OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB
  PkgConfig::LIBSECRET Threads::Threads)

# The window: GTK 3 and WebKitGTK, used only by src/shell/gtk.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
# The status tray (StatusNotifierItem), used by src/shell/gtk only.
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)

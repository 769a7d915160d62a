# Every library the core needs, from the system's packages. Each of the
# program's own libraries links only those it uses (see docs/architecture.md).
# A Windows cross-build takes zlib from mingw-w64, the header-only libraries
# from the build machine, and the rest from Windows itself.
if(WIN32)
  # mingw-w64 has zlib both as an archive and as zlib1.dll; a program that
  # imported the DLL would not start on a Windows where only it was
  # installed.
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

if(WIN32)
  # The header-only libraries live among the build machine's headers, which
  # a cross-build must never search as a whole: each is reached through a
  # folder of its own.
  set(brk_header_only "${PROJECT_BINARY_DIR}/header-only")
  file(MAKE_DIRECTORY "${brk_header_only}")
  foreach(library IN ITEMS nlohmann tl)
    if(NOT EXISTS "/usr/include/${library}")
      message(FATAL_ERROR "/usr/include/${library} is missing: install nlohmann-json3-dev and libexpected-dev")
    endif()
    file(CREATE_LINK "/usr/include/${library}" "${brk_header_only}/${library}" SYMBOLIC)
  endforeach()
  add_library(brk_nlohmann_json INTERFACE)
  add_library(nlohmann_json::nlohmann_json ALIAS brk_nlohmann_json)
  target_include_directories(brk_nlohmann_json SYSTEM INTERFACE "${brk_header_only}")
  set(TL_EXPECTED_INCLUDE_DIR "${brk_header_only}")
else()
  find_package(PkgConfig REQUIRED)
  find_package(nlohmann_json 3.11 REQUIRED)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_path(TL_EXPECTED_INCLUDE_DIR tl/expected.hpp REQUIRED)
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  # The system's proxy settings for the HTTPS transport.
  pkg_check_modules(LIBPROXY REQUIRED IMPORTED_TARGET libproxy-1.0)

  # The window: GTK 3 and WebKitGTK, used only by src/shell/gtk.
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  # The status tray (StatusNotifierItem), used by src/shell/gtk only.
  pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
endif()

# tl::expected is header-only and brings no CMake package of its own.
add_library(brk_expected INTERFACE)
add_library(brk::expected ALIAS brk_expected)
target_include_directories(brk_expected SYSTEM INTERFACE "${TL_EXPECTED_INCLUDE_DIR}")

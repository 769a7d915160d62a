# Test programs of a Windows cross-build run under Wine (Debian's wine64),
# through a wrapper that keeps a prefix in the build folder.
find_program(WINE64_EXECUTABLE NAMES wine64 wine PATHS /usr/lib/wine REQUIRED NO_CMAKE_FIND_ROOT_PATH)
find_program(WINESERVER_EXECUTABLE NAMES wineserver wineserver64 PATHS /usr/lib/wine REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(BRK_WINE_PREFIX "${PROJECT_BINARY_DIR}/wine-prefix")
configure_file("${PROJECT_SOURCE_DIR}/tests/windows/under_wine.sh.in" "${PROJECT_BINARY_DIR}/under-wine" @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_BINARY_DIR}/under-wine")

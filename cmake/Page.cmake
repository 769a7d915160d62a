# Builds the page (ui/ -> dist/) and the bridge's script (ui/src/shim/ ->
# dist/shim/bridge.js) with Vite and compiles them into the program as
# brokerly::page::page_files() and brokerly::page::bridge_script_files().
find_program(NPM_EXECUTABLE npm REQUIRED)
file(GLOB_RECURSE BROKERLY_PAGE_SOURCES CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/ui/src/*.ts" "${PROJECT_SOURCE_DIR}/ui/*.html" "${PROJECT_SOURCE_DIR}/ui/*.css")
list(FILTER BROKERLY_PAGE_SOURCES EXCLUDE REGEX "\\.test\\.ts$")
set(BROKERLY_PAGE_FILES index.html assets/index.js assets/index.css)
set(page_outputs)
foreach(rel IN LISTS BROKERLY_PAGE_FILES)
  list(APPEND page_outputs "${PROJECT_SOURCE_DIR}/dist/${rel}")
endforeach()
list(APPEND page_outputs "${PROJECT_SOURCE_DIR}/dist/shim/bridge.js")
add_custom_command(
  OUTPUT ${page_outputs}
  COMMAND "${NPM_EXECUTABLE}" run --silent build
  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
  DEPENDS ${BROKERLY_PAGE_SOURCES} "${PROJECT_SOURCE_DIR}/ui/vite.config.ts" "${PROJECT_SOURCE_DIR}/ui/vite.shim.config.ts"
    "${PROJECT_SOURCE_DIR}/package.json"
  COMMENT "Building the page"
  VERBATIM)
brk_embed_files(
  OUTPUT "${PROJECT_BINARY_DIR}/generated/page_files.cpp"
  FUNCTION brokerly::page::page_files
  BASE "${PROJECT_SOURCE_DIR}/dist"
  FILES ${BROKERLY_PAGE_FILES})
brk_embed_files(
  OUTPUT "${PROJECT_BINARY_DIR}/generated/bridge_script_files.cpp"
  FUNCTION brokerly::page::bridge_script_files
  BASE "${PROJECT_SOURCE_DIR}/dist/shim"
  FILES bridge.js)
add_library(brokerly_page STATIC "${PROJECT_BINARY_DIR}/generated/page_files.cpp" "${PROJECT_BINARY_DIR}/generated/bridge_script_files.cpp")
target_include_directories(brokerly_page PUBLIC "${PROJECT_SOURCE_DIR}/src")

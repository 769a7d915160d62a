# brk_embed_files(OUTPUT <cpp> FUNCTION <qualified name> BASE <dir> FILES <relative paths...>)
# Generates a C++ source that defines `std::span<brokerly::EmbeddedFile const> <name>()`
# holding the files' bytes. Regenerated whenever one of the files changes.
function(brk_embed_files)
  cmake_parse_arguments(ARG "" "OUTPUT;FUNCTION;BASE" "FILES;DEPENDS" ${ARGN})
  set(inputs)
  foreach(rel IN LISTS ARG_FILES)
    list(APPEND inputs "${ARG_BASE}/${rel}")
  endforeach()
  string(REPLACE ";" "|" files_arg "${ARG_FILES}")
  add_custom_command(
    OUTPUT "${ARG_OUTPUT}"
    COMMAND "${CMAKE_COMMAND}"
      "-DOUTPUT=${ARG_OUTPUT}" "-DFUNCTION=${ARG_FUNCTION}" "-DBASE=${ARG_BASE}" "-DFILES=${files_arg}"
      -P "${PROJECT_SOURCE_DIR}/cmake/embed_files_script.cmake"
    DEPENDS ${inputs} ${ARG_DEPENDS} "${PROJECT_SOURCE_DIR}/cmake/embed_files_script.cmake"
    COMMENT "Embedding ${ARG_FUNCTION}"
    VERBATIM)
endfunction()

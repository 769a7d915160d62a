# The Windows installer, brokerly-sync-setup.exe in the build folder: NSIS
# (Debian's nsis) packs the window program and the WebView2 loader that sits
# beside it, with the script data/windows/installer.nsi. The program goes in
# stripped of its debugging sections, as an install does.
if(NOT (TARGET brokerly-sync AND BROKERLY_WEBVIEW2_LOADER))
  message(STATUS "The installer needs the window program and BROKERLY_WEBVIEW2_LOADER; skipped")
  return()
endif()

find_program(MAKENSIS_EXECUTABLE makensis REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(BRK_INSTALLER_SCRIPT "${PROJECT_SOURCE_DIR}/data/windows/installer.nsi")
set(BRK_INSTALLER "${PROJECT_BINARY_DIR}/brokerly-sync-setup.exe")
set(staged_program "${PROJECT_BINARY_DIR}/installer/brokerly-sync.exe")

add_custom_command(OUTPUT "${BRK_INSTALLER}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/installer"
  COMMAND "${CMAKE_STRIP}" --strip-debug -o "${staged_program}" "$<TARGET_FILE:brokerly-sync>"
  COMMAND "${MAKENSIS_EXECUTABLE}" -V2 -WX -INPUTCHARSET UTF8
    "-DVERSION=${PROJECT_VERSION}"
    "-DPROGRAM=${staged_program}"
    "-DLOADER=${BROKERLY_WEBVIEW2_LOADER}"
    "-DOUTFILE=${BRK_INSTALLER}"
    "${BRK_INSTALLER_SCRIPT}"
  DEPENDS brokerly-sync "${BROKERLY_WEBVIEW2_LOADER}" "${BRK_INSTALLER_SCRIPT}"
  COMMENT "Making the installer brokerly-sync-setup.exe"
  VERBATIM)
add_custom_target(brokerly-sync-setup ALL DEPENDS "${BRK_INSTALLER}")

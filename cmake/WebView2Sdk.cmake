# The WebView2 SDK for the Windows window: the NuGet package
# Microsoft.Web.WebView2, restored with `dotnet restore` of the small project
# in cmake/webview2-sdk/ into the build folder at configure time (the
# package is never part of the tree). BROKERLY_WEBVIEW2_SDK may name an
# unpacked copy of the same package instead, for a machine without dotnet.
#
# Gives:
#   brk_webview2_sdk          an interface target with WebView2.h on its path
#   BROKERLY_WEBVIEW2_LOADER  the x64 WebView2Loader.dll, which ships beside
#                             the program (the window loads it at start-up)
set(BROKERLY_WEBVIEW2_SDK "" CACHE PATH "An unpacked Microsoft.Web.WebView2 package; restored into the build folder when empty")

set(brk_webview2_project "${PROJECT_SOURCE_DIR}/cmake/webview2-sdk/WebView2Sdk.csproj")
file(STRINGS "${brk_webview2_project}" brk_webview2_reference REGEX "Microsoft\\.Web\\.WebView2\" Version=")
string(REGEX MATCH "Version=\"\\[([0-9.]+)\\]\"" brk_webview2_reference "${brk_webview2_reference}")
set(BROKERLY_WEBVIEW2_VERSION "${CMAKE_MATCH_1}")
if(NOT BROKERLY_WEBVIEW2_VERSION)
  message(FATAL_ERROR "${brk_webview2_project} names no exact version of Microsoft.Web.WebView2")
endif()

if(BROKERLY_WEBVIEW2_SDK)
  set(brk_webview2_package "${BROKERLY_WEBVIEW2_SDK}")
else()
  set(brk_webview2_restore "${PROJECT_BINARY_DIR}/webview2-sdk")
  set(brk_webview2_package "${brk_webview2_restore}/packages/microsoft.web.webview2/${BROKERLY_WEBVIEW2_VERSION}")
  if(NOT EXISTS "${brk_webview2_package}/build/native/include/WebView2.h"
     OR NOT EXISTS "${brk_webview2_package}/build/native/x64/WebView2Loader.dll")
    find_program(DOTNET_EXECUTABLE dotnet NO_CMAKE_FIND_ROOT_PATH)
    if(NOT DOTNET_EXECUTABLE)
      message(FATAL_ERROR "The Windows window needs the WebView2 SDK, restored with dotnet (the .NET SDK), which is not on PATH; "
                          "or name an unpacked Microsoft.Web.WebView2 ${BROKERLY_WEBVIEW2_VERSION} with -DBROKERLY_WEBVIEW2_SDK=<folder>")
    endif()
    # The project is restored from a copy in the build folder, so that
    # restore's own files (obj/) never land in the tree.
    file(COPY "${brk_webview2_project}" "${PROJECT_SOURCE_DIR}/cmake/webview2-sdk/packages.lock.json"
         DESTINATION "${brk_webview2_restore}")
    message(STATUS "Restoring Microsoft.Web.WebView2 ${BROKERLY_WEBVIEW2_VERSION}")
    execute_process(
      COMMAND "${CMAKE_COMMAND}" -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
              "${DOTNET_EXECUTABLE}" restore "${brk_webview2_restore}/WebView2Sdk.csproj"
              --locked-mode --packages "${brk_webview2_restore}/packages"
      RESULT_VARIABLE brk_webview2_status
      OUTPUT_VARIABLE brk_webview2_output
      ERROR_VARIABLE brk_webview2_output)
    if(NOT brk_webview2_status EQUAL 0)
      message(FATAL_ERROR "dotnet restore of the WebView2 SDK failed (${brk_webview2_status}):\n${brk_webview2_output}")
    endif()
  endif()
endif()

set(brk_webview2_include "${brk_webview2_package}/build/native/include")
set(BROKERLY_WEBVIEW2_LOADER "${brk_webview2_package}/build/native/x64/WebView2Loader.dll")
foreach(required IN ITEMS "${brk_webview2_include}/WebView2.h" "${BROKERLY_WEBVIEW2_LOADER}")
  if(NOT EXISTS "${required}")
    message(FATAL_ERROR "The WebView2 SDK has no ${required}")
  endif()
endforeach()

# WebView2.h includes "EventToken.h", which mingw-w64 spells eventtoken.h; on
# a case-sensitive file system the include needs a name that forwards to it.
set(brk_webview2_compat "${PROJECT_BINARY_DIR}/webview2-compat")
file(MAKE_DIRECTORY "${brk_webview2_compat}")
file(CONFIGURE OUTPUT "${brk_webview2_compat}/EventToken.h" CONTENT "#include <eventtoken.h>\n")

# The oldest runtime the program accepts is the one of the SDK it was built
# with, as the SDK's own options object would ask for.
file(STRINGS "${brk_webview2_include}/WebView2EnvironmentOptions.h" brk_webview2_target
     REGEX "#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION ")
string(REGEX MATCH "L\"([0-9.]+)\"" brk_webview2_target "${brk_webview2_target}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "The WebView2 SDK names no target runtime version")
endif()

add_library(brk_webview2_sdk INTERFACE)
target_compile_definitions(brk_webview2_sdk INTERFACE "BROKERLY_WEBVIEW2_TARGET_VERSION=L\"${CMAKE_MATCH_1}\"")
target_include_directories(brk_webview2_sdk SYSTEM INTERFACE "${brk_webview2_include}" "${brk_webview2_compat}")
# The header's own pragmas are for another compiler.
target_compile_options(brk_webview2_sdk INTERFACE -Wno-unknown-pragmas)

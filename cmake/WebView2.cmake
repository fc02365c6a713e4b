# The WebView2 SDK for the Windows build: its headers and WebView2Loader.dll,
# restored from NuGet by tools/webview2/restore (tools/setup/install runs it)
# into the NuGet package folder. Defines tallyden::webview2_sdk and
# TALLYDEN_WEBVIEW2_LOADER_DLL (the loader to ship beside tallyden.exe), or
# leaves both out, and the Windows web view with them, when the package is
# not there.
file(STRINGS "${PROJECT_SOURCE_DIR}/tools/webview2/webview2-sdk.csproj" _wv2_line
     REGEX "Microsoft\\.Web\\.WebView2\"")
string(REGEX MATCH "Version=\"([^\"]+)\"" _wv2_match "${_wv2_line}")
set(TALLYDEN_WEBVIEW2_VERSION "${CMAKE_MATCH_1}")
if(DEFINED ENV{NUGET_PACKAGES})
  set(_wv2_packages "$ENV{NUGET_PACKAGES}")
else()
  set(_wv2_packages "$ENV{HOME}/.nuget/packages")
endif()
set(TALLYDEN_WEBVIEW2_SDK "${_wv2_packages}/microsoft.web.webview2/${TALLYDEN_WEBVIEW2_VERSION}"
    CACHE PATH "The restored Microsoft.Web.WebView2 package")
set(_wv2_include "${TALLYDEN_WEBVIEW2_SDK}/build/native/include")
set(_wv2_dll "${TALLYDEN_WEBVIEW2_SDK}/runtimes/win-x64/native/WebView2Loader.dll")
if(EXISTS "${_wv2_include}/WebView2.h" AND EXISTS "${_wv2_dll}")
  add_library(tallyden_webview2_sdk INTERFACE)
  # System headers: the SDK's MSVC pragmas are not ours to warn about. The
  # compat folder maps its <EventToken.h> to mingw-w64's <eventtoken.h>.
  target_include_directories(tallyden_webview2_sdk SYSTEM INTERFACE
    "${_wv2_include}" "${PROJECT_SOURCE_DIR}/src/platform/win32/compat")
  add_library(tallyden::webview2_sdk ALIAS tallyden_webview2_sdk)
  set(TALLYDEN_WEBVIEW2_HEADER "${_wv2_include}/WebView2.h")
  set(TALLYDEN_WEBVIEW2_LOADER_DLL "${_wv2_dll}" CACHE FILEPATH
      "WebView2Loader.dll to ship beside tallyden.exe (empty: no web view)" FORCE)
  message(STATUS "Windows web view: WebView2 SDK ${TALLYDEN_WEBVIEW2_VERSION}")
else()
  set(TALLYDEN_WEBVIEW2_LOADER_DLL "" CACHE FILEPATH
      "WebView2Loader.dll to ship beside tallyden.exe (empty: no web view)" FORCE)
  message(STATUS "Windows web view: left out (WebView2 SDK ${TALLYDEN_WEBVIEW2_VERSION} not "
                 "restored; run tools/webview2/restore)")
endif()

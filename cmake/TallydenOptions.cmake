# Compiler settings shared by every target of the project: link to
# tallyden::options to get them.
add_library(tallyden_options INTERFACE)
add_library(tallyden::options ALIAS tallyden_options)
target_compile_features(tallyden_options INTERFACE cxx_std_20)
target_compile_options(tallyden_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wimplicit-fallthrough -Werror
  # C++ only: the C code generated from protocol files gets the rest.
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
  $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>
  $<$<COMPILE_LANGUAGE:CXX>:-Woverloaded-virtual>)
# GCC 12 reports -Wrestrict falsely for std::string concatenation at -O3
# (upstream bug 105329); it stays on for other compilers and versions.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(tallyden_options INTERFACE -Wno-restrict)
endif()
target_include_directories(tallyden_options INTERFACE "${PROJECT_SOURCE_DIR}/src")
if(WIN32)
  # Wide-character Win32 calls everywhere; windows.h without its min/max macros.
  target_compile_definitions(tallyden_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                             _WIN32_WINNT=0x0A00 WINVER=0x0A00)
endif()
# cpp-httplib listens with a backlog of 5 by default: a burst of connections
# (the local service under the app, the transport tests) then loses SYNs and
# waits for the client's 1 s, 3 s, 7 s ... retries.
target_compile_definitions(tallyden_options INTERFACE CPPHTTPLIB_LISTEN_BACKLOG=128)

option(TALLYDEN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TALLYDEN_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(tallyden_options INTERFACE ${_san})
  target_link_options(tallyden_options INTERFACE ${_san})
endif()

# The fuzz build (preset `fuzz`, clang only): every library gets libFuzzer's
# coverage hooks and the sanitizers; the fuzz targets add libFuzzer's main
# (tools/fuzz). -O1 keeps the runs fast while the stacks stay readable.
option(TALLYDEN_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(TALLYDEN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TALLYDEN_FUZZ needs clang (configure with the `fuzz` preset)")
  endif()
  set(_fuzz_san -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                -fno-omit-frame-pointer -O1 -g)
  target_compile_options(tallyden_options INTERFACE ${_fuzz_san})
  target_link_options(tallyden_options INTERFACE -fsanitize=address,undefined)
endif()

# Constants of the build (baked into build_config.h). Release builds set them
# with -D; the defaults point at the local service of tools/localservice.
set(TALLYDEN_SERVICE_URL "http://127.0.0.1:54321" CACHE STRING "Base URL of the hosted service")
set(TALLYDEN_PUBLISHABLE_KEY "" CACHE STRING "Publishable (anon) key of the hosted service; empty: read from the local service's folder at run time")
set(TALLYDEN_WEB_APP_URL "https://app.tallyden.com" CACHE STRING "Address of the web app")
set(TALLYDEN_UPDATE_PUBLIC_KEY "" CACHE STRING "minisign public key (Base64 text) that update signatures must verify against")
set(TALLYDEN_TEST_HOOKS OFF CACHE BOOL "Compile test-only hooks (never in a release)")
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_config.h.in" "${PROJECT_BINARY_DIR}/generated/build_config.h" @ONLY)
target_include_directories(tallyden_options INTERFACE "${PROJECT_BINARY_DIR}/generated")

# GModule's pkg-config flags (pulled in by GTK, WebKitGTK and libsoup) make
# the linker export every symbol of the executable, for GtkBuilder's handler
# lookup, which this program does not use: some 1,500 symbols and 200 KB of
# tables, mapped and searched at every start. Drops them from imported targets.
function(tallyden_no_export_dynamic)
  foreach(imported IN LISTS ARGN)
    get_target_property(link_options ${imported} INTERFACE_LINK_OPTIONS)
    if(link_options)
      list(REMOVE_ITEM link_options "-Wl,--export-dynamic")
      set_target_properties(${imported} PROPERTIES INTERFACE_LINK_OPTIONS "${link_options}")
    endif()
  endforeach()
endfunction()

# Self-update and launch at login: the updater, minisign verification, the
# login item and the two procedures that drive them.
find_package(PkgConfig REQUIRED)

# minisign verification, on both platforms. libgcrypt is opened on first use on
# Linux (only its headers at build time; runtime/shared_library.h) and linked
# statically from mingw-w64's packages on Windows.
add_library(tallyden_minisign ${CMAKE_CURRENT_LIST_DIR}/minisign.cpp)
target_link_libraries(tallyden_minisign PUBLIC tallyden::options PRIVATE tallyden::runtime)
if(WIN32)
  # libgpg-error needs Winsock.
  target_sources(tallyden_minisign PRIVATE ${CMAKE_CURRENT_LIST_DIR}/gcrypt_api_windows.cpp)
  target_link_libraries(tallyden_minisign PRIVATE gcrypt gpg-error ws2_32)
else()
  pkg_check_modules(GCRYPT REQUIRED libgcrypt>=1.8)
  target_sources(tallyden_minisign PRIVATE ${CMAKE_CURRENT_LIST_DIR}/gcrypt_api_linux.cpp)
  target_include_directories(tallyden_minisign SYSTEM PRIVATE ${GCRYPT_INCLUDE_DIRS})
endif()
add_library(tallyden::minisign ALIAS tallyden_minisign)

# Signatures made once and kept in the test: runs where no minisign program does.
tallyden_add_test(minisign_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/minisign_vectors_test.cpp
  LIBS tallyden::minisign)

add_library(tallyden_update
  ${CMAKE_CURRENT_LIST_DIR}/semver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater_manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater_windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login_item_windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/launch_at_login_sync.cpp)
if(WIN32)
  target_sources(tallyden_update PRIVATE ${CMAKE_CURRENT_LIST_DIR}/update_config_windows.cpp)
else()
  target_sources(tallyden_update PRIVATE ${CMAKE_CURRENT_LIST_DIR}/update_config_linux.cpp)
endif()
target_link_libraries(tallyden_update
  PUBLIC tallyden::options tallyden::runtime tallyden::config tallyden::tracker
         tallyden::minisign nlohmann_json::nlohmann_json)
add_library(tallyden::update ALIAS tallyden_update)

# On Windows the installer is the setup program (updater_windows.cpp) and the
# login item the Run key (login_item_windows.cpp); the archive installer and the
# autostart file are Linux's. The tests that sign with Debian's minisign
# program run on Linux; the rules that need no signer run under Wine too.
if(WIN32)
  tallyden_add_test(update_unit_test LABEL unit
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/semver_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/login_item_windows_test.cpp
    LIBS tallyden::update)
  return()
endif()

pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
target_sources(tallyden_update PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/updater_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login_item.cpp)
# Only the headers: libarchive serves updates alone and is opened when an
# update is unpacked (runtime/shared_library.h).
target_include_directories(tallyden_update SYSTEM PRIVATE ${LIBARCHIVE_INCLUDE_DIRS})

# Key pairs, signatures and files for the tests, made with real tools.
add_library(tallyden_update_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/minisign_test_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater_test_support.cpp)
target_link_libraries(tallyden_update_test_support PUBLIC tallyden::update PRIVATE PkgConfig::LIBARCHIVE)

tallyden_add_test(update_unit_test LABEL unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/semver_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/minisign_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/updater_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/updater_linux_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/update_check_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/login_item_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/login_item_windows_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/launch_at_login_sync_test.cpp
  LIBS tallyden_update_test_support tallyden::update)

# The updater over real HTTPS with certificates made for the run.
find_package(OpenSSL REQUIRED)
pkg_check_modules(UPDATE_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# One case packages this build's program with tools/release/make-release, so
# it needs the program and its icons built (both are part of `all`).
tallyden_add_test(update_https_test LABEL integration TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_https_test.cpp
  LIBS tallyden_update_test_support tallyden::update PkgConfig::UPDATE_HTTPLIB
       OpenSSL::SSL OpenSSL::Crypto)
target_compile_definitions(update_https_test PRIVATE
  TALLYDEN_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TALLYDEN_BUILD_DIR="${PROJECT_BINARY_DIR}")

# Self-update and launch at login: the updater, minisign verification, the
# login item and the two procedures that drive them.
# Not yet built for Windows: its signature checks still need a Windows crypto path.
if(WIN32)
  return()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED libsodium)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)

add_library(tallyden_update
  ${CMAKE_CURRENT_LIST_DIR}/semver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/minisign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater_manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater_windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login_item.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login_item_windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/launch_at_login_sync.cpp)
target_link_libraries(tallyden_update
  PUBLIC tallyden::options tallyden::runtime tallyden::config tallyden::tracker
         nlohmann_json::nlohmann_json)
# Only the headers: libsodium and libarchive serve updates alone and are
# opened when an update is verified and unpacked (runtime/shared_library.h).
target_include_directories(tallyden_update SYSTEM PRIVATE ${SODIUM_INCLUDE_DIRS}
                           ${LIBARCHIVE_INCLUDE_DIRS})
add_library(tallyden::update ALIAS tallyden_update)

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
tallyden_add_test(update_https_test LABEL integration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_https_test.cpp
  LIBS tallyden_update_test_support tallyden::update PkgConfig::UPDATE_HTTPLIB
       OpenSSL::SSL OpenSSL::Crypto)

# Self-update and launch at login: the updater, minisign verification, the
# login item and the two procedures that drive them.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(nlohmann_json 3 REQUIRED)

add_library(tallyden_update
  ${CMAKE_CURRENT_LIST_DIR}/semver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/minisign.cpp)
target_link_libraries(tallyden_update
  PUBLIC tallyden::options tallyden::runtime nlohmann_json::nlohmann_json
  PRIVATE PkgConfig::SODIUM)
add_library(tallyden::update ALIAS tallyden_update)

# Key pairs, signatures and files for the tests, made with real tools.
add_library(tallyden_update_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/minisign_test_support.cpp)
target_link_libraries(tallyden_update_test_support PUBLIC tallyden::update)

tallyden_add_test(update_unit_test LABEL unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/semver_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/minisign_test.cpp
  LIBS tallyden_update_test_support tallyden::update)

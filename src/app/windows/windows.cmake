# The Windows program: its resources (version record, icon group, manifest),
# a test that reads them back, and the executable itself.
enable_language(RC)

get_property(TALLYDEN_ICO GLOBAL PROPERTY TALLYDEN_ICO)
set(TALLYDEN_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/tallyden.exe.manifest")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tallyden.exe.manifest.in "${TALLYDEN_MANIFEST}" @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tallyden.rc.in "${CMAKE_CURRENT_BINARY_DIR}/tallyden.rc"
               @ONLY)
add_library(tallyden_resources OBJECT "${CMAKE_CURRENT_BINARY_DIR}/tallyden.rc")
set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/tallyden.rc" PROPERTIES
  OBJECT_DEPENDS "${TALLYDEN_ICO};${TALLYDEN_MANIFEST}")
add_dependencies(tallyden_resources tallyden_ico)

tallyden_add_test(windows_resources_test LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/resources_test.cpp $<TARGET_OBJECTS:tallyden_resources>
  LIBS tallyden::runtime version)

# The program needs the Win32 event loop, the WinHTTP transport and the
# updater built for Windows; until all three are in the tree it is left out.
if(EXISTS "${PROJECT_SOURCE_DIR}/src/runtime/win32_loop.h" AND TARGET tallyden::update)
  add_executable(tallyden WIN32
    main_windows.cpp startup.cpp wiring.cpp $<TARGET_OBJECTS:tallyden_resources>)
  target_link_libraries(tallyden PRIVATE tallyden::options tallyden::host tallyden::page
                        tallyden::platform_win32 tallyden::panel_web_view tallyden::controller tallyden::service
                        tallyden::update tallyden::feedback tallyden::tracker
                        tallyden::single_instance)
  # wWinMain: the command line and the environment arrive as UTF-16.
  target_link_options(tallyden PRIVATE -municode)
  # The web view's loader goes beside the program, where it is loaded from
  # (TALLYDEN_WEBVIEW2_LOADER_DLL names it for the release).
  if(TALLYDEN_WEBVIEW2_LOADER_DLL)
    add_custom_command(TARGET tallyden POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${TALLYDEN_WEBVIEW2_LOADER_DLL}"
              "$<TARGET_FILE_DIR:tallyden>/WebView2Loader.dll")
  endif()

  # The program under Wine's desktop: its tray icon, the panel toggled to the
  # work area's corner by real clicks, and Quit ending it with 0.
  add_test(NAME tallyden_windows_tray_test
    COMMAND "${PROJECT_SOURCE_DIR}/tools/testenv/with-wine-desktop"
            "${PROJECT_SOURCE_DIR}/src/platform/win32/tray_click_test.sh"
            $<TARGET_FILE:tallyden_win32_probe> $<TARGET_FILE:tallyden>)
  set_tests_properties(tallyden_windows_tray_test PROPERTIES LABELS gui TIMEOUT 300
                       ENVIRONMENT "TALLYDEN_PUBLISHABLE_KEY=sb_publishable_tallyden-wine-tray-test-0000000;TALLYDEN_TEST_WITHOUT_WEBVIEW=1")
  # No WebView2 runtime under Wine: the program must say so and end.
  if(TALLYDEN_WEBVIEW2_LOADER_DLL)
    add_test(NAME tallyden_windows_webview_missing_test
      COMMAND "${PROJECT_SOURCE_DIR}/tools/testenv/with-wine-desktop"
              "${CMAKE_CURRENT_LIST_DIR}/webview_missing_test.sh"
              $<TARGET_FILE:tallyden_win32_probe> $<TARGET_FILE:tallyden>)
    set_tests_properties(tallyden_windows_webview_missing_test PROPERTIES LABELS gui TIMEOUT 300)
  endif()

  # The setup program made by tools/release/make-release from this build:
  # silent install, the installed program's tray icon, installing over a
  # running copy, silent uninstall.
  add_test(NAME tallyden_windows_setup_test
    COMMAND "${PROJECT_SOURCE_DIR}/tools/testenv/with-wine-desktop"
            "${PROJECT_SOURCE_DIR}/tools/release/tests/windows-setup-test.sh"
            "${PROJECT_BINARY_DIR}" $<TARGET_FILE:tallyden_win32_probe>)
  set_tests_properties(tallyden_windows_setup_test PROPERTIES LABELS gui TIMEOUT 300
    ENVIRONMENT "TALLYDEN_PUBLISHABLE_KEY=sb_publishable_tallyden-wine-setup-test-000000;TALLYDEN_TEST_WITHOUT_WEBVIEW=1")

  # Self-update end to end: version N (built with a throwaway update key in
  # update-test/ under this build folder) finds N+1's setup in the local
  # service's releases bucket over HTTPS and is replaced by it.
  add_test(NAME tallyden_windows_update_test
    COMMAND "${PROJECT_SOURCE_DIR}/tools/testenv/with-local-service"
            "${PROJECT_SOURCE_DIR}/tools/testenv/with-wine-desktop"
            "${PROJECT_SOURCE_DIR}/tools/release/tests/windows-update-test.sh"
            "${PROJECT_BINARY_DIR}" $<TARGET_FILE:tallyden_win32_probe>)
  set_tests_properties(tallyden_windows_update_test PROPERTIES LABELS gui TIMEOUT 900
    ENVIRONMENT "TALLYDEN_TEST_SERVICE_HTTPS=1")
else()
  message(STATUS "tallyden.exe: waiting for runtime/win32_loop.h and the Windows updater")
endif()

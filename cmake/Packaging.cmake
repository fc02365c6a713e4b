# Installation layout and the Debian package (cpack -G DEB). The release
# script in tools/release/ drives this; a plain `cmake --install` works too.
include(GNUInstallDirs)

set(_tallyden_icon_dir "${PROJECT_BINARY_DIR}/icons")
set(_tallyden_artwork "${PROJECT_SOURCE_DIR}/src/config/artwork")

# The AppStream entry names this version; its date honours SOURCE_DATE_EPOCH.
string(TIMESTAMP TALLYDEN_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file("${_tallyden_artwork}/com.tallyden.desktop.metainfo.xml.in"
               "${PROJECT_BINARY_DIR}/packaging/com.tallyden.desktop.metainfo.xml" @ONLY)

if(TARGET tallyden)
  install(TARGETS tallyden RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES "${_tallyden_icon_dir}/com.tallyden.desktop.desktop"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(px 16 24 32 48 64 128 256)
    install(FILES "${_tallyden_icon_dir}/hicolor/${px}x${px}/apps/com.tallyden.desktop.png"
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${px}x${px}/apps)
  endforeach()
  install(FILES "${_tallyden_artwork}/tallyden.svg"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
          RENAME com.tallyden.desktop.svg)
  install(FILES "${PROJECT_BINARY_DIR}/packaging/com.tallyden.desktop.metainfo.xml"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tallyden")
set(CPACK_PACKAGE_VENDOR "Tallyden")
set(CPACK_PACKAGE_CONTACT "Tallyden <support@tallyden.com>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Tallyden keeps a running timer in the notification area: start, stop and\
 switch time entries, see today's total at a glance, and sync with your\
 Tallyden account.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tallyden.com")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time (the chimes; TLS for the service through GIO's module;
# verifying and unpacking updates; the keyring's client), so the dependency
# scan cannot see them. GTK, WebKitGTK, Wayland and gtk-layer-shell are linked
# and found by the scan.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libpulse0, glib-networking, libarchive13, libgcrypt20 (>= 1.8.0), libsecret-1-0")
# A Secret Service keeps the sign-in session in the keyring (without one it
# stays in an owner-only file).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | libkf5wallet-bin | keepassxc")
include(CPack)

# Packages this tree with a throwaway key and checks the results; needs the
# program built (it is part of `all`).
if(TARGET tallyden)
  add_test(NAME make_release_test
           COMMAND "${PROJECT_SOURCE_DIR}/tools/release/tests/make-release-test.sh" "${PROJECT_BINARY_DIR}")
  set_tests_properties(make_release_test PROPERTIES LABELS integration TIMEOUT 300)
endif()

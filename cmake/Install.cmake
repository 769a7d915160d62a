# Install rules and the Debian package. The program carries its page inside
# itself, so it installs as one executable, its web extension (which the
# web view's process loads from the program's own library folder), and what
# the desktop needs to list it: the desktop entry, the icon in the hicolor
# theme and the AppStream metainfo.
include(GNUInstallDirs)

install(TARGETS brokerly-sync RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The program finds it at this place relative to itself (src/shell/gtk).
install(TARGETS brokerly-web-extension LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}/brokerly-sync")
install(FILES "${PROJECT_SOURCE_DIR}/data/com.brokerly.sync.desktop"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${PROJECT_SOURCE_DIR}/data/com.brokerly.sync.metainfo.xml"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${PROJECT_SOURCE_DIR}/data/icons/com.brokerly.sync.svg"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
foreach(size 32 48 64 128 256)
  install(FILES "${PROJECT_SOURCE_DIR}/data/icons/com.brokerly.sync-${size}.png"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
    RENAME com.brokerly.sync.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brokerly-sync)
set(CPACK_PACKAGE_VENDOR Brokerly)
set(CPACK_PACKAGE_CONTACT "Brokerly <support@brokerly.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop companion of the Brokerly game addon")
set(CPACK_PACKAGE_DESCRIPTION "Watches the addon's SavedVariables file, uploads new scans to the Brokerly service and writes its price tables back into the addon's folder.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://brokerly.app")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# The library packages come from the program's own links (dpkg-shlibdeps),
# so they are right for whatever it was built against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

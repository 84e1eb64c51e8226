# Desktop integration files and the Debian package.
#
#   cmake --install build --prefix /opt/lumbra   # bin/Lumbra, lib/lumbra/libApp.so, lib/lumbra/webext/
#   (cd build && cpack)                          # lumbra_<version>-<build>_amd64.deb

# The desktop files are named by the application id, as the desktop expects.
set(_pkg_dir ${CMAKE_BINARY_DIR}/packaging)
string(TIMESTAMP LUMBRA_RELEASE_DATE "%Y-%m-%d" UTC)  # honours SOURCE_DATE_EPOCH
configure_file(${CMAKE_SOURCE_DIR}/packaging/lumbra.desktop.in
               ${_pkg_dir}/${LUMBRA_APP_ID}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/lumbra.metainfo.xml.in
               ${_pkg_dir}/${LUMBRA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${_pkg_dir}/${LUMBRA_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_pkg_dir}/${LUMBRA_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lumbra.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${LUMBRA_APP_ID}.svg)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumbra)
set(CPACK_PACKAGE_VERSION ${LUMBRA_APP_VERSION})
set(CPACK_PACKAGE_VENDOR "Lumbra")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop shell of the Lumbra online learning platform")
set(CPACK_PACKAGE_DESCRIPTION
    "Lumbra shows the platform's web application in its own window, keeps its\nlessons and downloads on disk and serves them from a local HTTPS server.")
set(CPACK_PACKAGE_CONTACT "Lumbra developers <packaging@lumbra.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${LUMBRA_BUILD_NUMBER})
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program and libApp.so link or load; dpkg-shlibdeps adds
# the C and C++ runtimes with their versions. glib-networking is loaded as a
# GIO module (TLS), which no linker records.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libgtk-4-1 (>= 4.8), libadwaita-1-0 (>= 1.2), libwebkitgtk-6.0-4, libsoup-3.0-0, glib-networking, libzip4, libssl3")
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)

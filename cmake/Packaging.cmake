# Desktop integration files, the message catalogues and the Debian packages.
#
#   cmake --install build --prefix /opt/lumbra   # bin/Lumbra, lib/lumbra/libApp.so, lib/lumbra/webext/
#   (cd build && cpack)                          # lumbra_<version>-<build>_amd64.deb (the shell) and
#                                                # lumbra-devtools_<version>-<build>_amd64.deb
#   scripts/lint-packages.sh                     # both, through lintian, desktop-file-validate
#                                                # and appstreamcli
#
# The shell's package holds what the program installs by default (component
# "Unspecified": the program, libApp.so, the web process extension and
# everything below); the demo platform and lumbra-logs install as component
# "devtools" into a package of their own.

set(LUMBRA_HOMEPAGE_URL "https://lumbra.example/" CACHE STRING "Home page of the application")
set(LUMBRA_SCREENSHOT_URL "${LUMBRA_HOMEPAGE_URL}screenshots/shell.png" CACHE STRING
    "Where the store shows the screenshot from (packaging/screenshots/shell.png published)")
set(LUMBRA_PACKAGE_CONTACT_EMAIL "packaging@lumbra.example")
set(CPACK_PACKAGE_CONTACT "Lumbra developers <${LUMBRA_PACKAGE_CONTACT_EMAIL}>")
set(LUMBRA_DEB_SOURCE lumbra)
set(LUMBRA_DEB_VERSION "${LUMBRA_APP_VERSION}-${LUMBRA_BUILD_NUMBER}")

# The desktop files are named by the application id, as the desktop expects.
set(_pkg_dir ${CMAKE_BINARY_DIR}/packaging)
string(TIMESTAMP LUMBRA_RELEASE_DATE "%Y-%m-%d" UTC)  # honours SOURCE_DATE_EPOCH
string(TIMESTAMP LUMBRA_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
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
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lumbra-symbolic.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/symbolic/apps
        RENAME ${LUMBRA_APP_ID}-symbolic.svg)

# D-Bus activation (DBusActivatable in the desktop file): the bus starts the
# program as a service when the desktop opens a link or a notification while
# it is not running. The program's path is known only when installing, as the
# package installs under another prefix than the configured one.
install(CODE "
  set(LUMBRA_APP_ID \"${LUMBRA_APP_ID}\")
  set(LUMBRA_SERVICE_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/Lumbra\")
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/lumbra.service.in\"
                 \"${_pkg_dir}/service/${LUMBRA_APP_ID}.service\" @ONLY)
  file(INSTALL \"${_pkg_dir}/service/${LUMBRA_APP_ID}.service\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/dbus-1/services\")
")

# The window's settings. The build compiles the schema for the program started
# from the build tree; an installed schema is compiled by the system (the
# package's trigger).
string(REPLACE "." "/" LUMBRA_SCHEMA_PATH "/${LUMBRA_APP_ID}/")
set(_schema ${LUMBRA_BUILD_SCHEMADIR}/${LUMBRA_APP_ID}.gschema.xml)
configure_file(${CMAKE_SOURCE_DIR}/packaging/lumbra.gschema.xml.in ${_schema} @ONLY)
find_program(GLIB_COMPILE_SCHEMAS glib-compile-schemas REQUIRED)
add_custom_command(
  OUTPUT ${LUMBRA_BUILD_SCHEMADIR}/gschemas.compiled
  COMMAND ${GLIB_COMPILE_SCHEMAS} --strict ${LUMBRA_BUILD_SCHEMADIR}
  DEPENDS ${_schema}
  COMMENT "Compiling the settings schema"
  VERBATIM)
add_custom_target(lumbra_settings_schema ALL DEPENDS ${LUMBRA_BUILD_SCHEMADIR}/gschemas.compiled)
install(FILES ${_schema} DESTINATION ${CMAKE_INSTALL_DATADIR}/glib-2.0/schemas)

add_subdirectory(${CMAKE_SOURCE_DIR}/po ${CMAKE_BINARY_DIR}/po)

# Manual pages, compressed as Debian ships them, one for every program.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(_man_pages "")
foreach(_page IN ITEMS Lumbra:Unspecified lumbra-logs:devtools lumbra-demo-platform:devtools)
  string(REPLACE ":" ";" _page "${_page}")
  list(GET _page 0 _name)
  list(GET _page 1 _component)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/man/${_name}.1 ${_pkg_dir}/man/${_name}.1 @ONLY)
  add_custom_command(
    OUTPUT ${_pkg_dir}/man/${_name}.1.gz
    COMMAND sh -c "${GZIP_PROGRAM} -9n -c '${_pkg_dir}/man/${_name}.1' > '${_pkg_dir}/man/${_name}.1.gz'"
    DEPENDS ${_pkg_dir}/man/${_name}.1
    VERBATIM)
  list(APPEND _man_pages ${_pkg_dir}/man/${_name}.1.gz)
  install(FILES ${_pkg_dir}/man/${_name}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT ${_component})
endforeach()
add_custom_target(lumbra_man_pages ALL DEPENDS ${_man_pages})

# Each package's copyright file and changelog.
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/copyright.in ${_pkg_dir}/debian/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${_pkg_dir}/debian/changelog.Debian @ONLY)
add_custom_command(
  OUTPUT ${_pkg_dir}/debian/changelog.Debian.gz
  COMMAND sh -c "${GZIP_PROGRAM} -9n -c '${_pkg_dir}/debian/changelog.Debian' > '${_pkg_dir}/debian/changelog.Debian.gz'"
  DEPENDS ${_pkg_dir}/debian/changelog.Debian
  VERBATIM)
add_custom_target(lumbra_debian_changelog ALL DEPENDS ${_pkg_dir}/debian/changelog.Debian.gz)
foreach(_package IN ITEMS lumbra:Unspecified lumbra-devtools:devtools)
  string(REPLACE ":" ";" _package "${_package}")
  list(GET _package 0 _name)
  list(GET _package 1 _component)
  install(FILES ${_pkg_dir}/debian/copyright ${_pkg_dir}/debian/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_name} COMPONENT ${_component})
  # The packages are not uploaded to Debian: no bug report announces them.
  file(WRITE ${_pkg_dir}/debian/${_name}.lintian-overrides
       "# Not uploaded to Debian, so there is no ITP bug for the first entry to close.\n"
       "${_name}: initial-upload-closes-no-bugs\n")
  install(FILES ${_pkg_dir}/debian/${_name}.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${_name}
          COMPONENT ${_component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumbra)
set(CPACK_PACKAGE_VERSION ${LUMBRA_APP_VERSION})
set(CPACK_PACKAGE_VENDOR "Lumbra")
# No package-wide summary: CPack would put it in front of each package's own
# description (whose first line is the summary).
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified devtools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${LUMBRA_BUILD_NUMBER})
set(CPACK_DEBIAN_PACKAGE_SOURCE ${LUMBRA_DEB_SOURCE})
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${LUMBRA_HOMEPAGE_URL})

set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME lumbra)
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION
    "Desktop shell of the Lumbra online learning platform\nLumbra shows the platform's web application in its own window, keeps its\nlessons and downloads on disk and serves them from a local HTTPS server.")
# The libraries the program and libApp.so link or load; dpkg-shlibdeps adds
# the C and C++ runtimes with their versions. glib-networking is loaded as a
# GIO module (TLS), which no linker records, and so is the GSettings backend
# that keeps the window's size (without one GLib keeps settings in memory).
# The shell's HTTPS clients trust the authorities of OpenSSL's hashed
# directory, /etc/ssl/certs, which ca-certificates fills.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_DEPENDS
    "libgtk-4-1 (>= 4.8), libadwaita-1-0 (>= 1.2), libwebkitgtk-6.0-4, libsoup-3.0-0, glib-networking, libzip4, libssl3, ca-certificates, dconf-gsettings-backend | gsettings-backend")

set(CPACK_DEBIAN_DEVTOOLS_PACKAGE_NAME lumbra-devtools)
set(CPACK_DEBIAN_DEVTOOLS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_DEVTOOLS_DESCRIPTION
    "Developer tools of the Lumbra desktop shell\nlumbra-demo-platform serves a miniature learning platform on this machine\nfor trying and testing the shell; lumbra-logs prints the shell's encrypted\nlog files.")
# lumbra-logs uses the shell's libApp.so.
set(CPACK_DEBIAN_DEVTOOLS_PACKAGE_DEPENDS "lumbra (= ${LUMBRA_DEB_VERSION}), libsoup-3.0-0")

find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # libApp.so is the shell's own library, not the system's.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/app)
endif()
include(CPack)

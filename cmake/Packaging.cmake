# SPDX-License-Identifier: GPL-3.0-or-later
# Installation layout and the Debian package.
#
#   cmake --install build --prefix /usr      installs the two programs, the desktop entry, the
#                                             AppStream metainfo, the icons, the man pages, the
#                                             documentation and the copyright file
#   cd build && cpack -G DEB                  builds quilvane-icq_VERSION_ARCH.deb (the client) and
#                                             icq5d_VERSION_ARCH.deb (the server as a service:
#                                             program, man page, systemd unit, /etc/icq5d.conf)
#
# The package's shared-library dependencies are computed by dpkg-shlibdeps; the Qt plugins the
# programs load at run time (SVG icons, the SQLite driver) are named by hand below, since no
# linker records them.
include(GNUInstallDirs)

set(QUILVANE_APP_ID quilvane-icq)
set(QUILVANE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
# Two packages, one component each: what names no component is the client's.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME client)

install(TARGETS quilvane-icq RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS icq5d RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)

install(FILES ${QUILVANE_PACKAGING_DIR}/${QUILVANE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/quilvane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${QUILVANE_APP_ID}.svg)

# Fixed-size renderings for the desktops and menus that do not draw SVG icons, made from the one
# SVG at build time so they never drift from it.
set(QUILVANE_ICON_SIZES 16 22 24 32 48 64 128 256)
find_program(QUILVANE_RSVG_CONVERT rsvg-convert)
if(QUILVANE_RSVG_CONVERT)
  set(quilvane_icons)
  foreach(size ${QUILVANE_ICON_SIZES})
    set(png ${CMAKE_CURRENT_BINARY_DIR}/packaging/icons/${size}x${size}/${QUILVANE_APP_ID}.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging/icons/${size}x${size}
      COMMAND ${QUILVANE_RSVG_CONVERT} --width=${size} --height=${size} --format=png
              --output=${png} ${PROJECT_SOURCE_DIR}/resources/icons/quilvane.svg
      DEPENDS ${PROJECT_SOURCE_DIR}/resources/icons/quilvane.svg
      COMMENT "Rendering the ${size}x${size} icon"
      VERBATIM)
    list(APPEND quilvane_icons ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(quilvane_icons ALL DEPENDS ${quilvane_icons})
else()
  message(WARNING "rsvg-convert not found (Debian: librsvg2-bin, which scripts/setup installs): "
                  "the package will carry the SVG icon only")
endif()

install(FILES ${QUILVANE_PACKAGING_DIR}/io.github.quilvane.QuilvaneIcq.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Man pages go in compressed, as Debian keeps them; -n leaves the time stamp out of the file so
# two builds give the same bytes.
set(quilvane_man_pages)
foreach(page quilvane-icq.1 icq5d.1)
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/packaging/${page}.gz)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
    COMMAND gzip -9 -n -c ${QUILVANE_PACKAGING_DIR}/${page} > ${compressed}
    DEPENDS ${QUILVANE_PACKAGING_DIR}/${page}
    COMMENT "Compressing the man page ${page}"
    VERBATIM)
  list(APPEND quilvane_man_pages ${compressed})
endforeach()
add_custom_target(quilvane_man_pages ALL DEPENDS ${quilvane_man_pages})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/quilvane-icq.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/icq5d.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT server)

set(quilvane_docs ${PROJECT_SOURCE_DIR}/README.md)
foreach(doc architecture.md protocol-notes.md tracing.md)
  if(EXISTS ${PROJECT_SOURCE_DIR}/docs/${doc})
    list(APPEND quilvane_docs ${PROJECT_SOURCE_DIR}/docs/${doc})
  endif()
endforeach()
install(FILES ${quilvane_docs} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${QUILVANE_APP_ID})
# Debian's machine-readable licence statement, where dpkg and the archive tools look for it.
install(FILES ${QUILVANE_PACKAGING_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${QUILVANE_APP_ID})

# The server as a service. The unit and the configuration file go where Debian keeps them,
# whatever the prefix, so they are installed into packages only, not by a plain cmake --install.
install(FILES ${PROJECT_SOURCE_DIR}/server/app/README.md ${QUILVANE_PACKAGING_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/icq5d COMPONENT server)
install(FILES ${QUILVANE_PACKAGING_DIR}/icq5d.service DESTINATION /lib/systemd/system
        COMPONENT server EXCLUDE_FROM_ALL)
install(FILES ${QUILVANE_PACKAGING_DIR}/icq5d.conf DESTINATION /etc COMPONENT server
        EXCLUDE_FROM_ALL)

# --- the Debian package ---
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QUILVANE_APP_ID})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quilvane ICQ")
set(CPACK_PACKAGE_CONTACT "Quilvane ICQ developers <quilvane-icq@localhost>")
# Each description's first line is its package's summary.
set(CPACK_DEBIAN_CLIENT_DESCRIPTION
    "desktop ICQ client for protocol version 5
Quilvane ICQ is a desktop instant-messaging client that speaks version 5
of the ICQ client-server protocol over UDP. It logs in, keeps the session
alive, shows which contacts are online, sends and receives text and
web-address messages, and writes every protocol step to a debug window.
Datagrams can be captured to a pcap file for Wireshark or tshark.
.
The server icq5d, to try the client out on one machine, is in the icq5d
package.")
set(CPACK_DEBIAN_SERVER_DESCRIPTION
    "ICQ version 5 server
icq5d is a version 5 ICQ server on one UDP socket: accounts, presence,
message relay and offline messages in SQLite, each message acknowledged
only once it is on disk, and metrics for Prometheus.
.
The package runs it as the systemd service icq5d.service under its own
system user, with its settings in /etc/icq5d.conf and its database in
/var/lib/icq5d.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# What the package installs, built first: a tree that built only the programs (scripts/run) lacks
# the rendered icons and the compressed man pages.
set(quilvane_package_targets quilvane-icq icq5d quilvane_man_pages)
if(TARGET quilvane_icons)
  list(APPEND quilvane_package_targets quilvane_icons)
endif()
list(JOIN quilvane_package_targets " " quilvane_package_targets)
set(CPACK_INSTALL_COMMANDS
    "${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${quilvane_package_targets}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client server)
set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME ${QUILVANE_APP_ID})
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME icq5d)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libqt6svg6: the SVG icon engine for the window icons and contact pictures;
# libqt6sql6-sqlite: the SQLite driver of the client's contacts and history (its full-text
# search needs the system SQLite's FTS5); libqt6keychain1: the remembered
# password in the desktop's secret store; libsecret-1-0: which QtKeychain loads at run time to
# reach GNOME Keyring and other freedesktop secret services.
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS
    "libqt6svg6 (>= 6.4), libqt6sql6-sqlite (>= 6.4), libqt6keychain1 (>= 0.13), libsecret-1-0")
# Reading a --trace capture; a server to try the client against.
set(CPACK_DEBIAN_CLIENT_PACKAGE_SUGGESTS "tshark | wireshark, icq5d")
# libqt6sql6-sqlite, libqt6sql6-psql: the store's drivers; adduser: the system user the
# postinst makes. Qt HTTP Server and the rest are found by dpkg-shlibdeps.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "libqt6sql6-sqlite (>= 6.4), libqt6sql6-psql (>= 6.4), adduser")
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
# The user and the service at install; /etc/icq5d.conf is the operator's to change.
configure_file(${QUILVANE_PACKAGING_DIR}/icq5d.postinst ${CMAKE_CURRENT_BINARY_DIR}/packaging/server/postinst COPYONLY)
configure_file(${QUILVANE_PACKAGING_DIR}/icq5d.prerm ${CMAKE_CURRENT_BINARY_DIR}/packaging/server/prerm COPYONLY)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/packaging/server/conffiles "/etc/icq5d.conf\n")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_BINARY_DIR}/packaging/server/postinst
    ${CMAKE_CURRENT_BINARY_DIR}/packaging/server/prerm
    ${CMAKE_CURRENT_BINARY_DIR}/packaging/server/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

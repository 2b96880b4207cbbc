# Installation into the standard places and two .deb packages, the program and the local analysis
# server (which alone needs Qt's HTTP server), each with its debug symbols in a -dbgsym package,
# its manual page, changelog and copyright file; dpkg-shlibdeps works out their library needs.
include(GNUInstallDirs)

install(TARGETS sovra-capture RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT capture)
install(TARGETS sovra-local-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT local_server)
install(FILES data/sovra-capture.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT capture)
install(FILES data/sovra-capture.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT capture)
install(FILES data/org.sovra.capture.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT capture)
# The systemd user unit for running without a window.
install(FILES data/sovra-capture.service DESTINATION lib/systemd/user COMPONENT capture)

# The manual pages are the programs' own --help, so they cannot say other than the programs do.
# help2man runs the freshly built programs; an instrumented build must not fail it on a leak report.
find_program(SOVRA_HELP2MAN help2man)
find_program(SOVRA_GZIP gzip)
set(sovra_man_pages)
if(SOVRA_HELP2MAN AND SOVRA_GZIP)
    # program|component|what it is, for the page's NAME line
    foreach(page IN ITEMS
            "sovra-capture|capture|relay chart signals between an analysis server and the MT5 terminal"
            "sovra-local-server|local_server|a local analysis server for trying SOVRA Capture")
        string(REPLACE "|" ";" page "${page}")
        list(GET page 0 program)
        list(GET page 1 component)
        list(GET page 2 whatis)
        set(man ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1)
        add_custom_command(
            OUTPUT ${man}.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
            COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen
                    ${SOVRA_HELP2MAN} --no-info --section=1 --name=${whatis}
                    --version-string=${PROJECT_VERSION}
                    --include=${CMAKE_CURRENT_SOURCE_DIR}/data/man/${program}.h2m
                    --output=${man} $<TARGET_FILE:${program}>
            # -n: no time stamp in the archive, so the same build gives the same package.
            COMMAND ${SOVRA_GZIP} -9nf ${man}
            DEPENDS ${program} ${CMAKE_CURRENT_SOURCE_DIR}/data/man/${program}.h2m
            COMMENT "Writing the manual page ${program}(1)"
            VERBATIM)
        list(APPEND sovra_man_pages ${man}.gz)
        install(FILES ${man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
    endforeach()
else()
    message(STATUS "help2man or gzip not found: no manual pages (scripts/setup installs help2man)")
endif()

# The Debian changelog and copyright file each package carries. The changelog's date is the
# release's (the one in the AppStream metadata): change both with the version.
set(SOVRA_DEBIAN_RELEASE 1)
configure_file(data/debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian @ONLY)
add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz
    COMMAND ${SOVRA_GZIP} -9nkf ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian
    VERBATIM)
add_custom_target(sovra_package_documents ALL
                  DEPENDS ${sovra_man_pages} ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz)
foreach(package_component IN ITEMS sovra-capture|capture sovra-local-server|local_server)
    string(REPLACE "|" ";" package_component "${package_component}")
    list(GET package_component 0 package)
    list(GET package_component 1 component)
    install(FILES data/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
    install(FILES data/debian/${package}.lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${package}
            COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sovra-capture)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "SOVRA Capture developers <dev@sovra.example>")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${SOVRA_DEBIAN_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE sovra-capture)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Strips the programs and keeps what was stripped in sovra-capture-dbgsym and
# sovra-local-server-dbgsym (so a Debug or RelWithDebInfo build is what to package).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/SovraDebugPackages.cmake)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL capture local_server)

set(CPACK_DEBIAN_CAPTURE_PACKAGE_NAME sovra-capture)
set(CPACK_DEBIAN_CAPTURE_DESCRIPTION
    "Relay chart signals between an analysis server and the MT5 terminal
SOVRA Capture watches a rectangle of the screen showing a trading chart. On
Start it grabs the rectangle at a fixed interval, uploads it to an analysis
server and shows the signal the server answers. The signal word is written
into a small file that a program inside the MT5 terminal reads. The API key
is kept in the system's credential store.

It runs with a window or, as a systemd user service, without one.")
# The Qt platform plugins for X11 and Wayland and libsecret (QtKeychain's way to the Secret
# Service) are loaded at run time, so no library link names them; the key needs a Secret Service
# to be kept between runs; a Wayland desktop is captured through the portal.
set(CPACK_DEBIAN_CAPTURE_PACKAGE_DEPENDS
    "qt6-qpa-plugins, qt6-wayland, libsecret-1-0, libqt6sql6-sqlite")
set(CPACK_DEBIAN_CAPTURE_PACKAGE_RECOMMENDS "gnome-keyring, xdg-desktop-portal")
set(CPACK_DEBIAN_CAPTURE_PACKAGE_SUGGESTS "sovra-local-server")

set(CPACK_DEBIAN_LOCAL_SERVER_PACKAGE_NAME sovra-local-server)
set(CPACK_DEBIAN_LOCAL_SERVER_DESCRIPTION
    "Local analysis server for trying SOVRA Capture
sovra-local-server answers SOVRA Capture's analyze, registry and risk-preset
exchanges on 127.0.0.1 with a fixed cycle of signals, so the program can be
tried without the real analysis service. It can require an API key, keep the
frames it receives and break a share of its answers on purpose to show how a
client copes with a failing server.")

set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)

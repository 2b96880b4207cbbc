# Installation into the standard places and a .deb whose dependencies dpkg-shlibdeps works out.
include(GNUInstallDirs)

install(TARGETS sovra-capture sovra-local-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES data/sovra-capture.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/sovra-capture.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES data/org.sovra.capture.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The systemd user unit for running without a window.
install(FILES data/sovra-capture.service DESTINATION lib/systemd/user)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sovra-capture)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "SOVRA Capture developers <dev@sovra.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Relay chart signals between an analysis server and the MT5 terminal")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Qt platform plugins for X11 and Wayland and libsecret (QtKeychain's way to the Secret
# Service) are loaded at run time, so no library link names them; the key needs a Secret Service
# to be kept between runs; a Wayland desktop is captured through the portal.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-wayland, libsecret-1-0, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, xdg-desktop-portal")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)

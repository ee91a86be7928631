# What `cmake --install` puts in place and CPack packs into a .deb: both
# executables, the libraries they load for calls and voice previews, the
# desktop entry, the application icon and the AppStream metainfo.
include(GNUInstallDirs)

set(QUILLET_APP_ID com.kelvra.Quillet)
set(QUILLET_DESKTOP_FILE ${PROJECT_SOURCE_DIR}/app/resources/${QUILLET_APP_ID}.desktop)
set(QUILLET_METAINFO_FILE ${PROJECT_SOURCE_DIR}/app/resources/${QUILLET_APP_ID}.metainfo.xml)

set(QUILLET_INSTALL_LIBRARY_DIR ${CMAKE_INSTALL_LIBDIR}/quillet)
set_target_properties(quillet kelvra PROPERTIES INSTALL_RPATH "$ORIGIN/../${QUILLET_INSTALL_LIBRARY_DIR}")
install(TARGETS quillet kelvra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS kelvra-room quillet-voice-preview LIBRARY DESTINATION ${QUILLET_INSTALL_LIBRARY_DIR})
install(FILES ${QUILLET_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/app/resources/quillet.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${QUILLET_APP_ID}.svg)
install(FILES ${QUILLET_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_VENDOR Kelvra)
set(CPACK_PACKAGE_CONTACT "Quillet developers <quillet@kelvra.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client of the Kelvra voice-agent platform")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gnome-keyring | keepassxc, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-nice, gstreamer1.0-pulseaudio")
include(CPack)

# What `cmake --install` puts where users and desktops look for it: the
# program, its man page (section 6, games), the menu entry and its icons, the
# bash completion, the AppStream metainfo, and the screensaver entries for
# XScreenSaver, MATE and xsecurelock. A package sets CMAKE_INSTALL_BINDIR to
# games, so that the program lands in /usr/games.
include(GNUInstallDirs)

set(QUADWEB_DIST ${CMAKE_CURRENT_SOURCE_DIR}/dist)
# The entries name the program by its installed path: screensaver daemons do
# not always have the games directory on their PATH.
set(QUADWEB_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/quadweb)
set(QUADWEB_SAVER ${CMAKE_INSTALL_FULL_LIBEXECDIR}/quadweb/saver_quadweb)
configure_file(${QUADWEB_DIST}/quadweb.desktop.in dist/quadweb.desktop @ONLY)
configure_file(${QUADWEB_DIST}/quadweb-screensaver.desktop.in dist/quadweb-screensaver.desktop @ONLY)
configure_file(${QUADWEB_DIST}/saver_quadweb.in dist/saver_quadweb @ONLY)

install(TARGETS quadweb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The video module in the program's private directory (a package of its
# own in Debian, quadweb-video).
install(TARGETS quadweb_video LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/quadweb)
install(FILES ${QUADWEB_DIST}/quadweb.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dist/quadweb.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${QUADWEB_DIST}/icons/${size}x${size}/quadweb.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${QUADWEB_DIST}/icons/quadweb.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${QUADWEB_DIST}/quadweb.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quadweb)
install(FILES ${QUADWEB_DIST}/quadweb.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo RENAME invalid.quadweb.quadweb.metainfo.xml)
install(FILES ${QUADWEB_DIST}/quadweb.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/xscreensaver/config)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dist/quadweb-screensaver.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications/screensavers RENAME quadweb.desktop)
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/dist/saver_quadweb
        DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quadweb)

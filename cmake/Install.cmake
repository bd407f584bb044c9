# The install layout (cmake --install BUILD --prefix PREFIX) and the Debian package (cpack in
# the build folder). The programs sit together in PREFIX/lib/brimstow, as they expect: each
# finds translate.ini and the Plugins folder beside its own executable. PREFIX/bin holds links
# to the ones a user starts by name, and the desktop entry and icon go where desktops look.

set(BW_INSTALL_PROGRAM_DIR lib/brimstow)

foreach(program BW BWTray bwcmd bwservice)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${BW_INSTALL_PROGRAM_DIR})
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/resources/translate.ini DESTINATION ${BW_INSTALL_PROGRAM_DIR})
# The plug-ins built into <build>/Plugins (test plug-ins live elsewhere and are never installed).
install(DIRECTORY ${PROJECT_BINARY_DIR}/Plugins/ DESTINATION ${BW_INSTALL_PROGRAM_DIR}/Plugins
        OPTIONAL FILES_MATCHING PATTERN "*.so")

foreach(program BW BWTray bwcmd bwservice)
  if(TARGET ${program})
    install(CODE "
      set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${program}\")
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
      file(REMOVE \"\${link}\")
      file(CREATE_LINK ../${BW_INSTALL_PROGRAM_DIR}/${program} \"\${link}\" SYMBOLIC)
      message(STATUS \"Installing: \${link} -> ../${BW_INSTALL_PROGRAM_DIR}/${program}\")")
  endif()
endforeach()

if(TARGET BW)
  install(FILES ${PROJECT_SOURCE_DIR}/app/brimstow.desktop DESTINATION share/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/app/brimstow.png DESTINATION share/icons/hicolor/128x128/apps)
endif()

# The tray starts with every login (Exec in the package's /usr); a user's own entry of the same
# name (written when the set-up ends, removed by BW /UNINSTALL) takes its place. Under /etc it
# is a conffile of the client's package.
if(TARGET BWTray)
  set(BW_AUTOSTART_DIR ${PROJECT_BINARY_DIR}/autostart)
  file(WRITE ${BW_AUTOSTART_DIR}/Brimstow.desktop
       "[Desktop Entry]\nType=Application\nName=Brimstow\nComment=Starts the Brimstow backups\n"
       "Exec=/usr/${BW_INSTALL_PROGRAM_DIR}/BWTray\nTryExec=/usr/${BW_INSTALL_PROGRAM_DIR}/BWTray\n"
       "Terminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n")
  file(WRITE ${BW_AUTOSTART_DIR}/conffiles "/etc/xdg/autostart/Brimstow.desktop\n")
  install(FILES ${BW_AUTOSTART_DIR}/Brimstow.desktop DESTINATION /etc/xdg/autostart)
  list(APPEND CPACK_DEBIAN_CLIENT_PACKAGE_CONTROL_EXTRA ${BW_AUTOSTART_DIR}/conffiles)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brimstow)
set(CPACK_PACKAGE_VENDOR "Brimstow")
set(CPACK_PACKAGE_CONTACT "Brimstow developers <dev@brimstow.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Online backup client: backs up your files to your account and restores them")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries the programs link (Qt, libcurl, SQLite, ...) become the package's dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

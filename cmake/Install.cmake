# The install layout (cmake --install BUILD --prefix PREFIX) and the Debian packages (cpack in
# the build folder). The programs sit together in PREFIX/lib/brimstow, as they expect: each
# finds translate.ini and the Plugins folder beside its own executable. PREFIX/bin holds links
# to the ones a user starts by name, and the desktop entry and icon go where desktops look.
#
# Two packages: "brimstow", the desktop client (BW, BWTray, bwcmd and the photo plug-in), and
# "brimstow-service", the reference backup service with its systemd unit. A machine that backs
# up needs no server, and a server needs no windows. Whatever is installed without a component
# of its own belongs to the client.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME client)

set(BW_INSTALL_PROGRAM_DIR lib/brimstow)
set(BW_CLIENT_PROGRAMS BW BWTray bwcmd)

foreach(program ${BW_CLIENT_PROGRAMS})
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${BW_INSTALL_PROGRAM_DIR})
    install(CODE "
      set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${program}\")
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
      file(REMOVE \"\${link}\")
      file(CREATE_LINK ../${BW_INSTALL_PROGRAM_DIR}/${program} \"\${link}\" SYMBOLIC)
      message(STATUS \"Installing: \${link} -> ../${BW_INSTALL_PROGRAM_DIR}/${program}\")")
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/resources/translate.ini DESTINATION ${BW_INSTALL_PROGRAM_DIR})
# The plug-ins go in as targets, so that an install with stripping (and the packages) strips
# them like the programs; the test plug-ins are other targets and are never installed.
if(TARGET socialphotos)
  install(TARGETS socialphotos LIBRARY DESTINATION ${BW_INSTALL_PROGRAM_DIR}/Plugins)
endif()
if(TARGET socialphotos_ui)
  install(TARGETS socialphotos_ui LIBRARY DESTINATION ${BW_INSTALL_PROGRAM_DIR}/Plugins/socialphotos)
endif()

if(TARGET BW)
  install(FILES ${PROJECT_SOURCE_DIR}/app/brimstow.desktop DESTINATION share/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/app/brimstow.png DESTINATION share/icons/hicolor/128x128/apps)
endif()

# The service needs nothing beside its executable. Its unit serves the loopback address from a
# private state folder; an operator enables it (systemctl enable --now brimstow-service).
if(TARGET bwservice)
  install(TARGETS bwservice RUNTIME DESTINATION bin COMPONENT service)
  install(FILES ${PROJECT_SOURCE_DIR}/deploy/brimstow-service.service
          DESTINATION lib/systemd/system COMPONENT service)
endif()

# Manual pages and the Debian changelog, compressed as Debian wants them: gzip -9, and -n so
# that the same text gives the same bytes.
set(BW_DEB_RELEASE 1)
set(BW_DEB_VERSION ${PROJECT_VERSION}-${BW_DEB_RELEASE})
set(CPACK_PACKAGE_CONTACT "Brimstow developers <dev@brimstow.example>")
# The date of this build, or SOURCE_DATE_EPOCH when a reproducible build sets it.
string(TIMESTAMP BW_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(docs_dir ${PROJECT_BINARY_DIR}/deploy)
configure_file(${PROJECT_SOURCE_DIR}/deploy/changelog.in ${docs_dir}/changelog.Debian @ONLY)
set(BW_CLIENT_MANUALS BW BWTray bwcmd)
set(BW_SERVICE_MANUALS bwservice)
set(uncompressed ${docs_dir}/changelog.Debian)
foreach(manual ${BW_CLIENT_MANUALS} ${BW_SERVICE_MANUALS})
  list(APPEND uncompressed ${PROJECT_SOURCE_DIR}/docs/man/${manual}.1)
endforeach()
set(compressed)
foreach(source ${uncompressed})
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${docs_dir}/${name}.gz
    COMMAND gzip -9 -n -c ${source} > ${docs_dir}/${name}.gz
    DEPENDS ${source}
    COMMENT "Compressing ${name}"
    VERBATIM)
  list(APPEND compressed ${docs_dir}/${name}.gz)
endforeach()
add_custom_target(bw_install_docs ALL DEPENDS ${compressed})

foreach(component client service)
  string(TOUPPER ${component} COMPONENT)
  foreach(manual ${BW_${COMPONENT}_MANUALS})
    install(FILES ${docs_dir}/${manual}.1.gz DESTINATION share/man/man1 COMPONENT ${component})
  endforeach()
endforeach()

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME brimstow)
set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME brimstow-service)
foreach(component client service)
  string(TOUPPER ${component} COMPONENT)
  set(doc share/doc/${CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME})
  install(FILES ${PROJECT_SOURCE_DIR}/deploy/copyright DESTINATION ${doc} COMPONENT ${component})
  install(FILES ${docs_dir}/changelog.Debian.gz DESTINATION ${doc} COMPONENT ${component})
endforeach()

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
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debug information stays in the build tree; the packages get stripped programs and plug-ins.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client service)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${BW_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE brimstow)
# The libraries the programs link (Qt, libcurl, SQLite, ...) become the packages' dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# The first line of a description is the package's summary, the rest its long description.
set(CPACK_DEBIAN_CLIENT_DESCRIPTION "online backup client for the desktop
Brimstow backs up the files you choose, grouped into libraries (documents,
music, pictures, videos, browser favourites, e-mail, custom files and
folders), to your account on a backup service over HTTP or HTTPS, sending only
what is new or changed, and restores them when you ask.

The package holds the desktop program BW with its setup wizard, backup and
restore windows; BWTray, the tray companion that the desktop starts at login
and that runs backups on a schedule or when the computer is idle; bwcmd, the
same engine on the command line for scripts; and the photo plug-in.")
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION utils)
# The windows need a Qt platform plug-in: the X11 one is always wanted, the Wayland one for a
# session without X (a Wayland desktop without XWayland starts nothing without it).
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "qt6-wayland")

set(CPACK_DEBIAN_SERVICE_DESCRIPTION "reference backup service for Brimstow clients
bwservice serves the accounts, backup sets and stored files of Brimstow
clients over HTTP or HTTPS, keeping its records in SQLite and file contents in
a folder of its own, so that a backup can be kept on a machine you run.

The package holds the program and a systemd unit that serves the loopback
address from a private state folder once it is enabled.")
set(CPACK_DEBIAN_SERVICE_PACKAGE_SECTION net)
include(CPack)


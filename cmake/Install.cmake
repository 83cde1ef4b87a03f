# What `cmake --install` puts under the prefix, and the Debian package
# `make package` builds from it (CPack).
#
#   bin/                          korvas, korvasc, korvas-pack
#   share/korvas/demo/            the demo title, compiled and packed (examples/)
#   share/applications/           the desktop entry (packaging/)
#   share/metainfo/               the AppStream metadata (packaging/)
#   share/icons/hicolor/NxN/apps/ the icon, drawn by scripts/make-icon.py
#   share/man/man1, man6          the manual pages (docs/man/)
#   share/doc/korvas/copyright    the libraries' notices (scripts/write-notices.py)
#
# Nothing installed names the build folder: `korvas --demo` finds the demo
# from the program's own path.
set(KORVAS_APP_ID io.korvas.Korvas)
set(KORVAS_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS korvas korvasc korvas-pack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${CMAKE_SOURCE_DIR}/packaging/${KORVAS_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${CMAKE_SOURCE_DIR}/packaging/${KORVAS_APP_ID}.metainfo.xml
  ${KORVAS_PACKAGING_OUT}/${KORVAS_APP_ID}.metainfo.xml @ONLY)
install(FILES ${KORVAS_PACKAGING_OUT}/${KORVAS_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

install(FILES ${CMAKE_SOURCE_DIR}/docs/man/korvasc.1 ${CMAKE_SOURCE_DIR}/docs/man/korvas-pack.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/docs/man/korvas.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  set(KORVAS_ICON_SIZES 16 24 32 48 64 128 256)
  set(KORVAS_ICONS)
  foreach(size ${KORVAS_ICON_SIZES})
    list(APPEND KORVAS_ICONS ${KORVAS_PACKAGING_OUT}/icons/${size}x${size}/apps/${KORVAS_APP_ID}.png)
  endforeach()
  add_custom_command(OUTPUT ${KORVAS_ICONS}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/make-icon.py ${KORVAS_PACKAGING_OUT}/icons ${KORVAS_APP_ID}
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make-icon.py
    COMMENT "Drawing the program's icon"
    VERBATIM)
  set(KORVAS_NOTICES ${KORVAS_PACKAGING_OUT}/copyright)
  add_custom_command(OUTPUT ${KORVAS_NOTICES}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/write-notices.py
      ${CMAKE_SOURCE_DIR}/src/base/error_numbers.def ${PROJECT_VERSION} ${KORVAS_NOTICES}
    DEPENDS ${CMAKE_SOURCE_DIR}/scripts/write-notices.py ${CMAKE_SOURCE_DIR}/src/base/error_numbers.def
    VERBATIM)
  add_custom_target(packaging-files ALL DEPENDS ${KORVAS_ICONS} ${KORVAS_NOTICES})
  install(DIRECTORY ${KORVAS_PACKAGING_OUT}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  install(FILES ${KORVAS_NOTICES} DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  message(STATUS "python3 not found: the icon and the notices are not installed")
endif()

# The Debian package: korvas_<version>_<arch>.deb. Its dependencies are
# what dpkg-shlibdeps finds the programs linked with.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvas)
set(CPACK_PACKAGE_VENDOR "The KORVAS developers")
set(KORVAS_PACKAGE_CONTACT "The KORVAS developers <developers@korvas.io>" CACHE STRING
  "The Debian package's maintainer: name and mail address")
set(CPACK_PACKAGE_CONTACT ${KORVAS_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run-time for visual-novel titles, with their script compiler and pack tool")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "KORVAS runs visual-novel titles made of compiled scripts, pack archives and\n"
  "loose pictures, sounds and movies. The package holds the engine (korvas), the\n"
  "script compiler with its language server (korvasc), the pack tool\n"
  "(korvas-pack) and a short demo title (korvas --demo).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The fonts the titles' Japanese text is set in; the programs run without.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic, fonts-ipafont-mincho")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_THREADS 0)
include(CPack)

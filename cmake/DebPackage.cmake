# The Debian package, built by CPack's DEB generator in the Linux build tree
# (the target `package`, or `cpack -G DEB` once kiv_package_files is built):
#   /usr/lib/kiv-desktop/      the launcher and the service beside it
#   /usr/bin/kiv-desktop       a link to the launcher, which still finds the
#                              service next to the link's target
#   /usr/share/...             the desktop entry, the icons, the manual page,
#                              the AppStream metainfo, the copyright file and
#                              the Debian changelog
# The packaging lives with the sources, so the package is a native one: its
# version is the project's, with no Debian revision.
set(KIV_DEB_MAINTAINER "kiv-desktop developers <dev@kiv.invalid>" CACHE STRING
  "Maintainer field of the Debian package and signature of its changelog")
set(_deb_doc share/doc/kiv-desktop)
# The project's address (KIV_HOMEPAGE, CMakeLists.txt) reversed: the component
# id of the AppStream metainfo (GNOME Software, KDE Discover, the
# distributions' catalogues), which names its file. The menu entry keeps its
# own name, kiv-desktop.desktop, which the metainfo's launchable names.
set(KIV_APPSTREAM_ID invalid.kiv.kiv_desktop)
set(KIV_METAINFO ${CMAKE_BINARY_DIR}/share/metainfo/${KIV_APPSTREAM_ID}.metainfo.xml)
set(_deb_stage ${CMAKE_BINARY_DIR}/deb)

# Directories the install creates get 0755 whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS kiv-desktop kiv RUNTIME DESTINATION lib/kiv-desktop)
# A stripped install (CPack's, or cmake --install --strip) also drops the
# compilers' .comment notes, as Debian's own packages do.
string(CONFIGURE [[
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program kiv-desktop kiv)
      execute_process(COMMAND "@CMAKE_STRIP@" --remove-section=.comment --remove-section=.note
        "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/kiv-desktop/${program}" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()
]] _strip_notes @ONLY)
install(CODE "${_strip_notes}")
# A relative link, so the package works under any root; install(FILES) keeps
# a link as a link.
file(MAKE_DIRECTORY ${_deb_stage})
file(CREATE_LINK ../lib/kiv-desktop/kiv-desktop ${_deb_stage}/kiv-desktop SYMBOLIC)
install(FILES ${_deb_stage}/kiv-desktop DESTINATION bin)

install(FILES ${CMAKE_BINARY_DIR}/share/applications/kiv-desktop.desktop
  DESTINATION share/applications)
foreach(icon ${KIV_DESKTOP_ICONS})
  cmake_path(RELATIVE_PATH icon BASE_DIRECTORY ${CMAKE_BINARY_DIR}/share OUTPUT_VARIABLE _rel)
  cmake_path(GET _rel PARENT_PATH _dir)
  install(FILES ${icon} DESTINATION share/${_dir})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/cmd/kiv-desktop/resources/kiv-icon.svg
  DESTINATION share/icons/hicolor/scalable/apps RENAME kiv-desktop.svg)
install(FILES ${KIV_DESKTOP_MAN_PAGE_GZ} DESTINATION share/man/man1)
# The release in it is the project's version on KIV_RELEASE_DATE, a committed
# date: the file is the same in every build of a commit.
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/kiv-desktop.metainfo.xml.in ${KIV_METAINFO} @ONLY)
install(FILES ${KIV_METAINFO} DESTINATION share/metainfo)
# Start at sign-in, for a user who copies it to ~/.config/autostart.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/kiv-desktop-autostart.desktop
  DESTINATION share/kiv-desktop/autostart RENAME kiv-desktop.desktop)

# The changelog carries the package version and the configure time (or
# SOURCE_DATE_EPOCH when set, for a reproducible package).
string(TIMESTAMP KIV_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/changelog.in ${_deb_stage}/changelog @ONLY)
add_custom_command(OUTPUT ${_deb_stage}/changelog.gz
  COMMAND gzip -9nkf ${_deb_stage}/changelog
  DEPENDS ${_deb_stage}/changelog
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/deb/copyright ${_deb_stage}/changelog.gz
  DESTINATION ${_deb_doc})

add_custom_target(kiv_package_files ALL DEPENDS ${_deb_stage}/changelog.gz)
add_dependencies(kiv_package_files kiv-desktop kiv kiv_desktop_share)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kiv-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KIV_DEB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop launcher for the local Kiv agent service")
set(CPACK_PACKAGE_DESCRIPTION [=[kiv-desktop starts the Kiv service in the background on a loopback address,
waits until it answers, and opens the browser on it. It then looks after the
service: ending the launcher ends the service, and an unexpected end of the
service is reported in a dialog with the last lines the service printed.

The package ships the launcher with the Kiv service beside it, a menu entry
and the application icon.]=])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The browser opens through xdg-open, dialogs show through any one of the
# dialog programs, and libnotify-bin's notify-send is the last way to reach
# the user; without them the launcher still runs and prints what it would have
# shown.
# The launcher's last way to the browser is sensible-browser; lintian asks
# for a dependency on the small package that has it, which Debian and Ubuntu
# install with their standard system anyway (Priority: important).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "sensible-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, zenity | kdialog | yad | gxmessage, libnotify-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The package goes to packages/, with a SHA256SUMS file beside it.
set(CPACK_OUTPUT_FILE_PREFIX packages)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/WriteChecksums.cmake)
# cpack runs later, in an environment of its own: the time stamps of the
# package's members are the configure's SOURCE_DATE_EPOCH (CMakeLists.txt).
set(_deb_config ${_deb_stage}/cpack-config.cmake)
file(CONFIGURE OUTPUT ${_deb_config} CONTENT [[
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "@KIV_SOURCE_DATE_EPOCH@" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "@KIV_SOURCE_DATE_EPOCH@")
endif()
]] @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${_deb_config})
# The tarball and the RPM.
include(${PROJECT_SOURCE_DIR}/cmake/LinuxPackages.cmake)
include(CPack)

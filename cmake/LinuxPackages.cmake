# The Linux packages beyond the Debian one, in ${CMAKE_BINARY_DIR}/packages
# beside it:
#   kiv-desktop-<version>-linux-x86_64.tar.gz  a folder to unpack and run
#       anywhere: both programs (stripped), a README (packaging/linux), and
#       under share/ the desktop entry, the icons, the manual page, the
#       AppStream metainfo and the sign-in entry; made by target kiv_tarball (part of ALL) with GNU tar
#       and gzip, names sorted, owners, modes and times fixed, so equal
#       sources give equal bytes;
#   kiv-desktop-<version>-1.x86_64.rpm          CPack's RPM generator
#       (`cpack -G RPM`), from the same install rules as the .deb; rpmbuild
#       comes from Debian's rpm package (LINUXPKG_PACKAGES in
#       scripts/packages.sh).
# Each package step rewrites SHA256SUMS for every package in that folder.
# Included by cmake/DebPackage.cmake before it includes CPack.

set(_tar_name kiv-desktop-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
set(_tar_stage ${CMAKE_BINARY_DIR}/tarball)
set(_tar_root ${_tar_stage}/${_tar_name})
set(_tar_out ${CMAKE_BINARY_DIR}/packages/${_tar_name}.tar.gz)
set(_tar_readme ${_tar_stage}/README)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/README.tarball.in ${_tar_readme} @ONLY)
if(KIV_SOURCE_DATE_EPOCH)
  set(_tar_mtime --mtime=@${KIV_SOURCE_DATE_EPOCH})
else()
  set(_tar_mtime)
endif()

set(_tar_commands
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_tar_root}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_tar_root}/share/applications
          ${_tar_root}/share/man/man1 ${_tar_root}/share/kiv-desktop/autostart ${_tar_root}/share/metainfo
          ${_tar_root}/share/icons/hicolor/scalable/apps)
foreach(_program kiv-desktop kiv)
  list(APPEND _tar_commands COMMAND ${CMAKE_STRIP} --remove-section=.comment --remove-section=.note
    -o ${_tar_root}/${_program} $<TARGET_FILE:${_program}>)
endforeach()
list(APPEND _tar_commands
  COMMAND ${CMAKE_COMMAND} -E copy ${_tar_readme} ${_tar_root}/README
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/share/applications/kiv-desktop.desktop
          ${_tar_root}/share/applications/
  COMMAND ${CMAKE_COMMAND} -E copy ${KIV_DESKTOP_MAN_PAGE_GZ} ${_tar_root}/share/man/man1/
  COMMAND ${CMAKE_COMMAND} -E copy ${KIV_METAINFO} ${_tar_root}/share/metainfo/
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/linux/kiv-desktop-autostart.desktop
          ${_tar_root}/share/kiv-desktop/autostart/kiv-desktop.desktop
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/cmd/kiv-desktop/resources/kiv-icon.svg
          ${_tar_root}/share/icons/hicolor/scalable/apps/kiv-desktop.svg)
foreach(_icon ${KIV_DESKTOP_ICONS})
  cmake_path(RELATIVE_PATH _icon BASE_DIRECTORY ${CMAKE_BINARY_DIR} OUTPUT_VARIABLE _rel)
  cmake_path(GET _rel PARENT_PATH _dir)
  list(APPEND _tar_commands
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_tar_root}/${_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${_icon} ${_tar_root}/${_dir}/)
endforeach()

add_custom_command(OUTPUT ${_tar_out}
  ${_tar_commands}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packages
  # The modes are set whole: the build's umask does not reach the package.
  COMMAND sh -c "tar --sort=name ${_tar_mtime} --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX --format=gnu -cf - \"$1\" | gzip -9n >\"$2.tmp\" && mv \"$2.tmp\" \"$2\""
          sh ${_tar_name} ${_tar_out}
  COMMAND ${CMAKE_COMMAND} -DKIV_CHECKSUM_FOLDER=${CMAKE_BINARY_DIR}/packages
          -P ${PROJECT_SOURCE_DIR}/cmake/WriteChecksums.cmake
  WORKING_DIRECTORY ${_tar_stage}
  DEPENDS kiv-desktop kiv ${_tar_readme} ${KIV_DESKTOP_ICONS} ${KIV_DESKTOP_MAN_PAGE_GZ} ${KIV_METAINFO}
          ${PROJECT_SOURCE_DIR}/packaging/linux/kiv-desktop-autostart.desktop
          ${PROJECT_SOURCE_DIR}/cmd/kiv-desktop/resources/kiv-icon.svg
          ${PROJECT_SOURCE_DIR}/cmake/WriteChecksums.cmake
  COMMENT "Packing ${_tar_name}.tar.gz"
  VERBATIM)
add_custom_target(kiv_tarball ALL DEPENDS ${_tar_out})
add_dependencies(kiv_tarball kiv_desktop_share)

# The RPM: the .deb's files, its own header. Its Requires come from rpmbuild's
# look at the programs (the C library and the loader, with the symbol
# versions they use); the rest is what the launcher uses when there.
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_SUMMARY "Desktop launcher for the local Kiv agent service")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE "LicenseRef-Proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Development/Tools")
set(CPACK_RPM_PACKAGE_URL "${KIV_HOMEPAGE}")
set(CPACK_RPM_PACKAGE_VENDOR "kiv-desktop developers")
set(CPACK_RPM_PACKAGE_AUTOREQPROV ON)
# Directories other packages own are not claimed.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/share/applications /usr/share/icons /usr/share/icons/hicolor /usr/share/man
  /usr/share/man/man1 /usr/share/metainfo /usr/share/doc)
foreach(_size 16 32 48 64 128 256)
  list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/icons/hicolor/${_size}x${_size} /usr/share/icons/hicolor/${_size}x${_size}/apps)
endforeach()
list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/share/icons/hicolor/scalable /usr/share/icons/hicolor/scalable/apps)
# No build host and no build time in the header, file times clamped to
# SOURCE_DATE_EPOCH, and no build-id links: equal sources, equal package.
# The packager is the Debian package's maintainer. The browser opens through
# xdg-open and dialogs show through zenity, as recommended for the .deb; the
# tag is written here, among the preamble lines rpmbuild reads, as CPack 3.25
# writes no weak dependency for Debian's rpmbuild.
set(CPACK_RPM_SPEC_MORE_DEFINE "Recommends: xdg-utils, zenity
%define packager ${KIV_DEB_MAINTAINER}
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _build_id_links none")
# rpmbuild only clamps file times to SOURCE_DATE_EPOCH: a file older than
# that (a source file untouched since an earlier commit) would keep its own.
# So every file gets that time, in place of the install's usual final steps
# (CPack has stripped the programs, and the manual page is compressed).
if(KIV_SOURCE_DATE_EPOCH)
  set(CPACK_RPM_SPEC_INSTALL_POST
    "find '%{buildroot}' -exec touch -h -d @${KIV_SOURCE_DATE_EPOCH} {} +")
endif()
string(TIMESTAMP _rpm_date "%a %b %d %Y" UTC)
set(_rpm_changelog ${CMAKE_BINARY_DIR}/rpm-changelog)
file(WRITE ${_rpm_changelog}
  "* ${_rpm_date} ${KIV_DEB_MAINTAINER} - ${PROJECT_VERSION}-1\n- Kiv ${PROJECT_VERSION}.\n")
set(CPACK_RPM_CHANGELOG_FILE ${_rpm_changelog})

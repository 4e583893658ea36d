# What a Windows user downloads, built with the windows preset (target
# kiv_packages, part of ALL), in ${CMAKE_BINARY_DIR}/packages:
#   kiv-desktop-setup-<version>.exe     per-user setup program (NSIS), from
#                                       packaging/windows/setup.nsi;
#   kiv-desktop-<version>-portable.zip  kiv-desktop.exe, kiv.exe and the
#                                       "portable" marker, so the kiv home is
#                                       the "data" folder beside them.
# <version> is the version record of kiv-desktop.exe (KIV_VERSION_RECORD). Both hold stripped copies of the two
# programs (the build's own keep their symbols for debugging).
#
# makensis comes from Debian's nsis package (WINPKG_PACKAGES in
# scripts/packages.sh). KIV_PACKAGES=OFF leaves both out.
option(KIV_PACKAGES "Build the setup program and the portable zip (Windows)" ON)
set(KIV_PUBLISHER "The Kiv authors" CACHE STRING "Publisher named by the setup program")

if(NOT KIV_PACKAGES)
  return()
endif()

find_program(KIV_MAKENSIS makensis)
if(NOT KIV_MAKENSIS)
  message(FATAL_ERROR "makensis not found: the setup program needs NSIS "
    "(apt-get install nsis; scripts/packages.sh lists it in WINPKG_PACKAGES), "
    "or configure with -DKIV_PACKAGES=OFF to build without the packages.")
endif()
if(NOT CMAKE_STRIP)
  message(FATAL_ERROR "no strip program for the packaged executables (CMAKE_STRIP)")
endif()

set(_pkg_dir ${CMAKE_BINARY_DIR}/packages)
set(_stage ${_pkg_dir}/stage)
set(_portable ${_pkg_dir}/portable)
set(_setup ${_pkg_dir}/kiv-desktop-setup-${KIV_VERSION_RECORD}.exe)
set(_zip ${_pkg_dir}/kiv-desktop-${KIV_VERSION_RECORD}-portable.zip)
set(_nsi ${PROJECT_SOURCE_DIR}/packaging/windows/setup.nsi)
set(_marker ${PROJECT_SOURCE_DIR}/packaging/windows/portable)

set(_staged)
foreach(_program kiv-desktop kiv)
  set(_out ${_stage}/${_program}.exe)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}
    COMMAND ${CMAKE_STRIP} -o ${_out} $<TARGET_FILE:${_program}>
    DEPENDS ${_program}
    COMMENT "Stripping ${_program}.exe for the packages"
    VERBATIM)
  list(APPEND _staged ${_out})
endforeach()

add_custom_command(OUTPUT ${_setup}
  COMMAND ${KIV_MAKENSIS} -V2 -INPUTCHARSET UTF8
          -DVERSION=${KIV_VERSION_RECORD}
          -DVERSION4=${KIV_VERSION_RECORD}
          -DPUBLISHER=${KIV_PUBLISHER}
          -DSTAGE_DIR=${_stage}
          -DICON=${KIV_APP_ICON_ICO}
          -DOUTFILE=${_setup}
          ${_nsi}
  DEPENDS ${_nsi} ${_staged} ${KIV_APP_ICON_ICO} kiv_app_icon
  COMMENT "Building the setup program kiv-desktop-setup-${KIV_VERSION_RECORD}.exe"
  VERBATIM)

# The folder is made afresh, so nothing left from an earlier layout is zipped.
add_custom_command(OUTPUT ${_zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_portable}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_portable}
  COMMAND ${CMAKE_COMMAND} -E copy ${_staged} ${_marker} ${_portable}
  COMMAND ${CMAKE_COMMAND} -E chdir ${_portable}
          ${CMAKE_COMMAND} -E tar cf ${_zip} --format=zip kiv-desktop.exe kiv.exe portable
  DEPENDS ${_staged} ${_marker}
  COMMENT "Packing kiv-desktop-${KIV_VERSION_RECORD}-portable.zip"
  VERBATIM)

add_custom_target(kiv_packages ALL DEPENDS ${_setup} ${_zip})

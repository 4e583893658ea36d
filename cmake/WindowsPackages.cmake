# What a Windows user downloads, built with the windows preset (target
# kiv_packages, part of ALL), in ${CMAKE_BINARY_DIR}/packages:
#   kiv-desktop-setup-<version>.exe     per-user setup program (NSIS), from
#                                       packaging/windows/setup.nsi;
#   kiv-desktop-<version>-portable.zip  kiv-desktop.exe, kiv.exe and the
#                                       "portable" marker, so the kiv home is
#                                       the "data" folder beside them;
#   kiv-desktop-<version>-x64.msi       the Windows Installer package for
#                                       administrators (all users), from
#                                       packaging/windows/msi/kiv.wxs by
#                                       cmake/WriteMsi.cmake (wixl, msitools);
#   winget/                             the winget manifests of the setup
#                                       program (below);
#   SHA256SUMS                          their checksums, for sha256sum -c.
# <version> is the version record of kiv-desktop.exe (KIV_VERSION_RECORD). Both hold stripped copies of the two
# programs (the build's own keep their symbols for debugging). The setup
# program also carries a stripped kiv-relaunch.exe (from tools/), which it
# runs from its temporary folder and never installs.
#
# makensis comes from Debian's nsis package (WINPKG_PACKAGES in
# scripts/packages.sh). KIV_PACKAGES=OFF leaves them all out.
#
# The winget manifests, in packages/winget: the three files of a multi-file
# manifest for the Windows Package Manager (schema 1.10.0), named as its
# repository names them: Kiv.KivDesktop.yaml (version),
# Kiv.KivDesktop.installer.yaml and Kiv.KivDesktop.locale.en-US.yaml (default
# locale), written by cmake/WriteWingetManifests.cmake from the templates in
# packaging/windows/winget/. They offer the one setup program twice: per user
# (/CurrentUser, into %LOCALAPPDATA%\Programs\Kiv, uninstall entry in HKCU)
# and for all users (/AllUsers, into %ProgramFiles%\Kiv, entry in HKLM,
# elevated), with its SHA-256, read from the file at build time, and the
# address it is downloaded from: KIV_DOWNLOAD_URL, the address of the folder
# a release publishes the setup program in, to which
# /kiv-desktop-setup-<version>.exe is appended. A third installer is the
# Windows Installer package (type wix, all users, its ProductCode and
# UpgradeCode, /kiv-desktop-<version>-x64.msi in the same folder). Its default, on the reserved
# .invalid domain, is a placeholder: a release sets the real one, e.g.
#   cmake --preset windows -DKIV_DOWNLOAD_URL=https://example.org/kiv/2.6.0.0
# The release date is KIV_RELEASE_DATE, the pages KIV_HOMEPAGE
# (CMakeLists.txt). tests/packages/winget.sh checks them against the schemas.
option(KIV_PACKAGES "Build the setup program and the portable zip (Windows)" ON)
set(KIV_PUBLISHER "The Kiv authors" CACHE STRING "Publisher named by the setup program")
set(KIV_DOWNLOAD_URL "https://kiv.invalid/download" CACHE STRING
  "Address (http or https) of the folder the setup program is published in: the winget manifests download <address>/kiv-desktop-setup-<version>.exe")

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
set(_tools ${_pkg_dir}/tools)
set(_portable ${_pkg_dir}/portable)
set(_setup ${_pkg_dir}/kiv-desktop-setup-${KIV_VERSION_RECORD}.exe)
set(_zip ${_pkg_dir}/kiv-desktop-${KIV_VERSION_RECORD}-portable.zip)
set(_nsi ${PROJECT_SOURCE_DIR}/packaging/windows/setup.nsi)
set(_msi ${_pkg_dir}/kiv-desktop-${KIV_VERSION_RECORD}-x64.msi)
set(_wxs ${PROJECT_SOURCE_DIR}/packaging/windows/msi/kiv.wxs)
set(_msi_script ${PROJECT_SOURCE_DIR}/cmake/WriteMsi.cmake)
set(_marker ${PROJECT_SOURCE_DIR}/packaging/windows/portable)
set(KIV_WINGET_ID Kiv.KivDesktop)
set(_winget_script ${PROJECT_SOURCE_DIR}/cmake/WriteWingetManifests.cmake)
set(_winget_templates ${PROJECT_SOURCE_DIR}/packaging/windows/winget)
set(_winget_inputs ${_winget_script} ${_winget_templates}/version.yaml.in
  ${_winget_templates}/installer.yaml.in ${_winget_templates}/locale.en-US.yaml.in)
string(REGEX REPLACE "/+$" "" _download_url "${KIV_DOWNLOAD_URL}")
if(NOT _download_url MATCHES "^[Hh][Tt][Tt][Pp][Ss]?://[^/]")
  message(FATAL_ERROR "KIV_DOWNLOAD_URL is \"${KIV_DOWNLOAD_URL}\": the winget manifests "
    "need the http or https address of the folder the setup program is published in")
endif()

# Time stamps in the packages: SOURCE_DATE_EPOCH (CMakeLists.txt), which strip
# also writes into the PE header of the copies it makes, and UTC for the
# zip's local DOS times.
if(KIV_SOURCE_DATE_EPOCH)
  set(_epoch_env ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${KIV_SOURCE_DATE_EPOCH} TZ=UTC)
else()
  set(_epoch_env ${CMAKE_COMMAND} -E env TZ=UTC)
endif()

set(_staged)
foreach(_program kiv-desktop kiv)
  set(_out ${_stage}/${_program}.exe)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}
    COMMAND ${_epoch_env} ${CMAKE_STRIP} -o ${_out} $<TARGET_FILE:${_program}>
    DEPENDS ${_program}
    COMMENT "Stripping ${_program}.exe for the packages"
    VERBATIM)
  list(APPEND _staged ${_out})
endforeach()
set(_relaunch ${_tools}/kiv-relaunch.exe)
add_custom_command(OUTPUT ${_relaunch}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_tools}
  COMMAND ${_epoch_env} ${CMAKE_STRIP} -o ${_relaunch} $<TARGET_FILE:kiv-relaunch>
  DEPENDS kiv-relaunch
  COMMENT "Stripping kiv-relaunch.exe for the setup program"
  VERBATIM)

# The Windows Installer package's codes. The UpgradeCode is written once, in
# kiv.wxs; the ProductCode is a name-based GUID of the version under it, so a
# new version gets a new one and every build of a version the same.
# Windows Installer compares a.b.c of a.b.c.d, within 255.255.65535.
file(STRINGS ${_wxs} _upgrade_line REGEX "UpgradeCode=\"[-0-9A-F]+\"")
string(REGEX MATCH "UpgradeCode=\"([-0-9A-F]+)\"" _ "${_upgrade_line}")
set(KIV_MSI_UPGRADE_CODE "{${CMAKE_MATCH_1}}")
if(KIV_MSI_UPGRADE_CODE STREQUAL "{}")
  message(FATAL_ERROR "no UpgradeCode in ${_wxs}")
endif()
string(UUID KIV_MSI_PRODUCT_CODE NAMESPACE ${CMAKE_MATCH_1} NAME "Kiv ${KIV_VERSION_RECORD}"
  TYPE SHA1 UPPER)
set(KIV_MSI_PRODUCT_CODE "{${KIV_MSI_PRODUCT_CODE}}")
string(REPLACE "." ";" _fields "${KIV_VERSION_RECORD}")
list(GET _fields 0 _major)
list(GET _fields 1 _minor)
list(GET _fields 2 _build)
if(_major GREATER 255 OR _minor GREATER 255 OR _build GREATER 65535)
  message(FATAL_ERROR "KIV_VERSION_RECORD ${KIV_VERSION_RECORD}: Windows Installer takes at most 255.255.65535 in the first three fields")
endif()

# The time the package's summary gives, for its test to read back.
set(KIV_MSI_EPOCH "${KIV_SOURCE_DATE_EPOCH}" CACHE INTERNAL "SOURCE_DATE_EPOCH of the Windows Installer package")

# kiv_msi(<var> STAGE <folder> TOOLS <folder> OUT <package>): the command line
# that builds the Windows Installer package from the programs in STAGE and the
# helper in TOOLS.
function(kiv_msi var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "STAGE;TOOLS;OUT" "")
  string(REGEX REPLACE "[{}]" "" _product_code "${KIV_MSI_PRODUCT_CODE}")
  set(${var} ${CMAKE_COMMAND}
    -DWXS=${_wxs}
    -DOUT=${arg_OUT}
    -DVERSION=${KIV_VERSION_RECORD}
    -DPRODUCT_CODE=${_product_code}
    -DPUBLISHER=${KIV_PUBLISHER}
    -DHELP_LINK=${KIV_HOMEPAGE}
    -DSTAGE=${arg_STAGE}
    -DTOOLS=${arg_TOOLS}
    -DICON=${KIV_APP_ICON_ICO}
    -DEPOCH=${KIV_SOURCE_DATE_EPOCH}
    -P ${_msi_script}
    PARENT_SCOPE)
endfunction()

# kiv_makensis(<var> STAGE <folder> TOOLS <folder> OUT <setup> [SIGN <command>]):
# the command line that builds the setup program from the programs in STAGE
# and the helper in TOOLS; with SIGN,
# the uninstaller inside it and the setup program itself are signed by
# running SIGN with the file's path.
function(kiv_makensis var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "STAGE;TOOLS;OUT;SIGN" "")
  set(_cmd ${_epoch_env} ${KIV_MAKENSIS} -V2 -INPUTCHARSET UTF8
    -DVERSION=${KIV_VERSION_RECORD}
    -DVERSION4=${KIV_VERSION_RECORD}
    -DPUBLISHER=${KIV_PUBLISHER}
    -DSTAGE_DIR=${arg_STAGE}
    -DRELAUNCH=${arg_TOOLS}/kiv-relaunch.exe
    -DMSI_UPGRADE_CODE=${KIV_MSI_UPGRADE_CODE}
    -DICON=${KIV_APP_ICON_ICO}
    -DOUTFILE=${arg_OUT})
  if(arg_SIGN)
    list(APPEND _cmd "-DSIGN=${arg_SIGN}")
  endif()
  set(${var} ${_cmd} ${_nsi} PARENT_SCOPE)
endfunction()

# kiv_zip(<var> FROM <folder> OUT <zip> DIR <folder>): the commands that pack
# the portable zip from the two programs in FROM and the marker, laid out in
# DIR. That folder is made afresh,
# so nothing left from an earlier layout is zipped; the members go in a fixed
# order.
function(kiv_zip var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FROM;OUT;DIR" "")
  set(${var}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${arg_DIR}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${arg_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${arg_FROM}/kiv-desktop.exe ${arg_FROM}/kiv.exe ${_marker} ${arg_DIR}
    COMMAND ${CMAKE_COMMAND} -E chdir ${arg_DIR}
            ${_epoch_env} ${CMAKE_COMMAND} -E tar cf ${arg_OUT} --format=zip kiv-desktop.exe kiv.exe portable
    PARENT_SCOPE)
endfunction()

# kiv_winget(<var> <files var> SETUP <setup> MSI <package> OUT <folder>): the
# command line that writes the winget manifests of SETUP and MSI into OUT, and
# the files it writes (in the order SHA256SUMS lists them).
function(kiv_winget var files_var)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "SETUP;MSI;OUT" "")
  set(${var} ${CMAKE_COMMAND}
    -DSETUP=${arg_SETUP}
    -DMSI=${arg_MSI}
    -DMSI_URL=${_download_url}/kiv-desktop-${KIV_VERSION_RECORD}-x64.msi
    -DMSI_PRODUCT_CODE=${KIV_MSI_PRODUCT_CODE}
    -DMSI_UPGRADE_CODE=${KIV_MSI_UPGRADE_CODE}
    -DOUT=${arg_OUT}
    -DTEMPLATES=${_winget_templates}
    -DID=${KIV_WINGET_ID}
    -DVERSION=${KIV_VERSION_RECORD}
    -DPUBLISHER=${KIV_PUBLISHER}
    -DURL=${_download_url}/kiv-desktop-setup-${KIV_VERSION_RECORD}.exe
    -DRELEASE_DATE=${KIV_RELEASE_DATE}
    -DHOMEPAGE=${KIV_HOMEPAGE}
    -P ${_winget_script}
    PARENT_SCOPE)
  set(${files_var}
    ${arg_OUT}/${KIV_WINGET_ID}.installer.yaml
    ${arg_OUT}/${KIV_WINGET_ID}.locale.en-US.yaml
    ${arg_OUT}/${KIV_WINGET_ID}.yaml
    PARENT_SCOPE)
endfunction()

kiv_makensis(_makensis STAGE ${_stage} TOOLS ${_tools} OUT ${_setup})
add_custom_command(OUTPUT ${_setup}
  COMMAND ${_makensis}
  DEPENDS ${_nsi} ${_staged} ${_relaunch} ${KIV_APP_ICON_ICO} kiv_app_icon
  COMMENT "Building the setup program kiv-desktop-setup-${KIV_VERSION_RECORD}.exe"
  VERBATIM)

kiv_msi(_msi_command STAGE ${_stage} TOOLS ${_tools} OUT ${_msi})
add_custom_command(OUTPUT ${_msi}
  COMMAND ${_msi_command}
  DEPENDS ${_wxs} ${_msi_script} ${_staged} ${_relaunch} ${KIV_APP_ICON_ICO} kiv_app_icon
  COMMENT "Building the Windows Installer package kiv-desktop-${KIV_VERSION_RECORD}-x64.msi"
  VERBATIM)

kiv_zip(_zip_commands FROM ${_stage} OUT ${_zip} DIR ${_portable})
add_custom_command(OUTPUT ${_zip}
  ${_zip_commands}
  DEPENDS ${_staged} ${_marker}
  COMMENT "Packing kiv-desktop-${KIV_VERSION_RECORD}-portable.zip"
  VERBATIM)

kiv_winget(_winget _winget_files SETUP ${_setup} MSI ${_msi} OUT ${_pkg_dir}/winget)
add_custom_command(OUTPUT ${_winget_files}
  COMMAND ${_winget}
  DEPENDS ${_setup} ${_msi} ${_winget_inputs}
  COMMENT "Writing the winget manifests of kiv-desktop-setup-${KIV_VERSION_RECORD}.exe"
  VERBATIM)

set(_checksums ${CMAKE_COMMAND} -P ${PROJECT_SOURCE_DIR}/cmake/WriteChecksums.cmake)
add_custom_command(OUTPUT ${_pkg_dir}/SHA256SUMS
  COMMAND ${_checksums} ${_setup} ${_msi} ${_zip} ${_winget_files}
  DEPENDS ${_setup} ${_msi} ${_zip} ${_winget_files} ${PROJECT_SOURCE_DIR}/cmake/WriteChecksums.cmake
  COMMENT "Writing the packages' SHA256SUMS"
  VERBATIM)

add_custom_target(kiv_packages ALL DEPENDS ${_setup} ${_msi} ${_zip} ${_winget_files} ${_pkg_dir}/SHA256SUMS)

# Signed packages, in packages/signed: target kiv_signed_packages (not part of
# ALL), built again each time it is asked for. scripts/sign.sh signs each
# file with the certificate its environment names (KIV_SIGN_CERTIFICATE and
# the rest; see that script): the two programs and the helper before they are
# packed, the uninstaller inside the setup program, the setup program itself,
# and the Windows Installer package. The
# signed setup program has winget manifests of its own (signed/winget), as its
# SHA-256 is another.
set(_signed ${_pkg_dir}/signed)
set(_sign sh ${PROJECT_SOURCE_DIR}/scripts/sign.sh)
set(_signed_setup ${_signed}/kiv-desktop-setup-${KIV_VERSION_RECORD}.exe)
set(_signed_zip ${_signed}/kiv-desktop-${KIV_VERSION_RECORD}-portable.zip)
# makensis runs its finalize commands through the shell: the script's path quoted.
set(_sign_line "sh \"${PROJECT_SOURCE_DIR}/scripts/sign.sh\"")
kiv_makensis(_signed_makensis STAGE ${_signed}/stage TOOLS ${_signed}/tools OUT ${_signed_setup}
  SIGN "${_sign_line}")
set(_signed_msi ${_signed}/kiv-desktop-${KIV_VERSION_RECORD}-x64.msi)
kiv_msi(_signed_msi_command STAGE ${_signed}/stage TOOLS ${_signed}/tools OUT ${_signed_msi})
kiv_zip(_signed_zip_commands FROM ${_signed}/stage OUT ${_signed_zip} DIR ${_signed}/portable)
kiv_winget(_signed_winget _signed_winget_files SETUP ${_signed_setup} MSI ${_signed_msi}
  OUT ${_signed}/winget)
add_custom_target(kiv_signed_packages
  COMMAND ${_sign} --check
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_signed}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_signed}/stage ${_signed}/tools
  COMMAND ${_sign} ${_stage}/kiv-desktop.exe ${_signed}/stage/kiv-desktop.exe
  COMMAND ${_sign} ${_stage}/kiv.exe ${_signed}/stage/kiv.exe
  COMMAND ${_sign} ${_relaunch} ${_signed}/tools/kiv-relaunch.exe
  COMMAND ${_signed_makensis}
  COMMAND ${_signed_msi_command}
  COMMAND ${_sign} ${_signed_msi}
  ${_signed_zip_commands}
  COMMAND ${_signed_winget}
  COMMAND ${_checksums} ${_signed_setup} ${_signed_msi} ${_signed_zip} ${_signed_winget_files}
  DEPENDS ${_nsi} ${_wxs} ${_msi_script} ${_staged} ${_relaunch} ${KIV_APP_ICON_ICO} ${_marker} ${_winget_inputs}
  COMMENT "Building the signed packages in packages/signed"
  VERBATIM)
add_dependencies(kiv_signed_packages kiv_app_icon)

# Builds the Windows Installer package from packaging/windows/msi/kiv.wxs:
#   cmake -DWXS=<kiv.wxs> -DOUT=<package.msi> -DVERSION=<a.b.c.d>
#         -DPRODUCT_CODE=<GUID, no braces> -DPUBLISHER=<publisher> -DHELP_LINK=<address>
#         -DSTAGE=<folder> -DTOOLS=<folder> -DICON=<kiv.ico> [-DEPOCH=<seconds>]
#         -P WriteMsi.cmake
# wixl writes the tables; msibuild then adds what wixl cannot write:
# - the EndKiv custom action's row: kiv-relaunch.exe from the Binary table
#   (type 2), deferred (1024), not impersonated (2048), its failure failing
#   the install;
# - the sequence: EndKiv first in the script (right after InstallInitialize),
#   the removal of an older version (RemoveExistingProducts) after it, inside
#   the same transaction, so a failure rolls the older version back;
#   ARPINSTALLLOCATION set once the folders are known (after CostFinalize);
# - the conditions of the optional shortcuts (NODESKTOP, AUTOSTART; an
#   uninstall removes the Startup shortcut whatever it is given);
# - an inclusive maximum in the upgrade row, so a package of the same a.b.c
#   replaces the installed one;
# - the package code: a GUID derived from the package's own contents, so it
#   changes whenever they do and every build of one commit gives the same.
# The summary's dates are EPOCH (the time of the commit), written by running
# wixl under faketime with a stopped clock; without EPOCH, the time of the
# build. The package is written beside OUT and moved into place once whole.
cmake_minimum_required(VERSION 3.25)
foreach(_var WXS OUT VERSION PRODUCT_CODE PUBLISHER HELP_LINK STAGE TOOLS ICON)
  if(NOT DEFINED ${_var} OR "${${_var}}" STREQUAL "")
    message(FATAL_ERROR "WriteMsi.cmake: -D${_var}=... is missing")
  endif()
endforeach()

find_program(WIXL wixl)
find_program(MSIBUILD msibuild)
find_program(MSIINFO msiinfo)
if(NOT WIXL OR NOT MSIBUILD OR NOT MSIINFO)
  message(FATAL_ERROR "WriteMsi.cmake: wixl and msibuild are needed (apt-get install wixl msitools)")
endif()

set(_partial "${OUT}.partial")
file(REMOVE "${_partial}")
# The cabinet keeps each file's modification time: the programs are packed
# from copies that carry EPOCH's. wixl finds sources only by relative paths:
# it runs in that folder.
set(_files "${OUT}.files")
file(REMOVE_RECURSE "${_files}")
file(MAKE_DIRECTORY "${_files}")
file(COPY "${STAGE}/kiv-desktop.exe" "${STAGE}/kiv.exe" "${TOOLS}/kiv-relaunch.exe" "${ICON}"
  DESTINATION "${_files}")
cmake_path(GET ICON FILENAME _icon)
if(EPOCH)
  file(GLOB _copies "${_files}/*")
  execute_process(COMMAND touch -d @${EPOCH} ${_copies} RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "WriteMsi.cmake: touch -d @${EPOCH} failed")
  endif()
endif()
set(_wixl ${WIXL} -a x64 -o ${_partial}
  -D Version=${VERSION} -D ProductCode=${PRODUCT_CODE} -D "Publisher=${PUBLISHER}"
  -D HelpLink=${HELP_LINK} -D Stage=. -D Tools=. -D Icon=${_icon} ${WXS})
if(EPOCH)
  find_program(FAKETIME faketime)
  if(NOT FAKETIME)
    message(FATAL_ERROR "WriteMsi.cmake: faketime is needed for the package's dates (apt-get install faketime)")
  endif()
  # string(TIMESTAMP) takes SOURCE_DATE_EPOCH from the environment.
  set(ENV{SOURCE_DATE_EPOCH} "${EPOCH}")
  string(TIMESTAMP _date "%Y-%m-%d %H:%M:%S" UTC)
  # No leading @: the clock stands still at that time.
  set(_wixl ${CMAKE_COMMAND} -E env TZ=UTC ${FAKETIME} "${_date}" ${_wixl})
endif()
execute_process(COMMAND ${_wixl} WORKING_DIRECTORY "${_files}" RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0 OR NOT EXISTS "${_partial}")
  message(FATAL_ERROR "WriteMsi.cmake: wixl failed (${_rc}): ${_err}")
endif()

execute_process(COMMAND ${MSIINFO} export ${_partial} Property OUTPUT_VARIABLE _properties)
string(REGEX MATCH "\nUpgradeCode\t({[-0-9A-F]+})" _ "${_properties}")
set(UPGRADE_CODE "${CMAKE_MATCH_1}")
if(UPGRADE_CODE STREQUAL "")
  message(FATAL_ERROR "WriteMsi.cmake: no UpgradeCode in the Property table")
endif()

set(_queries
  "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('EndKiv', 3074, 'KivRelaunch', 'end \"[INSTALLDIR]kiv-desktop.exe\" \"[INSTALLDIR]kiv.exe\"')"
  "UPDATE `InstallExecuteSequence` SET `Sequence` = 1001 WHERE `Action` = 'SetInstallLocation'"
  "UPDATE `InstallExecuteSequence` SET `Sequence` = 1501 WHERE `Action` = 'EndKiv'"
  "UPDATE `InstallExecuteSequence` SET `Sequence` = 1502 WHERE `Action` = 'RemoveExistingProducts'"
  "UPDATE `Component` SET `Condition` = 'NOT NODESKTOP' WHERE `Component` = 'DesktopShortcut'"
  # A component whose condition is false is left alone by an uninstall too:
  # the uninstall, which is not given AUTOSTART, must see it.
  "UPDATE `Component` SET `Condition` = 'AUTOSTART OR REMOVE~=\"ALL\"' WHERE `Component` = 'StartupShortcut'"
  # Attributes are part of the row's key: the row is written anew.
  "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'"
  "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES ('${UPGRADE_CODE}', '${VERSION}', 513, 'WIX_UPGRADE_DETECTED')")
foreach(_query IN LISTS _queries)
  execute_process(COMMAND ${MSIBUILD} ${_partial} -q "${_query}" RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "WriteMsi.cmake: msibuild -q \"${_query}\" failed (${_rc}): ${_err}")
  endif()
endforeach()

# wixl writes a random package code: it is set to nothing in particular
# first, so that the contents the real one is derived from are the same in
# every build.
function(set_package_code code)
  execute_process(COMMAND ${MSIBUILD} ${_partial} -s Kiv "${PUBLISHER}" "x64;1033" "{${code}}"
    RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "WriteMsi.cmake: msibuild -s failed (${_rc}): ${_err}")
  endif()
endfunction()
set_package_code(00000000-0000-0000-0000-000000000000)
file(SHA256 "${_partial}" _hash)
string(UUID _package_code NAMESPACE "${PRODUCT_CODE}" NAME "${_hash}" TYPE SHA1 UPPER)
set_package_code(${_package_code})
file(RENAME "${_partial}" "${OUT}")
file(REMOVE_RECURSE "${_files}")

# Writes the winget manifests of one setup program: the three files of a
# multi-file manifest (schema 1.10.0) that the Windows Package Manager's
# repository takes, named as it names them, into a folder made afresh:
#   <ID>.yaml                 version: identifier, version, default locale
#   <ID>.installer.yaml       the setup program, as a per-user and an
#                             all-users installer, and the Windows Installer
#                             package, as a second all-users one
#   <ID>.locale.en-US.yaml    default locale: publisher, name, descriptions
# from packaging/windows/winget/{version,installer,locale.en-US}.yaml.in.
#   cmake -DSETUP=<setup.exe> -DOUT=<folder> -DTEMPLATES=<folder> -DID=<id>
#         -DVERSION=<version> -DPUBLISHER=<publisher> -DURL=<download address>
#         -DRELEASE_DATE=<YYYY-MM-DD> -DHOMEPAGE=<address>
#         -DMSI=<package.msi> -DMSI_URL=<download address>
#         -DMSI_PRODUCT_CODE=<{GUID}> -DMSI_UPGRADE_CODE=<{GUID}>
#         -P WriteWingetManifests.cmake
# The SHA-256s are the setup program's and the package's own, read here, so the manifests are
# written again whenever it is built again. Nothing of the build (its path,
# the time) goes into them: one setup program always gives the same files.
cmake_minimum_required(VERSION 3.25)
foreach(_var SETUP OUT TEMPLATES ID VERSION PUBLISHER URL RELEASE_DATE HOMEPAGE
    MSI MSI_URL MSI_PRODUCT_CODE MSI_UPGRADE_CODE)
  if(NOT DEFINED ${_var} OR "${${_var}}" STREQUAL "")
    message(FATAL_ERROR "WriteWingetManifests.cmake: -D${_var}=... is missing")
  endif()
endforeach()

# yaml_scalar(<var> <value>): the value as a YAML scalar that every reader
# takes for that very string: plain where nothing in it can be read as
# another type or as YAML syntax (a name, a dotted version of three parts or
# more, an address, a hash with a letter in it), else single-quoted. A date
# such as 2026-12-17 is quoted, or a YAML 1.1 reader makes a date of it.
function(yaml_scalar var value)
  string(TOLOWER "${value}" _lower)
  if(value MATCHES "[\n\r\t]")
    message(FATAL_ERROR "WriteWingetManifests.cmake: a line break or tab in \"${value}\"")
  elseif(_lower MATCHES "^(y|n|yes|no|true|false|on|off|null)$")
    set(_plain OFF)
  elseif(value MATCHES "^[A-Za-z]([A-Za-z0-9 ._()+/-]*[A-Za-z0-9._()+/-])?$"
      OR value MATCHES "^[0-9]+(\\.[0-9]+)(\\.[0-9]+)+$"
      OR value MATCHES "^[Hh][Tt][Tt][Pp][Ss]?://[A-Za-z0-9._~/?=&%+-]+$"
      OR (value MATCHES "^[0-9A-Fa-f]+$" AND value MATCHES "[A-Fa-f]"))
    set(_plain ON)
  else()
    set(_plain OFF)
  endif()
  if(_plain)
    set(${var} "${value}" PARENT_SCOPE)
  else()
    string(REPLACE "'" "''" _quoted "${value}")
    set(${var} "'${_quoted}'" PARENT_SCOPE)
  endif()
endfunction()

if(NOT EXISTS "${SETUP}")
  message(FATAL_ERROR "WriteWingetManifests.cmake: no setup program ${SETUP}")
endif()
file(SHA256 "${SETUP}" _hash)
string(TOUPPER "${_hash}" _hash)
if(NOT EXISTS "${MSI}")
  message(FATAL_ERROR "WriteWingetManifests.cmake: no Windows Installer package ${MSI}")
endif()
file(SHA256 "${MSI}" _msi_hash)
string(TOUPPER "${_msi_hash}" _msi_hash)

# The identifier as it is names the files.
set(_id_name "${ID}")
yaml_scalar(ID "${ID}")
yaml_scalar(VERSION "${VERSION}")
yaml_scalar(COPYRIGHT "Copyright (C) ${PUBLISHER}")
yaml_scalar(PUBLISHER "${PUBLISHER}")
yaml_scalar(URL "${URL}")
yaml_scalar(RELEASE_DATE "${RELEASE_DATE}")
yaml_scalar(HOMEPAGE "${HOMEPAGE}")
yaml_scalar(SHA256 "${_hash}")
yaml_scalar(MSI_URL "${MSI_URL}")
yaml_scalar(MSI_SHA256 "${_msi_hash}")
yaml_scalar(MSI_PRODUCT_CODE "${MSI_PRODUCT_CODE}")
yaml_scalar(MSI_UPGRADE_CODE "${MSI_UPGRADE_CODE}")
set(_known ID VERSION COPYRIGHT PUBLISHER URL RELEASE_DATE HOMEPAGE SHA256
  MSI_URL MSI_SHA256 MSI_PRODUCT_CODE MSI_UPGRADE_CODE)

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
foreach(_kind version installer locale.en-US)
  file(READ "${TEMPLATES}/${_kind}.yaml.in" _text)
  # string(CONFIGURE) would make an unknown name empty without a word.
  string(REGEX MATCHALL "@[A-Za-z_0-9]+@" _refs "${_text}")
  foreach(_ref ${_refs})
    string(REPLACE "@" "" _name "${_ref}")
    if(NOT _name IN_LIST _known)
      message(FATAL_ERROR "WriteWingetManifests.cmake: ${_kind}.yaml.in names ${_ref}, which is not one of ${_known}")
    endif()
  endforeach()
  string(CONFIGURE "${_text}" _text @ONLY)
  if(_kind STREQUAL "version")
    set(_file "${OUT}/${_id_name}.yaml")
  else()
    set(_file "${OUT}/${_id_name}.${_kind}.yaml")
  endif()
  file(WRITE "${_file}" "${_text}")
endforeach()

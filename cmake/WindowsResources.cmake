# The manifest and version record of the programs that ship beside the
# launcher (kiv.exe, kiv-relaunch.exe): run as the user who starts them, aware
# of long paths, for Windows 10 and 11, and named in Task Manager and file
# properties with their own description and the launcher's product name and
# version record. kiv-desktop.exe has resources of its own
# (cmd/kiv-desktop/resources/).

# Gives `target` (a Windows executable) those resources, its description
# being `description`.
function(kiv_windows_program_resources target description)
  set(KIV_PROGRAM_DESCRIPTION "${description}")
  set(KIV_PROGRAM_FILE "${target}.exe")
  set(KIV_PROGRAM_MANIFEST "${target}.manifest")
  string(REPLACE "." "," KIV_VERSION_RECORD_NUMBERS "${KIV_VERSION_RECORD}")
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/WindowsProgram.manifest.in
    ${_dir}/${target}.manifest @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/WindowsProgram.rc.in ${_dir}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${_dir}/${target}.rc)
  # windres finds the manifest on its include path and tells the build
  # nothing about it.
  set_source_files_properties(${_dir}/${target}.rc PROPERTIES
    INCLUDE_DIRECTORIES "${_dir}"
    OBJECT_DEPENDS "${_dir}/${target}.manifest")
endfunction()

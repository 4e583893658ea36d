; Setup program for Kiv on Windows: a per-user install (no elevation) of
; kiv-desktop.exe and the kiv.exe service beside it, with a Start-menu
; shortcut, an optional desktop shortcut and an entry in Apps & Features.
;
; Built by CMake (cmake/WindowsPackages.cmake), which defines:
;   VERSION       the product version: the version record of kiv-desktop.exe
;   VERSION4      the same in four parts, for the setup's own version record
;   PUBLISHER     Publisher / CompanyName
;   STAGE_DIR     folder holding kiv-desktop.exe and kiv.exe
;   ICON          kiv.ico
;   OUTFILE       the setup program to write
;   SIGN          (optional) a command that signs the file named after it in
;                 place: the uninstaller inside the setup program, then the
;                 setup program itself
;
; Command line (besides NSIS' own /S and /D=):
;   /NODESKTOP    no desktop shortcut (also removes one an earlier install made)
;
; Upgrading in place: a running kiv-desktop.exe or kiv.exe cannot be
; overwritten or deleted, but it can be renamed. Such a file is moved aside to
; <name>.old and the new one written; the running copy goes on until it ends,
; and the next install or the uninstaller removes the leftover.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true
; The files' own times are not stored: the installed copies get the time of
; the install, and one set of sources always gives the same setup program.
SetDateSave off

!ifdef SIGN
  !uninstfinalize '${SIGN} "%1"' = 0
  !finalize '${SIGN} "%1"' = 0
!endif

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Kiv"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kiv"
!define UNINSTALLER "uninstall.exe"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Kiv"
; An upgrade goes where the last install went.
InstallDirRegKey HKCU "${UNINST_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) ${PUBLISHER}"

Var KivHome

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\kiv-desktop.exe"
!define MUI_FINISHPAGE_RUN_TEXT "$(RunKiv)"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "$(DataKept)"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "$(DataKeptFinish)"
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString SecProgram ${LANG_ENGLISH} "Kiv (required)"
LangString SecProgram ${LANG_SIMPCHINESE} "Kiv（必需）"
LangString SecDesktopName ${LANG_ENGLISH} "Desktop shortcut"
LangString SecDesktopName ${LANG_SIMPCHINESE} "桌面快捷方式"
LangString RunKiv ${LANG_ENGLISH} "Start Kiv"
LangString RunKiv ${LANG_SIMPCHINESE} "启动 Kiv"
LangString DataKept ${LANG_ENGLISH} "Kiv will be removed from your computer. Your Kiv data in $KivHome is kept; delete that folder yourself if you no longer need it."
LangString DataKept ${LANG_SIMPCHINESE} "将从您的计算机中卸载 Kiv。您在 $KivHome 中的 Kiv 数据会被保留；如不再需要，请自行删除该文件夹。"
LangString DataKeptFinish ${LANG_ENGLISH} "Kiv has been removed from your computer.$\r$\n$\r$\nYour Kiv data in $KivHome was kept; delete that folder yourself if you no longer need it."
LangString DataKeptFinish ${LANG_SIMPCHINESE} "Kiv 已从您的计算机中卸载。$\r$\n$\r$\n您在 $KivHome 中的 Kiv 数据已保留；如不再需要，请自行删除该文件夹。"
LangString StillRunning ${LANG_ENGLISH} "Kiv is still running. End it (kiv-desktop -stop, or in Task Manager) and click Retry."
LangString StillRunning ${LANG_SIMPCHINESE} "Kiv 仍在运行。请先结束它（kiv-desktop -stop，或在任务管理器中结束），然后点击“重试”。"

; Replaces $INSTDIR\<name> with the staged file; a copy that is running is
; renamed aside first.
!macro InstallProgram name
  Delete "$INSTDIR\${name}.old"
  ClearErrors
  Delete "$INSTDIR\${name}"
  ${If} ${Errors}
    Rename "$INSTDIR\${name}" "$INSTDIR\${name}.old"
  ${EndIf}
  File "${STAGE_DIR}\${name}"
!macroend

Section "$(SecProgram)" SecMain
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  !insertmacro InstallProgram "kiv-desktop.exe"
  !insertmacro InstallProgram "kiv.exe"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; The shortcuts start in the install folder ($OUTDIR).
  CreateShortCut "$SMPROGRAMS\Kiv.lnk" "$INSTDIR\kiv-desktop.exe" "" "$INSTDIR\kiv-desktop.exe" 0
  ; The desktop shortcut section below puts it back if it is chosen.
  Delete "$DESKTOP\Kiv.lnk"
SectionEnd

Section "$(SecDesktopName)" SecDesktop
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  CreateShortCut "$DESKTOP\Kiv.lnk" "$INSTDIR\kiv-desktop.exe" "" "$INSTDIR\kiv-desktop.exe" 0
SectionEnd

Section "-Register"
  ; The programs and the uninstaller, not the renamed copies still running.
  ${GetSize} "$INSTDIR" "/M=*.exe /S=0K /G=0" $0 $1 $2
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\kiv-desktop.exe,0"
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
SectionEnd

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/NODESKTOP" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecDesktop} 0
  ${EndIf}
FunctionEnd

; Where the user's data lives, for the uninstaller's texts: KIV_HOME, else
; .kiv in the user's folder (a portable marker does not apply to an install).
Function un.onInit
  ReadEnvStr $KivHome "KIV_HOME"
  ${If} $KivHome == ""
    ReadEnvStr $KivHome "USERPROFILE"
    StrCpy $KivHome "$KivHome\.kiv"
  ${EndIf}
FunctionEnd

; Deletes $INSTDIR\<name>; while it is running, asks to end Kiv (a silent
; uninstall gives up: exit code 2, nothing more removed).
!macro un.RemoveProgram name
  Delete "$INSTDIR\${name}.old"
  ${Do}
    ClearErrors
    Delete "$INSTDIR\${name}"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    ${If} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(StillRunning)" /SD IDCANCEL IDCANCEL`
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${Loop}
!macroend

Section "Uninstall"
  SetShellVarContext current
  !insertmacro un.RemoveProgram "kiv-desktop.exe"
  !insertmacro un.RemoveProgram "kiv.exe"
  Delete "$SMPROGRAMS\Kiv.lnk"
  Delete "$DESKTOP\Kiv.lnk"
  DeleteRegKey HKCU "${UNINST_KEY}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only if empty: whatever else the user keeps there stays.
  RMDir "$INSTDIR"
SectionEnd

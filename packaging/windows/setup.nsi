; Setup program for Kiv on Windows: kiv-desktop.exe and the kiv.exe service
; beside it, with a Start-menu shortcut, an optional desktop shortcut and an
; entry in Apps & Features; for the current user (no elevation, the default)
; or for every user of the machine (elevated).
;
; Built by CMake (cmake/WindowsPackages.cmake), which defines:
;   VERSION       the product version: the version record of kiv-desktop.exe
;   VERSION4      the same in four parts, for the setup's own version record
;   PUBLISHER     Publisher / CompanyName
;   STAGE_DIR     folder holding kiv-desktop.exe and kiv.exe
;   RELAUNCH      kiv-relaunch.exe, the helper that records and restarts the
;                 launchers an upgrade closes (run from $PLUGINSDIR, never
;                 installed)
;   ICON          kiv.ico
;   OUTFILE       the setup program to write
;   SIGN          (optional) a command that signs the file named after it in
;                 place: the uninstaller inside the setup program, then the
;                 setup program itself
;
; Command line (besides NSIS' own /S and /D=):
;   /CurrentUser  install for the current user only, as with no option:
;                 %LocalAppData%\Programs\Kiv, the uninstall entry under HKCU,
;                 the user's own shortcuts; never asks for elevation
;   /AllUsers     install for every user: $PROGRAMFILES64\Kiv, the uninstall
;                 entry under HKLM, the shortcuts (and the Startup one) of all
;                 users. Needs an elevated run: an interactive one that is not
;                 asks for elevation (it starts itself again elevated and ends
;                 with that run's exit code); a silent one fails with exit code
;                 740 and says why on standard error. With neither option an
;                 interactive run offers the choice on a page of its own,
;                 preselecting the scope Kiv is installed in already.
;   /NODESKTOP    no desktop shortcut (also removes one an earlier install made)
;   /AUTOSTART    start Kiv at sign-in (a shortcut in the Startup folder running
;                 kiv-desktop.exe -no-open); an upgrade keeps the choice made
;                 before, remembered in the uninstall key ("Autostart")
;
; A running Kiv of this installation is ended before its files are replaced
; or removed: when interactive after asking, when silent at once. Which
; processes those are is decided by file identity, never by name or path
; text: a process is this install's kiv-desktop.exe or kiv.exe when the file
; its image path names is that program (the same volume serial number and
; file id), whatever way the path is spelled: through a short (8.3) name, in
; other case, or through a hard link to the file. A copy of Kiv in another
; folder is another file and is not touched; a process whose image cannot be
; identified is not ended. Ending the launcher is enough for its service and
; whatever that started: its kill-on-close job takes them along, and the
; launcher, being gone, reports nothing.
;
; Nothing is ended when the run is bound to fail: a program of the install
; that is held (cannot be opened for writing) while no process of this
; install's Kiv runs from it is held by something that will not be ended, so
; the run fails (exit code 2) and a running Kiv is left alone. Explorer
; reading the icons of fresh shortcuts and virus scanners reading a fresh
; program hold files for moments, so a held program is tried again for up to
; IN_USE_WAIT_MS before the run fails. A
; program that Kiv runs from and something else holds as well looks no
; different until Kiv is gone (only the Restart Manager names a file's
; holders, and Wine, where this is tested, has only stubs of it): then Kiv is
; ended and the run fails after.
;
; An upgrade brings back the launchers it closed. Just before it ends a
; launcher of this install, the setup program has kiv-relaunch.exe record
; that process's command line, working directory and environment (it reads
; them from the process; the decision which processes are this install's
; stays here, by file identity). Once every file is in place and registered,
; the helper starts each recorded launcher again from the new
; kiv-desktop.exe, as the same user, in the same working directory, with its
; own environment, with -no-open first and the recorded arguments after it
; (so no second browser tab opens, while a later -no-open=false of the
; user's own still wins), without a console; the finish page then offers no
; "Start Kiv", which would start a second copy. A launcher whose environment
; cannot be read is started with the setup program's, and the user is told.
; A service that ran without its launcher is ended and not brought back; it
; has nobody to show it. Nothing is started by the uninstaller, nor by a run
; that is cancelled or fails: then nothing was ended either, or the files
; are not all new. A launcher that cannot be started again is reported (a
; message box, or standard error when silent) and does not change the exit
; code.
;
; Exit codes of both the setup program and the uninstaller: 0 done, 1
; cancelled by the user, 2 a program of the install could not be replaced or
; removed, as something other than this install's Kiv holds it (no file was
; changed; the reason goes to a message box, or to standard error when
; silent), 740 (Windows' ERROR_ELEVATION_REQUIRED) a silent run for all users
; that is not elevated (nothing was changed; the reason goes to standard
; error).
;
; The two scopes never share a folder: a run into a folder that the other
; scope's uninstall entry names fails (exit code 2, nothing changed).
; The two scopes never touch each other: each install's setup program and
; uninstaller end only the processes whose image is a program of their own
; folder (file identity, above). For an all-users install those are every
; user's, which its elevated run may end. An all-users upgrade does not bring
; back the launchers it closed, nor does its finish page offer "Start Kiv":
; an elevated run would start Kiv elevated, and another user's Kiv cannot be
; started as that user.
;
; The uninstaller finds its scope by its folder: it is the all-users install's
; when the HKLM uninstall entry names its folder, else the current user's.
; The registered quiet uninstall command is the same for both.
;
; The uninstaller: NSIS starts an uninstaller run as plain "uninstall.exe" from
; a copy in the temporary folder (so that it can delete itself) and returns at
; once with exit code 0; the copy does the work. Run in place, as
; "uninstall.exe /S _?=<install folder>" (the registered quiet uninstall
; command), it does the work itself, so its caller gets the real exit code,
; and leaves only its own file, which a copy of it started at the end
; (/CLEANUP=<process id>, in the temporary folder) deletes, with the folder,
; once it has ended. That copy cannot delete itself while it runs: it asks
; for its removal at the next restart (which only an elevated run may ask),
; and every run of the setup program or the uninstaller removes the copies
; earlier runs left.

; How long a program of the install may stay held before the run fails.
!define IN_USE_WAIT_MS 10000

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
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
!include "TextFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "nsDialogs.nsh"

!define PRODUCT "Kiv"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kiv"
!define UNINSTALLER "uninstall.exe"
!define ERROR_ELEVATION_REQUIRED 740

; The two scopes. MultiUser.nsh sets the shell folders ($SMPROGRAMS and the
; rest), SHCTX and the default folder of each; it reads the folder of an
; earlier install of that scope from its uninstall entry, so an upgrade goes
; where the last install of the scope went. The run itself never asks for
; elevation (a standard execution level); an all-users run that needs it
; starts itself again elevated (Elevate below). Its command line options and
; its page are not used: /AllUsers of a silent run that is not elevated must
; not show a message box, and the choice between the scopes must be offered
; to users who are not administrators too.
!define MULTIUSER_EXECUTIONLEVEL Standard
!define MULTIUSER_INSTALLMODE_INSTDIR "Kiv"
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINST_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!include "MultiUser.nsh"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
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
; The identities (see FileIdentity) of the install's kiv-desktop.exe and
; kiv.exe, "" for one that is not there; and how many running processes have
; each for their image.
Var LauncherId
Var ServiceId
Var Launchers
Var Services
; The processes named like Kiv's programs that could not be opened (another
; user's, where this run may not open them), for the message of a run that
; fails as a file is in use; and whether SeDebugPrivilege is on.
Var Unopened
Var DebugPrivilege
; 1 once a closed launcher runs again, from the new files.
Var Restarted
; "AllUsers" or "CurrentUser": the scope the run works in (until the page
; has chosen, the one it preselects); and 1 when the command line chose it
; (or the run is silent), so the page is not shown.
Var Scope
Var ScopeGiven
; The folder /D= gave, "" for none.
Var GivenDir
; The scope page and its two choices.
Var ScopePage
Var ScopeAllUsers
Var ScopeCurrentUser
; The uninstaller's word on the user data it keeps, for its scope.
Var DataNote
Var DataNoteFinish

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "$(RunKiv)"
!define MUI_FINISHPAGE_RUN_FUNCTION StartKivFromFinish

!insertmacro MUI_PAGE_WELCOME
Page custom ScopePageShow ScopePageLeave
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishShow
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "$DataNote"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "$DataNoteFinish"
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString SecProgram ${LANG_ENGLISH} "Kiv (required)"
LangString SecProgram ${LANG_SIMPCHINESE} "Kiv（必需）"
LangString SecDesktopName ${LANG_ENGLISH} "Desktop shortcut"
LangString SecDesktopName ${LANG_SIMPCHINESE} "桌面快捷方式"
LangString SecAutostartName ${LANG_ENGLISH} "Start Kiv when I sign in"
LangString SecAutostartName ${LANG_SIMPCHINESE} "登录时启动 Kiv"
LangString RunKiv ${LANG_ENGLISH} "Start Kiv"
LangString RunKiv ${LANG_SIMPCHINESE} "启动 Kiv"
LangString DataKept ${LANG_ENGLISH} "Kiv will be removed from your computer. Your Kiv data in $KivHome is kept; delete that folder yourself if you no longer need it."
LangString DataKept ${LANG_SIMPCHINESE} "将从您的计算机中卸载 Kiv。您在 $KivHome 中的 Kiv 数据会被保留；如不再需要，请自行删除该文件夹。"
LangString DataKeptFinish ${LANG_ENGLISH} "Kiv has been removed from your computer.$\r$\n$\r$\nYour Kiv data in $KivHome was kept; delete that folder yourself if you no longer need it."
LangString DataKeptFinish ${LANG_SIMPCHINESE} "Kiv 已从您的计算机中卸载。$\r$\n$\r$\n您在 $KivHome 中的 Kiv 数据已保留；如不再需要，请自行删除该文件夹。"
LangString KivWillClose ${LANG_ENGLISH} "Kiv is running and will be closed"
LangString KivWillClose ${LANG_SIMPCHINESE} "Kiv 正在运行，将被关闭"
LangString InUse ${LANG_ENGLISH} "$R0 is in use by another program. No file was changed."
LangString InUse ${LANG_SIMPCHINESE} "$R0 正被其他程序使用。未更改任何文件。"
LangString OtherScopeAll ${LANG_ENGLISH} "Kiv is installed in $R1 for all users. Uninstall it first, or choose another folder. No file was changed."
LangString OtherScopeAll ${LANG_SIMPCHINESE} "Kiv 已为所有用户安装在 $R1。请先卸载它，或选择其他文件夹。未更改任何文件。"
LangString OtherScopeUser ${LANG_ENGLISH} "Kiv is installed in $R1 for the current user only. Uninstall it first, or choose another folder. No file was changed."
LangString OtherScopeUser ${LANG_SIMPCHINESE} "Kiv 已只为当前用户安装在 $R1。请先卸载它，或选择其他文件夹。未更改任何文件。"
LangString InUseUnopened ${LANG_ENGLISH} "$R0 is in use by another program. No file was changed. These processes could not be opened: $Unopened."
LangString InUseUnopened ${LANG_SIMPCHINESE} "$R0 正被其他程序使用。未更改任何文件。无法打开这些进程：$Unopened。"
LangString NotReplaced ${LANG_ENGLISH} "$R0 could not be written. Kiv may be incomplete; run the setup program again."
LangString NotReplaced ${LANG_SIMPCHINESE} "无法写入 $R0。Kiv 可能不完整；请重新运行安装程序。"
LangString NotRestarted ${LANG_ENGLISH} "Kiv was upgraded, but a Kiv that was closed for the upgrade could not be started again; start it yourself.$\n$R0"
LangString NotRestarted ${LANG_SIMPCHINESE} "Kiv 已升级，但为升级而关闭的 Kiv 无法重新启动；请自行启动。$\n$R0"
LangString RestartedElsewhere ${LANG_ENGLISH} "Kiv was upgraded and started again, but the settings a closed Kiv ran with (such as KIV_HOME) could not be read: it now runs with the setup program's. Close it and start it yourself if it should use other data.$\n$R0"
LangString RestartedElsewhere ${LANG_SIMPCHINESE} "Kiv 已升级并重新启动，但无法读取已关闭的 Kiv 所用的环境设置（如 KIV_HOME）：它现在使用安装程序的环境。如它应使用其他数据，请关闭它并自行启动。$\n$R0"
LangString StartFromStartMenu ${LANG_ENGLISH} "Start Kiv from the Start menu"
LangString StartFromStartMenu ${LANG_SIMPCHINESE} "请从“开始”菜单启动 Kiv"
LangString ScopeTitle ${LANG_ENGLISH} "Choose Users"
LangString ScopeTitle ${LANG_SIMPCHINESE} "选择用户"
LangString ScopeSubtitle ${LANG_ENGLISH} "Choose for which users you want to install Kiv."
LangString ScopeSubtitle ${LANG_SIMPCHINESE} "选择为哪些用户安装 Kiv。"
LangString ScopeText ${LANG_ENGLISH} "Install Kiv only for yourself, or for everyone who uses this computer. Installing for everyone needs administrator rights."
LangString ScopeText ${LANG_SIMPCHINESE} "只为您自己安装 Kiv，或为使用这台计算机的所有人安装。为所有人安装需要管理员权限。"
LangString ScopeCurrentUser ${LANG_ENGLISH} "Install for &me only"
LangString ScopeCurrentUser ${LANG_SIMPCHINESE} "只为我安装(&M)"
LangString ScopeAllUsers ${LANG_ENGLISH} "Install for &anyone using this computer"
LangString ScopeAllUsers ${LANG_SIMPCHINESE} "为使用这台计算机的任何人安装(&A)"
LangString NeedsElevation ${LANG_ENGLISH} "Installing Kiv for all users needs administrator rights: run the setup program elevated. Nothing was changed."
LangString NeedsElevation ${LANG_SIMPCHINESE} "为所有用户安装 Kiv 需要管理员权限：请以管理员身份运行安装程序。未更改任何内容。"
LangString UnNeedsElevation ${LANG_ENGLISH} "Kiv is installed for all users: removing it needs administrator rights. Run the uninstaller elevated. Nothing was changed."
LangString UnNeedsElevation ${LANG_SIMPCHINESE} "Kiv 是为所有用户安装的：卸载它需要管理员权限。请以管理员身份运行卸载程序。未更改任何内容。"
LangString NotElevated ${LANG_ENGLISH} "Kiv could not be started with administrator rights ($R1). Nothing was changed."
LangString NotElevated ${LANG_SIMPCHINESE} "无法以管理员权限启动（$R1）。未更改任何内容。"
LangString DataKeptAll ${LANG_ENGLISH} "Kiv will be removed from this computer for all users. Each user's Kiv data (the .kiv folder in their user folder, or KIV_HOME) is kept."
LangString DataKeptAll ${LANG_SIMPCHINESE} "将为所有用户从这台计算机中卸载 Kiv。每个用户的 Kiv 数据（其用户文件夹中的 .kiv 文件夹，或 KIV_HOME）会被保留。"
LangString DataKeptAllFinish ${LANG_ENGLISH} "Kiv has been removed from this computer for all users.$\r$\n$\r$\nEach user's Kiv data (the .kiv folder in their user folder, or KIV_HOME) was kept."
LangString DataKeptAllFinish ${LANG_SIMPCHINESE} "已为所有用户从这台计算机中卸载 Kiv。$\r$\n$\r$\n每个用户的 Kiv 数据（其用户文件夹中的 .kiv 文件夹，或 KIV_HOME）已保留。"

!define PROCESS_END_ACCESS 0x00101001 ; SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE
!define TH32CS_SNAPPROCESS 2
!define PROCESSENTRY32W_SIZE 568      ; x64: th32ProcessID at offset 8
!define FILE_READ_ATTRIBUTES 0x80
!define FILE_SHARE_ALL 7              ; read, write and delete
!define OPEN_EXISTING 3
!define FILE_ID_INFO_CLASS 18         ; FileIdInfo: volume serial (64 bits), file id (128 bits)
!define FILE_ID_INFO_SIZE 24
!define BY_HANDLE_INFO_SIZE 52        ; BY_HANDLE_FILE_INFORMATION: serial at 28, index at 44 and 48
!define RELAUNCHER "$PLUGINSDIR\kiv-relaunch.exe"
; The uninstaller's cleanup copy, in the temporary folder: this, its
; starter's process id, ".exe".
!define CLEANUP_COPY "$TEMP\kiv-uninstall-cleanup-"
!define LAUNCHER_LIST "$PLUGINSDIR\launchers"
!define RELAUNCH_REPORT "$PLUGINSDIR\relaunch-report"

; Removes the cleanup copies earlier uninstalls left in the temporary folder;
; one that still runs stays.
!macro RemoveCleanupCopies
  Delete "${CLEANUP_COPY}*.exe"
!macroend

; Functions the setup program and the uninstaller both need; NSIS wants the
; uninstaller's own copies, prefixed un.
!macro KivFunctions UN

; Replaces the path on top of the stack with the identity of the file it
; names: the serial number of its volume and its file id, which two paths
; share only when they name the same file. From FileIdInfo (a 128-bit id), or
; where the file system gives none, GetFileInformationByHandle (a 64-bit
; index); the two forms are marked, so they never equal each other. "" when
; the file cannot be opened or its id is zero: such a file matches nothing.
Function ${UN}FileIdentity
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  StrCpy $6 ""
  System::Call 'kernel32::CreateFileW(w r0, i ${FILE_READ_ATTRIBUTES}, i ${FILE_SHARE_ALL}, p 0, i ${OPEN_EXISTING}, i 0, p 0) p .r1'
  ${If} $1 P<> -1
    System::Alloc ${BY_HANDLE_INFO_SIZE}
    Pop $2
    System::Call 'kernel32::GetFileInformationByHandleEx(p r1, i ${FILE_ID_INFO_CLASS}, p r2, i ${FILE_ID_INFO_SIZE}) i .r3'
    ${If} $3 <> 0
      System::Call '*$2(l .r3, l .r4, l .r5)'
      ${If} $4 != 0
      ${OrIf} $5 != 0
        StrCpy $6 "id $3 $4 $5"
      ${EndIf}
    ${Else}
      System::Call 'kernel32::GetFileInformationByHandle(p r1, p r2) i .r3'
      ${If} $3 <> 0
        System::Call '*$2(i, i, i, i, i, i, i, i .r3, i, i, i, i .r4, i .r5)'
        ${If} $4 <> 0
        ${OrIf} $5 <> 0
          StrCpy $6 "index $3 $4 $5"
        ${EndIf}
      ${EndIf}
    ${EndIf}
    System::Free $2
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
  StrCpy $0 $6
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Looks through the running processes for those whose image is the file with
; the identity $R0 ("" matches none) and, when $R1 is "end", terminates each
; and waits (10 s at most) for it to be gone. Sets $R2 to how many it found.
; Processes it may not open (another user's, unless the run is elevated) are
; not ended. The setup program of a per-user install records each launcher
; before it ends it, to start it again after the upgrade; the uninstaller and
; an all-users setup do not.
Function ${UN}KivProcesses
  StrCpy $R2 0
  ${If} $R0 == ""
    Return
  ${EndIf}
  System::Call 'kernel32::CreateToolhelp32Snapshot(i ${TH32CS_SNAPPROCESS}, i 0) p .r0'
  ${If} $0 P= -1
    Return
  ${EndIf}
  System::Alloc ${PROCESSENTRY32W_SIZE}
  Pop $1
  System::Call '*$1(i ${PROCESSENTRY32W_SIZE})'
  System::Call 'kernel32::Process32FirstW(p r0, p r1) i .r2'
  ${DoWhile} $2 <> 0
    System::Call '*$1(i, i, i .r3)'
    System::Call 'kernel32::OpenProcess(i ${PROCESS_END_ACCESS}, i 0, i r3) p .r4'
    ${If} $4 P= 0
      Call ${UN}NoteUnopened
    ${EndIf}
    ${If} $4 P<> 0
      System::Call 'kernel32::QueryFullProcessImageNameW(p r4, i 0, w .r5, *i ${NSIS_MAX_STRLEN}) i .r6'
      ${If} $6 <> 0
        Push $5
        Call ${UN}FileIdentity
        Pop $5
        ${If} $5 == $R0
          IntOp $R2 $R2 + 1
          ${If} $R1 == "end"
            !if "${UN}" == ""
              ${If} $R0 == $LauncherId
              ${AndIf} $Scope == "CurrentUser"
                ExecWait '"${RELAUNCHER}" record "${LAUNCHER_LIST}" $3'
              ${EndIf}
            !endif
            System::Call 'kernel32::TerminateProcess(p r4, i 1)'
            System::Call 'kernel32::WaitForSingleObject(p r4, i 10000)'
          ${EndIf}
        ${EndIf}
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r4)'
    ${EndIf}
    System::Call 'kernel32::Process32NextW(p r0, p r1) i .r2'
  ${Loop}
  System::Free $1
  System::Call 'kernel32::CloseHandle(p r0)'
FunctionEnd

; A process (the entry at $1 of the snapshot, id $3) that could not be
; opened: noted in $Unopened when its name is that of one of Kiv's programs.
; The name alone decides nothing; it only tells the user what may hold a file.
Function ${UN}NoteUnopened
  Push $5
  System::Call '*$1(i, i, i, i, p, i, i, i, i, i, &w260 .r5)'
  ${If} $5 == "kiv-desktop.exe"
  ${OrIf} $5 == "kiv.exe"
    ${If} $Unopened != ""
      StrCpy $Unopened "$Unopened, "
    ${EndIf}
    StrCpy $Unopened "$Unopened$5 (process $3)"
  ${EndIf}
  Pop $5
FunctionEnd

; Enables SeDebugPrivilege in this process's token, which an elevated
; administrator holds but has off: with it OpenProcess grants the access
; asked for whatever the process's security descriptor says, so that other
; users' Kiv (fast user switching, a Remote Desktop server) can be found and
; ended. Sets $DebugPrivilege to "on", or to why not.
Function ${UN}EnableDebugPrivilege
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $DebugPrivilege "off"
  ; TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY
  System::Call 'advapi32::OpenProcessToken(p -1, i 0x28, *p .r0) i .r1 ?e'
  Pop $2
  ${If} $1 = 0
    StrCpy $DebugPrivilege "OpenProcessToken: error $2"
  ${Else}
    System::Call 'advapi32::LookupPrivilegeValueW(p 0, w "SeDebugPrivilege", *l .r3) i .r1 ?e'
    Pop $2
    ${If} $1 = 0
      StrCpy $DebugPrivilege "LookupPrivilegeValueW: error $2"
    ${Else}
      ; TOKEN_PRIVILEGES: one LUID_AND_ATTRIBUTES (LUID at 4, 4-byte aligned),
      ; SE_PRIVILEGE_ENABLED. It succeeds without enabling anything when the
      ; token does not hold the privilege: ERROR_NOT_ALL_ASSIGNED (1300).
      System::Call '*(i 1, l r3, i 2) p .r3'
      System::Call 'kernel32::SetLastError(i 0)'
      System::Call 'advapi32::AdjustTokenPrivileges(p r0, i 0, p r3, i 0, p 0, p 0) i .r1 ?e'
      Pop $2
      System::Free $3
      ${If} $1 <> 0
      ${AndIf} $2 = 0
        StrCpy $DebugPrivilege "on"
      ${Else}
        StrCpy $DebugPrivilege "AdjustTokenPrivileges: error $2"
      ${EndIf}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Sets $Launchers and $Services to the number of running processes of this
; installation's kiv-desktop.exe and kiv.exe, and $R3 to their sum.
Function ${UN}CountKiv
  StrCpy $Unopened ""
  StrCpy $R1 "count"
  StrCpy $R0 $LauncherId
  Call ${UN}KivProcesses
  StrCpy $Launchers $R2
  StrCpy $R0 $ServiceId
  Call ${UN}KivProcesses
  StrCpy $Services $R2
  IntOp $R3 $Launchers + $Services
FunctionEnd

; Tells the user $R0: in a message box, or on standard error (UTF-8) when
; silent.
Function ${UN}Report
  ${If} ${Silent}
    System::Call 'kernel32::GetStdHandle(i -12) p .r0'
    ${If} $0 P<> 0
    ${AndIf} $0 P<> -1
      StrCpy $1 "$R0$\n"
      System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r1, i -1, p 0, i 0, p 0, p 0) i .r2'
      System::Alloc $2
      Pop $3
      System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r1, i -1, p r3, i r2, p 0, p 0)'
      IntOp $2 $2 - 1
      System::Call 'kernel32::WriteFile(p r0, p r3, i r2, *i 0, p 0)'
      System::Free $3
    ${EndIf}
  ${Else}
    MessageBox MB_OK|MB_ICONSTOP "$R0"
  ${EndIf}
FunctionEnd

; Starts this program again elevated (the "runas" verb asks the user), with
; $R0 as its arguments, hides this run's window meanwhile, and ends this run
; with the elevated run's exit code once that ends. If it cannot be started,
; $R1 holds the error, which is reported unless the user said no; the caller
; goes on.
Function ${UN}Elevate
  ; Each text in a block of its own, which the structure points to.
  System::Call '*(&w16 "runas") p .r5'
  System::Call '*(&w${NSIS_MAX_STRLEN} "$EXEPATH") p .r6'
  System::Call '*(&w${NSIS_MAX_STRLEN} R0) p .r7'
  System::Call '*(&w${NSIS_MAX_STRLEN} "$EXEDIR") p .r8'
  ; SHELLEXECUTEINFOW, x64 (112 bytes; the padding written out): cbSize,
  ; fMask (SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC), hwnd, lpVerb, lpFile,
  ; lpParameters, lpDirectory, nShow, -, hInstApp, lpIDList, lpClass,
  ; hkeyClass, dwHotKey, -, hIcon, hProcess.
  System::Call '*(i 112, i 0x140, p $HWNDPARENT, p r5, p r6, p r7, p r8, i ${SW_SHOWNORMAL}, i 0, p 0, p 0, p 0, p 0, i 0, i 0, p 0, p 0) p .r1'
  System::Call 'shell32::ShellExecuteExW(p r1) i .r2 ?e'
  Pop $R1
  System::Call '*$1(i, i, p, p, p, p, p, i, i, p, p, p, p, i, i, p, p .r3)'
  System::Free $1
  System::Free $5
  System::Free $6
  System::Free $7
  System::Free $8
  ${If} $2 = 0
  ${OrIf} $3 P= 0
    ; 1223, ERROR_CANCELLED: the user said no, and knows it.
    ${If} $R1 <> 1223
      StrCpy $R0 "$(NotElevated)"
      Call ${UN}Report
    ${EndIf}
    Return
  ${EndIf}
  HideWindow
  System::Call 'kernel32::WaitForSingleObject(p r3, i -1)'
  System::Call 'kernel32::GetExitCodeProcess(p r3, *i .r4)'
  System::Call 'kernel32::CloseHandle(p r3)'
  SetErrorLevel $4
  Quit
FunctionEnd

; Sets $R0 to "yes" when this run may install for all users: an
; administrator's elevated run (MultiUser.nsh has read the account type).
Function ${UN}MayInstallForAll
  StrCpy $R0 "no"
  ${If} $MultiUser.Privileges == "Admin"
  ${OrIf} $MultiUser.Privileges == "Power"
    StrCpy $R0 "yes"
  ${EndIf}
FunctionEnd

; Fails the run: the reason $R0 reported, and exit code 2.
Function ${UN}Fail
  Call ${UN}Report
  SetErrorLevel 2
  Quit
FunctionEnd

; Fails the run unless the file $R0, if there, can be opened for writing
; within IN_USE_WAIT_MS: a program still running from it, or anything else
; holding it for longer, keeps it from being replaced or removed.
Function ${UN}CheckFree
  ${IfNot} ${FileExists} "$R0"
    Return
  ${EndIf}
  System::Call 'kernel32::GetTickCount64() l .r1'
  ${Do}
    ClearErrors
    FileOpen $0 "$R0" a
    ${IfNot} ${Errors}
      FileClose $0
      ${Break}
    ${EndIf}
    System::Call 'kernel32::GetTickCount64() l .r2'
    System::Int64Op $2 - $1
    Pop $2
    ${If} $2 L>= ${IN_USE_WAIT_MS}
      ${If} $Unopened != ""
        StrCpy $R0 "$(InUseUnopened)"
      ${Else}
        StrCpy $R0 "$(InUse)"
      ${EndIf}
      Call ${UN}Fail
    ${EndIf}
    Sleep 200
  ${Loop}
FunctionEnd

; Ends a running Kiv of this installation, after asking when interactive
; (cancelled: exit code 1, nothing changed), and makes sure its programs can
; be replaced or removed (else exit code 2, nothing changed). A program that
; is held while no process of this install's Kiv runs from it fails the run
; first, before anything is ended or asked: what holds it would not be ended.
; A launcher is ended first, so that its service goes with it rather than
; before it; a service still left (started by hand, say) is ended next. A few
; rounds, in case one was being started meanwhile.
Function ${UN}CloseKiv
  ${If} $Scope == "AllUsers"
    Call ${UN}EnableDebugPrivilege
  ${EndIf}
  Push "$INSTDIR\kiv-desktop.exe"
  Call ${UN}FileIdentity
  Pop $LauncherId
  Push "$INSTDIR\kiv.exe"
  Call ${UN}FileIdentity
  Pop $ServiceId
  Call ${UN}CountKiv
  ${If} $Launchers = 0
    StrCpy $R0 "$INSTDIR\kiv-desktop.exe"
    Call ${UN}CheckFree
  ${EndIf}
  ${If} $Services = 0
    StrCpy $R0 "$INSTDIR\kiv.exe"
    Call ${UN}CheckFree
  ${EndIf}
  ${If} $R3 > 0
    MessageBox MB_OKCANCEL|MB_ICONINFORMATION "$(KivWillClose)" /SD IDOK IDOK close
    SetErrorLevel 1
    Quit
  close:
    ${For} $R4 1 5
      StrCpy $R1 "end"
      StrCpy $R0 $LauncherId
      Call ${UN}KivProcesses
      StrCpy $R0 $ServiceId
      Call ${UN}KivProcesses
      Call ${UN}CountKiv
      ${IfThen} $R3 = 0 ${|} ${Break} ${|}
    ${Next}
  ${EndIf}
  StrCpy $R0 "$INSTDIR\kiv-desktop.exe"
  Call ${UN}CheckFree
  StrCpy $R0 "$INSTDIR\kiv.exe"
  Call ${UN}CheckFree
FunctionEnd

!macroend
!insertmacro KivFunctions ""
!insertmacro KivFunctions "un."

; Writes $INSTDIR\<name> from the staged file, which CloseKiv found free.
!macro InstallProgram name
  ClearErrors
  File "${STAGE_DIR}\${name}"
  ${If} ${Errors}
    StrCpy $R0 "$INSTDIR\${name}"
    StrCpy $R0 "$(NotReplaced)"
    Call Fail
  ${EndIf}
!macroend

; Replaces the path on top of the stack with its long form where the path
; exists (so that a short 8.3 spelling compares equal), unchanged otherwise.
Function LongPath
  Exch $0
  Push $1
  Push $2
  System::Call 'kernel32::GetLongPathNameW(w r0, w .r1, i ${NSIS_MAX_STRLEN}) i .r2'
  ${If} $2 > 0
  ${AndIf} $2 < ${NSIS_MAX_STRLEN}
    StrCpy $0 $1
  ${EndIf}
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Refuses (exit code 2, nothing changed) to install into a folder that the
; other scope's uninstall entry names: two entries for one folder would
; leave one of them naming nothing once the other is uninstalled. Both are
; compared in their long form, letter case aside. An all-users run sees
; only its own user's per-user entry.
Function CheckOtherScope
  ${If} $Scope == "AllUsers"
    ReadRegStr $R1 HKCU "${UNINST_KEY}" "InstallLocation"
    StrCpy $R2 "$(OtherScopeUser)"
  ${Else}
    ReadRegStr $R1 HKLM "${UNINST_KEY}" "InstallLocation"
    StrCpy $R2 "$(OtherScopeAll)"
  ${EndIf}
  ${If} $R1 == ""
    Return
  ${EndIf}
  Push $R1
  Call LongPath
  Pop $R1
  Push $INSTDIR
  Call LongPath
  Pop $R3
  ${If} $R1 == $R3
    StrCpy $R0 $R2
    Call Fail
  ${EndIf}
FunctionEnd

; --- One owner per folder: the Windows Installer package -------------------
; The Windows Installer package (packaging/windows/msi) installs for all users
; into the same folder. The two never share it: an all-users run refuses while
; the package is installed (found by its UpgradeCode, MSI_UPGRADE_CODE),
; naming the package's uninstall command, with exit code 3 and nothing
; changed; the package refuses likewise while this all-users install is
; there. The per-user install is not affected: it has a folder of its own.
!define ERROR_OTHER_OWNER 3
LangString MsiOwnsFolder ${LANG_ENGLISH} "Kiv is installed for all users by its Windows Installer package. Remove that install first, with: msiexec /x $R1 /qn. Nothing was changed."
LangString MsiOwnsFolder ${LANG_SIMPCHINESE} "Kiv 已通过其 Windows Installer 安装包为所有用户安装。请先卸载该安装：msiexec /x $R1 /qn。未更改任何内容。"

Function RefuseMsiOwner
  ${If} $Scope != "AllUsers"
    Return
  ${EndIf}
  ; ERROR_SUCCESS (0) with the product code of an installed package.
  System::Call 'msi::MsiEnumRelatedProductsW(w "${MSI_UPGRADE_CODE}", i 0, i 0, w .r1) i .r0'
  ${If} $0 = 0
    StrCpy $R1 $1
    StrCpy $R0 "$(MsiOwnsFolder)"
    Call Report
    SetErrorLevel ${ERROR_OTHER_OWNER}
    Quit
  ${EndIf}
FunctionEnd
; --- end of the Windows Installer package's part ---------------------------

Section "$(SecProgram)" SecMain
  SectionIn RO
  Call RefuseMsiOwner
  Call CheckOtherScope
  Call CloseKiv
  SetOutPath "$INSTDIR"
  ; Left by an earlier version, which moved running programs aside.
  Delete "$INSTDIR\kiv-desktop.exe.old"
  Delete "$INSTDIR\kiv.exe.old"
  SetOverwrite try
  !insertmacro InstallProgram "kiv-desktop.exe"
  !insertmacro InstallProgram "kiv.exe"
  SetOverwrite on
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; The shortcuts start in the install folder ($OUTDIR).
  CreateShortCut "$SMPROGRAMS\Kiv.lnk" "$INSTDIR\kiv-desktop.exe" "" "$INSTDIR\kiv-desktop.exe" 0
  ; The sections below put them back if they are chosen.
  Delete "$DESKTOP\Kiv.lnk"
  Delete "$SMSTARTUP\Kiv.lnk"
SectionEnd

Section "$(SecDesktopName)" SecDesktop
  SetOutPath "$INSTDIR"
  CreateShortCut "$DESKTOP\Kiv.lnk" "$INSTDIR\kiv-desktop.exe" "" "$INSTDIR\kiv-desktop.exe" 0
SectionEnd

; Unticked unless asked for (/AUTOSTART) or chosen by an earlier install of
; the scope. The shortcut in the Startup folder (the user's, or all users'
; for an all-users install) is what Windows lists under Startup apps, where
; the user can also turn it off.
Section /o "$(SecAutostartName)" SecAutostart
  SetOutPath "$INSTDIR"
  CreateShortCut "$SMSTARTUP\Kiv.lnk" "$INSTDIR\kiv-desktop.exe" "-no-open" "$INSTDIR\kiv-desktop.exe" 0
SectionEnd

; Under HKCU for a per-user install, HKLM for an all-users one (SHCTX).
Section "-Register"
  ${GetSize} "$INSTDIR" "/M=*.exe /S=0K /G=0" $0 $1 $2
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\kiv-desktop.exe,0"
  WriteRegDWORD SHCTX "${UNINST_KEY}" "EstimatedSize" $0
  WriteRegStr SHCTX "${UNINST_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  ; In place (_?=, last and unquoted), so that the caller waits for the
  ; uninstall and gets its exit code.
  WriteRegStr SHCTX "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S _?=$INSTDIR'
  WriteRegStr SHCTX "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD SHCTX "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINST_KEY}" "NoRepair" 1
  ${If} ${SectionIsSelected} ${SecAutostart}
    WriteRegDWORD SHCTX "${UNINST_KEY}" "Autostart" 1
  ${Else}
    WriteRegDWORD SHCTX "${UNINST_KEY}" "Autostart" 0
  ${EndIf}
SectionEnd

; Last, so only an upgrade that got this far brings back the launchers it
; closed (a failure before quits the run). One that cannot be started again
; is reported; the upgrade itself succeeded all the same.
Section "-Restart"
  ${If} $Scope != "CurrentUser"
  ${OrIfNot} ${FileExists} "${LAUNCHER_LIST}"
    Return
  ${EndIf}
  ClearErrors
  ExecWait '"${RELAUNCHER}" start "${LAUNCHER_LIST}" "$INSTDIR\kiv-desktop.exe" "${RELAUNCH_REPORT}"' $0
  ${If} ${Errors}
    StrCpy $0 2
    StrCpy $R0 "${RELAUNCHER}"
  ${Else}
    StrCpy $R0 ""
  ${EndIf}
  ; 4: nothing started, as Kiv would have had rights the user did not start
  ; it with; "Start Kiv" on the finish page would be refused the same way.
  ${If} $0 = 0
  ${OrIf} $0 = 1
  ${OrIf} $0 = 3
  ${OrIf} $0 = 4
    StrCpy $Restarted 1
  ${EndIf}
  ${If} $0 <> 0
    ClearErrors
    FileOpen $1 "${RELAUNCH_REPORT}" r
    ${IfNot} ${Errors}
      ${Do}
        ClearErrors
        FileReadUTF16LE $1 $2
        ${IfThen} ${Errors} ${|} ${Break} ${|}
        ${TrimNewLines} $2 $2
        ${If} $R0 == ""
          StrCpy $R0 $2
        ${Else}
          StrCpy $R0 "$R0$\n$2"
        ${EndIf}
      ${Loop}
      FileClose $1
    ${EndIf}
    ${If} $0 = 3
      StrCpy $R0 "$(RestartedElsewhere)"
    ${ElseIf} $0 = 4
      StrCpy $R0 "$(StartFromStartMenu)"
    ${Else}
      StrCpy $R0 "$(NotRestarted)"
    ${EndIf}
    Call Report
  ${EndIf}
SectionEnd

; A launcher brought back after the upgrade already runs: "Start Kiv" would
; start a second one. An all-users run is elevated: it would start Kiv
; elevated.
Function FinishShow
  ${If} $Restarted = 1
  ${OrIf} $Scope == "AllUsers"
    SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
    ShowWindow $mui.FinishPage.Run ${SW_HIDE}
  ${EndIf}
FunctionEnd

; "Start Kiv" on the finish page, through the helper, which starts Kiv with
; the signed-in user's rights (a setup run elevated would otherwise start it
; elevated) or, where it cannot, asks the user to start it from the Start
; menu.
Function StartKivFromFinish
  ExecWait '"${RELAUNCHER}" launch "$INSTDIR\kiv-desktop.exe" "${RELAUNCH_REPORT}"' $0
  ${If} $0 = 4
    MessageBox MB_OK|MB_ICONINFORMATION "$(StartFromStartMenu)"
  ${EndIf}
FunctionEnd

; Sets up the run in the scope $Scope: MultiUser.nsh's folders and SHCTX,
; the folder (/D= wins over an earlier install's), and the start at sign-in
; as asked (/AUTOSTART) or as the scope's earlier install chose it.
Function UseScope
  ${If} $Scope == "AllUsers"
    Call MultiUser.InstallMode.AllUsers
  ${Else}
    Call MultiUser.InstallMode.CurrentUser
  ${EndIf}
  ${If} $GivenDir != ""
    StrCpy $INSTDIR $GivenDir
  ${EndIf}
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/AUTOSTART" $R1
  ${If} ${Errors}
    ReadRegDWORD $R2 SHCTX "${UNINST_KEY}" "Autostart"
    ${If} $R2 = 1
      !insertmacro SelectSection ${SecAutostart}
    ${Else}
      !insertmacro UnselectSection ${SecAutostart}
    ${EndIf}
  ${Else}
    !insertmacro SelectSection ${SecAutostart}
  ${EndIf}
FunctionEnd

; For all users: in this run if it is elevated; else a silent run fails
; (exit code 740) and an interactive one starts itself again elevated, with
; /AllUsers, and ends with that run's exit code. Returns (with $R0 "no") only
; when the user turned elevation down.
Function RequireAllUsers
  Call MayInstallForAll
  ${If} $R0 == "yes"
    Return
  ${EndIf}
  ${If} ${Silent}
    StrCpy $R0 "$(NeedsElevation)"
    Call Report
    SetErrorLevel ${ERROR_ELEVATION_REQUIRED}
    Quit
  ${EndIf}
  ${GetParameters} $R0
  StrCpy $R0 "/AllUsers $R0"
  Call Elevate
  StrCpy $R0 "no"
FunctionEnd

Function .onInit
  StrCpy $Restarted 0
  !insertmacro RemoveCleanupCopies
  ; There is no InstallDir: $INSTDIR holds only what /D= gave.
  StrCpy $GivenDir $INSTDIR
  !insertmacro MULTIUSER_INIT
  InitPluginsDir
  File "/oname=${RELAUNCHER}" "${RELAUNCH}"
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/NODESKTOP" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecDesktop} 0
  ${EndIf}
  ; Without an option, the scope Kiv is installed in for this user already
  ; (the user's own install first), else the user's own; a silent run then
  ; keeps the user's own.
  StrCpy $ScopeGiven 0
  StrCpy $Scope "CurrentUser"
  ReadRegStr $R1 HKCU "${UNINST_KEY}" "InstallLocation"
  ${If} $R1 == ""
  ${AndIfNot} ${Silent}
    ReadRegStr $R1 HKLM "${UNINST_KEY}" "InstallLocation"
    ${IfThen} $R1 != "" ${|} StrCpy $Scope "AllUsers" ${|}
  ${EndIf}
  ${IfThen} ${Silent} ${|} StrCpy $ScopeGiven 1 ${|}
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/CurrentUser" $R1
  ${IfNot} ${Errors}
    StrCpy $Scope "CurrentUser"
    StrCpy $ScopeGiven 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/AllUsers" $R1
  ${IfNot} ${Errors}
    Call RequireAllUsers
    ${If} $R0 == "no"
      ; Elevation turned down: nothing was changed.
      SetErrorLevel 1
      Quit
    ${EndIf}
    StrCpy $Scope "AllUsers"
    StrCpy $ScopeGiven 1
  ${EndIf}
  ; The preselected all-users scope of a run that is not elevated: the
  ; current user's folders until the page has chosen.
  Call MayInstallForAll
  ${If} $Scope == "AllUsers"
  ${AndIf} $R0 == "no"
    Call MultiUser.InstallMode.CurrentUser
  ${Else}
    Call UseScope
  ${EndIf}
FunctionEnd

; The choice of scope, shown only when neither an option nor silence chose it.
Function ScopePageShow
  ${If} $ScopeGiven = 1
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "$(ScopeTitle)" "$(ScopeSubtitle)"
  nsDialogs::Create 1018
  Pop $ScopePage
  ${NSD_CreateLabel} 0 0 100% 30u "$(ScopeText)"
  Pop $0
  ${NSD_CreateRadioButton} 10u 40u -10u 12u "$(ScopeCurrentUser)"
  Pop $ScopeCurrentUser
  ${NSD_CreateRadioButton} 10u 58u -10u 12u "$(ScopeAllUsers)"
  Pop $ScopeAllUsers
  ${If} $Scope == "AllUsers"
    ${NSD_Check} $ScopeAllUsers
  ${Else}
    ${NSD_Check} $ScopeCurrentUser
  ${EndIf}
  nsDialogs::Show
FunctionEnd

; "For anyone" in a run that is not elevated starts the elevated run, which
; this one waits for and ends with; if the user turns elevation down, the
; page stays.
Function ScopePageLeave
  ${NSD_GetState} $ScopeAllUsers $0
  ${If} $0 = ${BST_CHECKED}
    Call RequireAllUsers
    ${If} $R0 == "no"
      Abort
    ${EndIf}
    StrCpy $Scope "AllUsers"
  ${Else}
    StrCpy $Scope "CurrentUser"
  ${EndIf}
  Call UseScope
FunctionEnd

; The uninstaller's scope (see the top), and where the user's data lives, for
; its texts: KIV_HOME, else .kiv in the user's folder (a portable marker does
; not apply to an install); an all-users uninstall names no one user's.
; Run as /CLEANUP=<process id> (a copy in the temporary folder, with _?=), it
; only waits for that process, the uninstaller that ran in place, to end and
; then deletes that uninstaller and the folder, if empty.
Function un.onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/CLEANUP=" $R1
  ${IfNot} ${Errors}
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i R1) p .r0'
    ${If} $0 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p r0, i 30000)'
      System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR"
    ; MOVEFILE_DELAY_UNTIL_REBOOT; refused unless elevated.
    System::Call 'kernel32::MoveFileExW(w "$EXEPATH", p 0, i 4)'
    Quit
  ${EndIf}
  !insertmacro RemoveCleanupCopies
  ; The uninstaller's own folder. MultiUser.nsh's scope functions set
  ; $INSTDIR to the folder the scope's uninstall entry names, which for the
  ; user's scope is another install's when both are there: this one is put
  ; back after each.
  StrCpy $GivenDir $INSTDIR
  !insertmacro MULTIUSER_UNINIT
  StrCpy $INSTDIR $GivenDir
  ; The all-users install is the one the HKLM entry names.
  StrCpy $Scope "CurrentUser"
  ReadRegStr $R1 HKLM "${UNINST_KEY}" "InstallLocation"
  ${If} $R1 != ""
  ${AndIf} $R1 == $INSTDIR
    StrCpy $Scope "AllUsers"
  ${EndIf}
  ${If} $Scope == "AllUsers"
    Call un.MayInstallForAll
    ${If} $R0 == "no"
      ${If} ${Silent}
        StrCpy $R0 "$(UnNeedsElevation)"
        Call un.Report
        SetErrorLevel ${ERROR_ELEVATION_REQUIRED}
        Quit
      ${EndIf}
      ; In place (_?=, which NSIS takes off the parameters), as this run is.
      ${GetParameters} $R0
      StrCpy $R0 "$R0 _?=$INSTDIR"
      Call un.Elevate
      SetErrorLevel 1
      Quit
    ${EndIf}
    Call un.MultiUser.InstallMode.AllUsers
    StrCpy $INSTDIR $GivenDir
    StrCpy $DataNote "$(DataKeptAll)"
    StrCpy $DataNoteFinish "$(DataKeptAllFinish)"
  ${Else}
    Call un.MultiUser.InstallMode.CurrentUser
    StrCpy $INSTDIR $GivenDir
    ReadEnvStr $KivHome "KIV_HOME"
    ${If} $KivHome == ""
      ReadEnvStr $KivHome "USERPROFILE"
      StrCpy $KivHome "$KivHome\.kiv"
    ${EndIf}
    StrCpy $DataNote "$(DataKept)"
    StrCpy $DataNoteFinish "$(DataKeptFinish)"
  ${EndIf}
FunctionEnd

; In the scope un.onInit found: the all-users shortcuts and HKLM entry, or
; the user's (SHCTX).
Section "Uninstall"
  Call un.CloseKiv
  Delete "$INSTDIR\kiv-desktop.exe"
  Delete "$INSTDIR\kiv.exe"
  Delete "$INSTDIR\kiv-desktop.exe.old"
  Delete "$INSTDIR\kiv.exe.old"
  Delete "$SMPROGRAMS\Kiv.lnk"
  Delete "$DESKTOP\Kiv.lnk"
  Delete "$SMSTARTUP\Kiv.lnk"
  DeleteRegKey SHCTX "${UNINST_KEY}"
  ${If} $EXEDIR == $INSTDIR
    ; Running in place: this file is in use until the run ends.
    System::Call 'kernel32::GetCurrentProcessId() i .r0'
    StrCpy $R0 "${CLEANUP_COPY}$0.exe"
    CopyFiles /SILENT "$EXEPATH" "$R0"
    Exec '"$R0" /CLEANUP=$0 _?=$INSTDIR'
  ${Else}
    ; The uninstaller that started this copy may take a moment to end.
    ${For} $R1 1 50
      ClearErrors
      Delete "$INSTDIR\${UNINSTALLER}"
      ${IfNotThen} ${Errors} ${|} ${Break} ${|}
      Sleep 100
    ${Next}
    ; Only if empty: whatever else the user keeps there stays.
    RMDir "$INSTDIR"
  ${EndIf}
SectionEnd

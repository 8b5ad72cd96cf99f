; Windows installer of lumatra-swir: the program lumatra-swir-calib, its
; command line lumatra-swir, the command-line client lumatra-fs, and the DLLs
; and Qt plugins they need.
;
; Built by the CMake target `installer` (cmake/WindowsDeploy.cmake and
; installer/makeinstaller.cmake), which stages the install tree and defines:
;   VERSION        the project version (0.1.0)
;   FILES_NSH      File commands for every staged file, each one checked
;   UNINSTALL_NSH  Delete/RMDir commands for exactly those files and folders
;   STAGED_DIR     the staged program folder
;   OUTFILE        lumatra-swir-<version>-setup.exe
;   SIGN           (only when a certificate is configured) the command that
;                  signs a file in place: the uninstaller and the installer
;
; 64-bit, for all users, one installation per machine into
; "Program Files\olvix\lumatra-swir" (or the folder of the installation that is
; already registered); a Start-menu entry; registered in Add/Remove Programs;
; the folder on the machine PATH. `setup.exe /S` installs silently (`/D=C:\path`
; as the last argument chooses the folder of a first installation),
; `uninstall.exe /S` removes silently. The uninstaller removes what the
; installer put down and nothing else: the correction data and the log file
; in %ProgramData%\olvix stay.
;
; Neither ever claims more than it did: every step's error is checked; a step
; that failed is named (in a message box, or in the exit code of a silent run,
; see EXIT_* below), and the Add/Remove Programs entry stays as long as any
; file of the program does.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel admin

!ifndef VERSION
  !error "VERSION is not defined: build this script through the CMake target 'installer'."
!endif
!ifndef FILES_NSH
  !error "FILES_NSH is not defined: build this script through the CMake target 'installer'."
!endif
!ifndef UNINSTALL_NSH
  !error "UNINSTALL_NSH is not defined: build this script through the CMake target 'installer'."
!endif
!ifndef STAGED_DIR
  !error "STAGED_DIR is not defined: build this script through the CMake target 'installer'."
!endif
!ifndef OUTFILE
  !error "OUTFILE is not defined: build this script through the CMake target 'installer'."
!endif

!define PRODUCT "olvix.lumatra SWIR correction data"
!define PUBLISHER "Norvane Olvix GmbH"
!define PROGRAM "lumatra-swir-calib.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\olvix.lumatra-swir"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; Held by every running program of the package (core::RunningMarker).
!define MUTEX "Global\olvix.lumatra-swir.running"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
; %ProgramData%\olvix ($APPDATA for all users): the program's data folder.
!define DATA_DIR "$APPDATA\olvix"
; Windows 10 version 1809: the oldest Windows the program is built and tested for.
!define MIN_BUILD 17763

; Exit codes of a silent run besides 0 (done) and NSIS's own 1 (cancelled)
; and 2 (aborted): nothing was changed for the first two, something was left
; undone for the third.
!define EXIT_RUNNING 3
!define EXIT_UNSUPPORTED 4
!define EXIT_INCOMPLETE 5

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\olvix\lumatra-swir"
BrandingText "${PUBLISHER}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!ifdef SIGN
  ; Each signed after makensis wrote it (the uninstaller before it is packed).
  !uninstfinalize '${SIGN} "%1"' = 0
  !finalize '${SIGN} "%1"' = 0
!endif

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"

!define MUI_ICON "${__FILEDIR__}/../res/icon.ico"
!define MUI_UNICON "${__FILEDIR__}/../res/icon.ico"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipDirectoryWhenRegistered
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The steps that failed, one line each, for the final message.
Var Failures
; 1 when a registered installation decided $INSTDIR.
Var Registered
; 1 when the uninstaller runs from the program folder (`_?=`), not as its copy in %TEMP%.
Var InPlace

; Records a failed step.
!macro StepFailed what
  DetailPrint "FAILED: ${what}"
  StrCpy $Failures "$Failures$\r$\n- ${what}"
!macroend

; Records the step as failed when the error flag is set (and clears it): put
; ClearErrors before the step.
!macro CheckStep what
  ${If} ${Errors}
    !insertmacro StepFailed "${what}"
  ${EndIf}
!macroend

; At the end of a run: names every failed step, and a silent run ends with
; EXIT_INCOMPLETE.
!macro ReportFailures what
  ${If} $Failures != ""
    SetErrorLevel ${EXIT_INCOMPLETE}
    SetDetailsView show
    MessageBox MB_ICONSTOP "${what} did not complete. These steps failed:$Failures" /SD IDOK
  ${EndIf}
!macroend

; Waits while a program of the package runs: files it has loaded cannot be
; replaced or removed, and Windows would refuse them one by one, halfway
; through. Interactive: Retry or Cancel; silent: ends at once with
; EXIT_RUNNING, nothing changed. A mutex another user's program created may
; refuse to open (ERROR_ACCESS_DENIED): it exists, so a program runs.
!macro DefineRefuseWhileRunning un
  Function ${un}RefuseWhileRunning
    check:
      System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${MUTEX}") p .r0 ?e'
      Pop $1
      StrCmp $0 0 0 running
      StrCmp $1 5 running
      Return
    running:
      StrCmp $0 0 +2
      System::Call 'kernel32::CloseHandle(p r0)'
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
        "${PRODUCT} is running. Close its window and every lumatra-swir and lumatra-fs command, then choose Retry." \
        /SD IDCANCEL IDRETRY check
      SetErrorLevel ${EXIT_RUNNING}
      Quit
  FunctionEnd
!macroend
!insertmacro DefineRefuseWhileRunning ""
!insertmacro DefineRefuseWhileRunning "un."

; The true version, from ntdll: GetVersionEx answers what the manifest asks for.
Function RefuseOldWindows
  System::Call '*(i 276, i 0, i 0, i 0, i 0, &w128 "") p .r0'
  System::Call 'ntdll::RtlGetVersion(p r0) i .r1'
  System::Call '*$0(i, i .r2, i .r3, i .r4)'
  System::Free $0
  ${If} $1 != 0
  ${OrIf} $4 < ${MIN_BUILD}
    MessageBox MB_ICONSTOP \
      "${PRODUCT} needs Windows 10 version 1809 (build ${MIN_BUILD}) or later; this is Windows $2.$3 build $4." \
      /SD IDOK
    SetErrorLevel ${EXIT_UNSUPPORTED}
    Quit
  ${EndIf}
FunctionEnd

Function .onInit
  SetRegView 64
  SetShellVarContext all
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
    SetErrorLevel ${EXIT_UNSUPPORTED}
    Quit
  ${EndIf}
  Call RefuseOldWindows
  Call RefuseWhileRunning
  ; One installation per machine: an installation that is registered already
  ; is updated where it is, whatever /D= says, and the folder page is skipped.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ClearErrors
  ${If} $0 != ""
    StrCpy $INSTDIR $0
    StrCpy $Registered 1
  ${EndIf}
FunctionEnd

Function SkipDirectoryWhenRegistered
  ${If} $Registered == 1
    Abort
  ${EndIf}
FunctionEnd

; Adds $INSTDIR to the machine PATH, unless it is there already. The value is
; handled in memory of its own size (NSIS strings end at 1024 characters, a
; machine PATH often does not), with its type kept (REG_EXPAND_SZ); the rest
; of it stays as it was. The new entry comes after a ";" of its own, so that
; removing ";$INSTDIR" gives back the old value to the byte.
Function AddToPath
  System::Call 'advapi32::RegOpenKeyExW(p -2147483646, w "${ENVIRONMENT_KEY}", i 0, i 0x103, *p .r1) i .r0'
  ${If} $0 != 0
    !insertmacro StepFailed "adding $INSTDIR to the machine PATH: HKLM\${ENVIRONMENT_KEY} does not open (error $0)"
    Return
  ${EndIf}
  StrCpy $2 0
  StrCpy $3 0
  System::Call 'advapi32::RegQueryValueExW(p r1, w "Path", p 0, *i .r2, p 0, *i .r3) i .r0'
  ${If} $0 = 2
    ; No PATH at all: a new one, of the type Windows gives it.
    StrCpy $2 2
    StrCpy $3 0
  ${ElseIf} $0 != 0
  ${OrIf} $2 < 1
  ${OrIf} $2 > 2
    !insertmacro StepFailed "adding $INSTDIR to the machine PATH: the value Path cannot be read as text (error $0, type $2)"
    System::Call 'advapi32::RegCloseKey(p r1)'
    Return
  ${EndIf}
  ; ";" + the value + ";" + $INSTDIR + a NUL, in UTF-16, with room to spare
  ; for a value stored without its NUL.
  StrLen $5 $INSTDIR
  IntOp $5 $5 * 2
  IntOp $5 $5 + $3
  IntOp $5 $5 + 16
  System::Alloc $5
  Pop $4
  StrCpy $8 ";"
  System::Call 'kernel32::lstrcpyW(p r4, w r8)'
  ${If} $3 > 0
    IntPtrOp $6 $4 + 2
    System::Call 'advapi32::RegQueryValueExW(p r1, w "Path", p 0, p 0, p r6, *i r3) i .r0'
    ${If} $0 != 0
      !insertmacro StepFailed "adding $INSTDIR to the machine PATH: the value Path cannot be read (error $0)"
      System::Free $4
      System::Call 'advapi32::RegCloseKey(p r1)'
      Return
    ${EndIf}
  ${EndIf}
  System::Call 'kernel32::lstrcatW(p r4, w r8)'
  StrCpy $8 ";$INSTDIR;"
  System::Call 'shlwapi::StrStrIW(p r4, w r8) p .r6'
  ${If} $6 != 0
    DetailPrint "$INSTDIR is on the machine PATH already"
  ${Else}
    System::Call 'kernel32::lstrlenW(p r4) i .r7'
    ${If} $7 = 2
      ; The PATH was empty: it becomes the folder alone.
      StrCpy $8 ";$INSTDIR"
      System::Call 'kernel32::lstrcpyW(p r4, w r8)'
    ${Else}
      StrCpy $8 "$INSTDIR"
      System::Call 'kernel32::lstrcatW(p r4, w r8)'
    ${EndIf}
    IntPtrOp $6 $4 + 2
    System::Call 'kernel32::lstrlenW(p r6) i .r7'
    IntOp $7 $7 + 1
    IntOp $7 $7 * 2
    System::Call 'advapi32::RegSetValueExW(p r1, w "Path", i 0, i r2, p r6, i r7) i .r0'
    ${If} $0 != 0
      !insertmacro StepFailed "adding $INSTDIR to the machine PATH: the value Path cannot be written (error $0)"
    ${Else}
      DetailPrint "Added $INSTDIR to the machine PATH"
      ; Programs started from now on (Explorer's, a new console) see it.
      System::Call 'user32::SendMessageTimeoutW(p 0xffff, i 0x1A, p 0, w "Environment", i 2, i 5000, *p .r0) p'
    ${EndIf}
  ${EndIf}
  System::Free $4
  System::Call 'advapi32::RegCloseKey(p r1)'
FunctionEnd

; %ProgramData%\olvix and its correction data folder, writable by every user
; of the machine: the program runs without administrator rights and writes
; both. The Users group (by SID, S-1-5-32-545: its name depends on the
; language) gets Modify on the folder, inherited by everything in it; the
; entries the folder inherits from ProgramData stay.
Function PrepareDataFolder
  ClearErrors
  CreateDirectory "${DATA_DIR}"
  !insertmacro CheckStep "creating ${DATA_DIR}"

  StrCpy $8 "${DATA_DIR}"
  StrCpy $9 "granting the Users group Modify on ${DATA_DIR}"
  System::Call 'advapi32::ConvertStringSidToSidW(w "S-1-5-32-545", *p .r1) i .r0'
  ${If} $0 = 0
    !insertmacro StepFailed "$9: no SID"
  ${Else}
    ; EXPLICIT_ACCESS_W, 48 bytes on x64, its TRUSTEE_W at offset 16.
    ; GRANT_ACCESS (1) adds to the entries there; 0x1301bf is Modify;
    ; SUB_CONTAINERS_AND_OBJECTS_INHERIT (3) is (OI)(CI).
    System::Alloc 48
    Pop $2
    StrCpy $7 ""
    System::Call 'advapi32::BuildExplicitAccessWithNameW(p r2, w r7, i 0x1301bf, i 1, i 3)'
    IntPtrOp $3 $2 + 16
    System::Call 'advapi32::BuildTrusteeWithSidW(p r3, p r1)'
    System::Call 'advapi32::GetNamedSecurityInfoW(w r8, i 1, i 4, p 0, p 0, *p .r3, p 0, *p .r4) i .r0'
    ${If} $0 != 0
      !insertmacro StepFailed "$9: its ACL cannot be read (error $0)"
    ${Else}
      System::Call 'advapi32::SetEntriesInAclW(i 1, p r2, p r3, *p .r5) i .r0'
      ${If} $0 != 0
        !insertmacro StepFailed "$9: the new ACL cannot be built (error $0)"
      ${Else}
        ; DACL_SECURITY_INFORMATION without PROTECTED_...: inheritance from
        ; ProgramData stays, and Windows passes the new entry down to what
        ; the folder holds already.
        System::Call 'advapi32::SetNamedSecurityInfoW(w r8, i 1, i 4, p 0, p 0, p r5, p 0) i .r0'
        ${If} $0 != 0
          !insertmacro StepFailed "$9: the ACL cannot be written (error $0)"
        ${EndIf}
        System::Call 'kernel32::LocalFree(p r5)'
      ${EndIf}
      System::Call 'kernel32::LocalFree(p r4)'
    ${EndIf}
    System::Free $2
    System::Call 'kernel32::LocalFree(p r1)'
  ${EndIf}

  ; After the ACL, so that the new folders inherit it as they are made.
  ClearErrors
  CreateDirectory "${DATA_DIR}\genicam\correction_data"
  !insertmacro CheckStep "creating ${DATA_DIR}\genicam\correction_data"
FunctionEnd

Section "Program" SecProgram
  SectionIn RO
  ; Again: the pages took their time.
  Call RefuseWhileRunning
  !include "${FILES_NSH}"
  SetOutPath "$INSTDIR"
  ClearErrors
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  !insertmacro CheckStep "writing $INSTDIR\${UNINSTALLER}"

  ClearErrors
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0 \
    SW_SHOWNORMAL "" "Installs the correction data of olvix.lumatra SWIR cameras"
  !insertmacro CheckStep "creating the Start-menu entry ${SHORTCUT}"

  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  ClearErrors
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  !insertmacro CheckStep "registering in Add/Remove Programs (HKLM\${UNINSTALL_KEY})"

  Call AddToPath
  Call PrepareDataFolder
  !insertmacro ReportFailures "The installation"
SectionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  Call un.RefuseWhileRunning
  ; Run as `uninstall.exe _?=FOLDER` it works from the program folder and
  ; cannot delete itself; as its copy in %TEMP% (the usual way) it can.
  ${If} $EXEDIR == $INSTDIR
    StrCpy $InPlace 1
  ${EndIf}
FunctionEnd

; Removes $INSTDIR from the machine PATH: every entry that is exactly it
; (ignoring case), each with the ";" before it, in memory as in AddToPath; the
; rest of the value stays as it was, to the byte, and keeps its type.
Function un.RemoveFromPath
  System::Call 'advapi32::RegOpenKeyExW(p -2147483646, w "${ENVIRONMENT_KEY}", i 0, i 0x103, *p .r1) i .r0'
  ${If} $0 != 0
    !insertmacro StepFailed "removing $INSTDIR from the machine PATH: HKLM\${ENVIRONMENT_KEY} does not open (error $0)"
    Return
  ${EndIf}
  StrCpy $2 0
  StrCpy $3 0
  System::Call 'advapi32::RegQueryValueExW(p r1, w "Path", p 0, *i .r2, p 0, *i .r3) i .r0'
  ${If} $0 = 2
    System::Call 'advapi32::RegCloseKey(p r1)'
    Return
  ${ElseIf} $0 != 0
  ${OrIf} $2 < 1
  ${OrIf} $2 > 2
    !insertmacro StepFailed "removing $INSTDIR from the machine PATH: the value Path cannot be read as text (error $0, type $2)"
    System::Call 'advapi32::RegCloseKey(p r1)'
    Return
  ${EndIf}
  IntOp $5 $3 + 16
  System::Alloc $5
  Pop $4
  StrCpy $8 ";"
  System::Call 'kernel32::lstrcpyW(p r4, w r8)'
  IntPtrOp $6 $4 + 2
  System::Call 'advapi32::RegQueryValueExW(p r1, w "Path", p 0, p 0, p r6, *i r3) i .r0'
  ${If} $0 != 0
    !insertmacro StepFailed "removing $INSTDIR from the machine PATH: the value Path cannot be read (error $0)"
    System::Free $4
    System::Call 'advapi32::RegCloseKey(p r1)'
    Return
  ${EndIf}
  System::Call 'kernel32::lstrcatW(p r4, w r8)'
  ; ";value;" now: each entry between two ";". Removing ";$INSTDIR" where
  ; ";$INSTDIR;" stands leaves the ";" that follows for the next entry.
  StrCpy $8 ";$INSTDIR;"
  StrLen $9 $INSTDIR
  IntOp $9 $9 + 1
  IntOp $9 $9 * 2
  StrCpy $R0 0
  ${Do}
    System::Call 'shlwapi::StrStrIW(p r4, w r8) p .r5'
    ${If} $5 == 0
      ${Break}
    ${EndIf}
    IntPtrOp $6 $5 + $9
    System::Call 'kernel32::lstrlenW(p r6) i .r7'
    IntOp $7 $7 + 1
    IntOp $7 $7 * 2
    System::Call 'kernel32::RtlMoveMemory(p r5, p r6, p r7)'
    StrCpy $R0 1
  ${Loop}
  ${If} $R0 = 1
    System::Call 'kernel32::lstrlenW(p r4) i .r7'
    ${If} $7 < 2
      ; The folder was all of it: the PATH is empty now.
      StrCpy $8 ""
      System::Call 'advapi32::RegSetValueExW(p r1, w "Path", i 0, i r2, w r8, i 2) i .r0'
    ${Else}
      ; Without the ";" at both ends.
      IntOp $7 $7 - 1
      IntOp $7 $7 * 2
      IntPtrOp $6 $4 + $7
      System::Call 'kernel32::RtlZeroMemory(p r6, p 2)'
      IntPtrOp $6 $4 + 2
      System::Call 'kernel32::lstrlenW(p r6) i .r7'
      IntOp $7 $7 + 1
      IntOp $7 $7 * 2
      System::Call 'advapi32::RegSetValueExW(p r1, w "Path", i 0, i r2, p r6, i r7) i .r0'
    ${EndIf}
    ${If} $0 != 0
      !insertmacro StepFailed "removing $INSTDIR from the machine PATH: the value Path cannot be written (error $0)"
    ${Else}
      DetailPrint "Removed $INSTDIR from the machine PATH"
      System::Call 'user32::SendMessageTimeoutW(p 0xffff, i 0x1A, p 0, w "Environment", i 2, i 5000, *p .r0) p'
    ${EndIf}
  ${EndIf}
  System::Free $4
  System::Call 'advapi32::RegCloseKey(p r1)'
FunctionEnd

; $0 := a name still in $INSTDIR (other than this uninstaller when it runs in
; place), or "" when nothing is left.
Function un.FirstLeftover
  FindFirst $1 $0 "$INSTDIR\*.*"
  ${Do}
    ${If} $0 == ""
      ${Break}
    ${EndIf}
    ${If} $0 != "."
    ${AndIf} $0 != ".."
      ${If} $InPlace != 1
      ${OrIf} $0 != "${UNINSTALLER}"
        ${Break}
      ${EndIf}
    ${EndIf}
    FindNext $1 $0
  ${Loop}
  FindClose $1
  ClearErrors
FunctionEnd

Section "Uninstall"
  !include "${UNINSTALL_NSH}"
  ${If} $InPlace != 1
    ClearErrors
    Delete "$INSTDIR\${UNINSTALLER}"
    !insertmacro CheckStep "deleting $INSTDIR\${UNINSTALLER}"
  ${EndIf}
  RMDir "$INSTDIR"
  ; The publisher's folder goes only when nothing else is in it.
  RMDir "$PROGRAMFILES64\olvix"
  ClearErrors

  ClearErrors
  Delete "${SHORTCUT}"
  !insertmacro CheckStep "deleting the Start-menu entry ${SHORTCUT}"

  ; The program stays registered (and on the PATH) while any of its files
  ; is there: the entry is how the uninstall gets run again.
  Call un.FirstLeftover
  ${If} $0 != ""
    !insertmacro StepFailed "removing $INSTDIR: $0 (and maybe more) is still there, so the Add/Remove Programs entry stays"
  ${Else}
    Call un.RemoveFromPath
    ClearErrors
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    !insertmacro CheckStep "removing the Add/Remove Programs entry HKLM\${UNINSTALL_KEY}"
  ${EndIf}
  !insertmacro ReportFailures "The removal"
SectionEnd

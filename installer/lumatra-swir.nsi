; Windows installer of lumatra-swir: the program lumatra-swir-calib, its
; command line lumatra-swir, the command-line client lumatra-fs, and the DLLs
; and Qt plugins they need.
;
; Built by the CMake target `installer` (cmake/WindowsDeploy.cmake and
; installer/makeinstaller.cmake), which stages the install tree and defines:
;   VERSION        the project version (0.1.0)
;   FILES_NSH      File commands for every staged file
;   UNINSTALL_NSH  Delete/RMDir commands for exactly those files and folders
;   STAGED_DIR     the staged program folder
;   OUTFILE        lumatra-swir-<version>-setup.exe
;
; 64-bit, for all users, into "Program Files\olvix\lumatra-swir"; a Start-menu
; entry; registered in Add/Remove Programs. `setup.exe /S` installs silently
; (`/D=C:\path` as the last argument chooses the folder), `uninstall.exe /S`
; removes silently. The uninstaller removes what the installer put down and
; nothing else: the correction data and the log file in %ProgramData%\olvix
; stay.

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

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\olvix\lumatra-swir"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PUBLISHER}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "x64.nsh"

!define MUI_ICON "${__FILEDIR__}/../res/icon.ico"
!define MUI_UNICON "${__FILEDIR__}/../res/icon.ico"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Program" SecProgram
  SectionIn RO
  !include "${FILES_NSH}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0 \
    SW_SHOWNORMAL "" "Installs the correction data of olvix.lumatra SWIR cameras"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  !include "${UNINSTALL_NSH}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
  ; The publisher's folder goes only when nothing else is left in it.
  RMDir "$PROGRAMFILES64\olvix"

  Delete "${SHORTCUT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

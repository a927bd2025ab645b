; Setup.exe: installs the package, runs the co-installer, and removes it all again.
; Built by setup/build.sh from the staged, signed package:
;   makensis -DVERSION=x.y.z -DINSTALL_NSH=file -DFILES_NSH=file -DOUT_FILE=path -DSIGN_CMD="..." Setup.nsi
Unicode true
; The product name is fixed; Windows treats "Setup.exe" as an installer, as it is.
!pragma warning disable 9000
; One setup for 32- and 64-bit Windows: a 32-bit program (as installers are), which on
; 64-bit Windows also installs the x64 parts and writes the 64-bit registry view.
Target x86-unicode
!include x64.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!ifndef VERSION | INSTALL_NSH | OUT_FILE | FILES_NSH
  !error "VERSION, INSTALL_NSH, OUT_FILE and FILES_NSH must be defined"
!endif

!define PRODUCT     "Tessaline USB 2"
!define PUBLISHER   "Tessaline"
!define PKEY        "SOFTWARE\Tessaline\Tessaline USB 2"
!define PKEY_PARENT "SOFTWARE\Tessaline"
!define UKEY        "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessaline USB 2"
!define ASIOKEY     "Software\ASIO\Tessaline USB 2"
!define SETTINGSKEY "Software\ASIO\Tessaline USB 2"
!define ACPL        "TessalineUsbAudioDevice2ACPLUI.exe"
!define COINST      "DrvPkgInst.exe"
!define SHORTCUT    "$SMPROGRAMS\Tessaline USB 2\Tessaline USB 2 Control Panel.lnk"
; Certificate, device drivers, ASIO registration, autostart; 0x20 asks for a restart.
!define FLAGS_BASE    0x0F
!define FLAGS_RESTART 0x20
!define PANEL_TITLE "Tessaline USB Audio Control Panel2"
; The panel's exit command (WM_COMMAND): it saves its settings and ends.
!define ID_CPL_EXIT 0x8050

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
RequestExecutionLevel admin
InstallDir "$PROGRAMFILES64\Tessaline\Tessaline USB 2"
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!ifdef SIGN_CMD
  ; The uninstaller is written at install time: sign it as it is generated.
  !uninstfinalize '${SIGN_CMD} "%1"' = 0
!endif

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var coinstStatus

; A running control panel is asked to exit before its files are replaced or removed,
; and given 10 s to end.
!macro ClosePanel
  FindWindow $R0 "" "${PANEL_TITLE}"
  ${If} $R0 <> 0
    DetailPrint "Closing the control panel"
    System::Call 'user32::GetWindowThreadProcessId(p R0, *i 0 R1)'
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i R1) p .R2'
    System::Call 'user32::PostMessageW(p R0, i 0x0111, p ${ID_CPL_EXIT}, p 0)'
    ${If} $R2 != 0
      System::Call 'kernel32::WaitForSingleObject(p R2, i 10000)'
      System::Call 'kernel32::CloseHandle(p R2)'
    ${Else}
      Sleep 2000
    ${EndIf}
  ${EndIf}
!macroend
!define ClosePanel "!insertmacro ClosePanel"

; A DLL is written beside its place and moved there; one in use (a host holds the driver)
; takes its place at the next restart, which sets the reboot flag.
!macro InstallDll SRC DEST
  File "/oname=${DEST}.new" "${SRC}"
  ClearErrors
  Delete "${DEST}"
  ${If} ${Errors}
    DetailPrint "${DEST} is in use: replaced at the next restart"
    Rename /REBOOTOK "${DEST}.new" "${DEST}"
  ${Else}
    Rename "${DEST}.new" "${DEST}"
  ${EndIf}
!macroend

; 64-bit systems: the 64-bit registry view and Program Files (the x86 deliverables
; still read the package key through the 32-bit view, written too).
Function .onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
FunctionEnd

Function un.onInit
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
FunctionEnd

!macro WritePackageKey FLAGS
  WriteRegStr   HKLM "${PKEY}" "InstallPath" "$INSTDIR\"
  WriteRegDWORD HKLM "${PKEY}" "CoInstallFlags" ${FLAGS}
  WriteRegStr   HKLM "${PKEY}" "AsioDllFileName" "TessalineUsbAudioDevice2ASIO.dll"
  WriteRegStr   HKLM "${PKEY}" "AsioWDllFileName" "TessalineUsbAudioDevice2ASIOW.dll"
  WriteRegStr   HKLM "${PKEY}" "AcplExecFileName" "${ACPL}"
  WriteRegStr   HKLM "${PKEY}" "AutoRunRegKeyName" "Tessaline USB 2 Control Panel"
  WriteRegDWORD HKLM "${PKEY}" "PlayRecPP" 1
  WriteRegDWORD HKLM "${PKEY}" "AsioDrvPP" 1
  WriteRegDWORD HKLM "${PKEY}" "RmtCtrlPP" 1
  DeleteRegValue HKLM "${PKEY}" "CoInstallStatus"
!macroend

; Runs the co-installer of the system's width with ARGS to its end (it waits for its
; own tools), then reads "CoInstallStatus" (either view): $coinstStatus is "80", or why not.
!macro RunCoInstaller ARGS
  StrCpy $coinstStatus "missing"
  StrCpy $1 "$INSTDIR\${COINST}"
  ${If} ${RunningX64}
    StrCpy $1 "$INSTDIR\x64\${COINST}"
  ${EndIf}
  ${If} ${FileExists} "$1"
    DetailPrint "Running $1 ${ARGS}"
    ClearErrors
    ExecWait '"$1" ${ARGS}' $2
    ${If} ${Errors}
      StrCpy $coinstStatus "not started"
    ${Else}
      ReadRegDWORD $3 HKLM "${PKEY}" "CoInstallStatus"
      ${If} $3 != 80
      ${AndIf} ${RunningX64}
        SetRegView 32
        ReadRegDWORD $3 HKLM "${PKEY}" "CoInstallStatus"
        SetRegView 64
      ${EndIf}
      ${If} $3 == 80
        StrCpy $coinstStatus "80"
      ${Else}
        StrCpy $coinstStatus "ended with exit code $2 and no completion status"
      ${EndIf}
    ${EndIf}
  ${EndIf}
  DetailPrint "Co-installer status: $coinstStatus"
!macroend

; Removal that left files for the restart: a silent run ends with exit code 3010 (success,
; restart required), as installers report it; otherwise the user is asked.
!macro RestartIfNeeded
  ${If} ${RebootFlag}
    ${If} ${Silent}
      SetErrorLevel 3010
    ${ElseIf} ${Cmd} `MessageBox MB_YESNO|MB_ICONQUESTION "Files in use are replaced when Windows restarts. Restart now?" IDYES`
      Reboot
    ${EndIf}
  ${EndIf}
!macroend

Section "Install"
  SetShellVarContext all
  ${ClosePanel}
  !include "${INSTALL_NSH}"
  SetOutPath "$INSTDIR"

  StrCpy $0 ${FLAGS_BASE}
  ${IfNot} ${Silent}
    IntOp $0 $0 | ${FLAGS_RESTART}
  ${EndIf}
  !insertmacro WritePackageKey $0
  ${If} ${RunningX64}
    SetRegView 32
    !insertmacro WritePackageKey $0
    SetRegView 64
  ${EndIf}
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateDirectory "$SMPROGRAMS\Tessaline USB 2"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${ACPL}" "" "$INSTDIR\${ACPL}" 0
  ${GetSize} "$INSTDIR" "/S=0K" $4 $5 $6
  WriteRegStr   HKLM "${UKEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr   HKLM "${UKEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr   HKLM "${UKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr   HKLM "${UKEY}" "DisplayIcon" "$INSTDIR\${ACPL},0"
  WriteRegStr   HKLM "${UKEY}" "InstallLocation" "$INSTDIR\"
  WriteRegStr   HKLM "${UKEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr   HKLM "${UKEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UKEY}" "EstimatedSize" $4
  WriteRegDWORD HKLM "${UKEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UKEY}" "NoRepair" 1

  !insertmacro RunCoInstaller ""
  ; The driver's controlPanel starts the panel from this folder. Written after the
  ; co-installer: unregistering the driver's last registration clears this key.
  WriteRegStr HKCU "${SETTINGSKEY}" "ASIOCPL" "$INSTDIR\"
  ${If} $coinstStatus != "80"
    SetErrorLevel 2
    MessageBox MB_OK|MB_ICONEXCLAMATION "The driver installation step did not complete ($coinstStatus). Run Setup again, or remove ${PRODUCT} and install it anew." /SD IDOK
  ${ElseIf} ${RebootFlag}
  ${AndIf} ${Silent}
    ; Interactive: the co-installer has asked (it sees the files waiting for the restart).
    SetErrorLevel 3010
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  ${ClosePanel}
  ; Removal mode of the co-installer; a half-finished install may not have it.
  DeleteRegValue HKLM "${PKEY}" "CoInstallStatus"
  ${If} ${RunningX64}
    SetRegView 32
    DeleteRegValue HKLM "${PKEY}" "CoInstallStatus"
    SetRegView 64
  ${EndIf}
  ReadRegDWORD $0 HKLM "${PKEY}" "CoInstallFlags"
  ${If} ${Errors}
    ; No package key: the co-installer would exit at once; write one that removes all.
    !insertmacro WritePackageKey ${FLAGS_BASE}
  ${EndIf}
  !insertmacro RunCoInstaller "/U"

  Delete "${SHORTCUT}"
  RMDir "$SMPROGRAMS\Tessaline USB 2"
  !include "${FILES_NSH}"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
  RMDir /REBOOTOK "$PROGRAMFILES64\Tessaline"

  DeleteRegKey HKLM "${PKEY}"
  DeleteRegKey /ifempty HKLM "${PKEY_PARENT}"
  ${If} ${RunningX64}
    SetRegView 32
    DeleteRegKey HKLM "${PKEY}"
    DeleteRegKey /ifempty HKLM "${PKEY_PARENT}"
    SetRegView 64
  ${EndIf}
  DeleteRegValue HKCU "${SETTINGSKEY}" "ASIOCPL"
  DeleteRegKey /ifempty HKCU "${SETTINGSKEY}"
  DeleteRegKey HKLM "${UKEY}"
  !insertmacro RestartIfNeeded
SectionEnd

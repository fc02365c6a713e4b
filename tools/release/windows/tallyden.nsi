; Tallyden's per-user setup program for Windows (64-bit), built by
; tools/release/make-release with Debian's makensis:
;
;   makensis -V2 -DVERSION=1.0.4 -DEXE=path/tallyden.exe -DICON=path/tallyden.ico
;            -DOUTFILE=path/Tallyden_1.0.4_x64-setup.exe [-DWEBVIEW2_LOADER=path/WebView2Loader.dll]
;            tools/release/windows/tallyden.nsi
;
; Installs for the current user only (no elevation) under
; %LOCALAPPDATA%\Programs\Tallyden, with a Start-menu shortcut, an uninstaller
; and its entry under HKCU's Uninstall key. Switches:
;   /S        fully silent: no window at all
;   /P        passive: only the progress is shown, no questions
;   /R        start Tallyden when the setup is done
;   /UPDATE   an update run by the program itself (starts the new version)
;   /D=DIR    another folder (NSIS's own switch; must come last)
; A running Tallyden is asked to quit before its files are replaced.
;
; The uninstaller removes the program, the shortcut, the uninstall entry and
; the launch-at-login Run value with its StartupApproved record. The profile
; folder %LOCALAPPDATA%\com.tallyden.desktop (sign-in, preferences) stays
; unless the user agrees to remove it, or with /REMOVEPROFILE when silent.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!ifndef VERSION | EXE | ICON | OUTFILE
  !error "define VERSION, EXE, ICON and OUTFILE (see the header of this file)"
!endif

!define PRODUCT "Tallyden"
!define PUBLISHER "tallyden"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
; The hidden window that owns the program's notification icon.
!define TRAY_WINDOW_CLASS "TallydenTrayWindow"

!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh

Name "${PRODUCT}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; A folder chosen earlier (an update keeps it).
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow
; The numbers must be plain (a suffix such as -beta is not allowed here).
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

Var Passive
Var StartAfter

Page directory SkipWhenPassive
Page instfiles

UninstPage uninstConfirm
UninstPage instfiles

; --- Shared: ending a running copy -------------------------------------------

; Asks every running Tallyden of this session to quit (a close request to its
; tray window ends it as the menu's Quit does), waits up to 10 s for each, and
; ends one that does not answer so that its files can be replaced.
!macro CLOSE_RUNNING un
Function ${un}CloseRunning
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $3 0
  ${Do}
    FindWindow $0 "${TRAY_WINDOW_CLASS}"
    ${If} $0 = 0
    ${OrIf} $3 >= 5
      ${Break}
    ${EndIf}
    IntOp $3 $3 + 1
    DetailPrint "Closing the running ${PRODUCT}"
    System::Call "user32::GetWindowThreadProcessId(p r0, *i .r1) i"
    ; SYNCHRONIZE | PROCESS_TERMINATE
    System::Call "kernel32::OpenProcess(i 0x00100001, i 0, i r1) p .r2"
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    ${If} $2 P<> 0
      System::Call "kernel32::WaitForSingleObject(p r2, i 10000) i .r1"
      ${If} $1 <> 0
        System::Call "kernel32::TerminateProcess(p r2, i 1)"
        System::Call "kernel32::WaitForSingleObject(p r2, i 5000)"
      ${EndIf}
      System::Call "kernel32::CloseHandle(p r2)"
    ${Else}
      Sleep 1000
    ${EndIf}
  ${Loop}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING ""
!insertmacro CLOSE_RUNNING "un."

; --- Setup -------------------------------------------------------------------

Function .onInit
  StrCpy $Passive 0
  StrCpy $StartAfter 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/P" $R1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/R" $R1
  ${IfNot} ${Errors}
    StrCpy $StartAfter 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/UPDATE" $R1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    StrCpy $StartAfter 1
  ${EndIf}
  ${If} $Passive = 1
    ; The progress page closes by itself when done.
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive = 1
    Abort
  ${EndIf}
FunctionEnd

Section "Tallyden"
  SetShellVarContext current
  Call CloseRunning

  SetOutPath "$INSTDIR"
  SetOverwrite on
  ; Files of the running program may still be held for a moment after it ended.
  ClearErrors
  File "/oname=tallyden.exe" "${EXE}"
  ${If} ${Errors}
    Sleep 2000
    ClearErrors
    File "/oname=tallyden.exe" "${EXE}"
    ${If} ${Errors}
      SetErrorLevel 2
      MessageBox MB_OK|MB_ICONSTOP "Cannot replace $INSTDIR\tallyden.exe: is ${PRODUCT} still running?" /SD IDOK
      Abort "Cannot replace $INSTDIR\tallyden.exe"
    ${EndIf}
  ${EndIf}
!ifdef WEBVIEW2_LOADER
  File "/oname=WebView2Loader.dll" "${WEBVIEW2_LOADER}"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\tallyden.exe" "" "$INSTDIR\tallyden.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tallyden.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ${If} $StartAfter = 1
    ; Started from the setup's folder would keep it busy; the program's own.
    SetOutPath "$INSTDIR"
    Exec '"$INSTDIR\tallyden.exe"'
  ${EndIf}
SectionEnd

; --- Uninstaller ---------------------------------------------------------------

Var RemoveProfile

Function un.onInit
  StrCpy $RemoveProfile 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVEPROFILE" $R1
  ${IfNot} ${Errors}
    StrCpy $RemoveProfile 1
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.CloseRunning

  Delete "$INSTDIR\tallyden.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"

  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegValue HKCU "${APPROVED_KEY}" "${PRODUCT}"

  ${IfNot} ${Silent}
  ${AndIf} $RemoveProfile = 0
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
      "Also remove your ${PRODUCT} settings and sign-in from this computer?" \
      IDNO keep_profile
    StrCpy $RemoveProfile 1
    keep_profile:
  ${EndIf}
  ${If} $RemoveProfile = 1
    RMDir /r "$LOCALAPPDATA\com.tallyden.desktop"
  ${EndIf}
SectionEnd

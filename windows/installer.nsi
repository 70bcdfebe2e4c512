; GlintRidge's per-user installer: no administrator rights, the program in the user's own
; programs folder (writable, so config.json, history.json and error.log stay beside the
; program), a Start-menu entry and an uninstaller registered for this user.
;
; makensis gets from the build (windows/packages.cmake):
;   PRODUCT     the program's name          VERSION   its version (major.minor.patch)
;   PUBLISHER   the maker in its resources  PROGRAM   the GlintRidge.exe to install
;   COPYRIGHT   its copyright line          ICON      the program's .ico
;   OUT_FILE    the installer to write
; A 64-bit installer for the 64-bit program: 32-bit Windows refuses both alike.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma
; No build times in the installer: the installed files get the time of installation.
SetDateSave off

!include MUI2.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; The named mutex the program holds while it runs.
!define RUNNING_MUTEX "GlintRidge-running"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} 설치 프로그램"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${COPYRIGHT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\GlintRidge.exe"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Korean"

; Setup and uninstall leave a running program alone: its files cannot be replaced or removed
; while it runs. Interactively they ask the user to close it and check again (or give up);
; silently they change nothing and end with status 2.
!macro REFUSE_WHILE_RUNNING
  check_running:
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p .r0'
    StrCmp $0 0 not_running
    System::Call 'kernel32::CloseHandle(p r0)'
    IfSilent refuse
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${PRODUCT}가 실행 중입니다.$\r$\n프로그램을 닫은 뒤 [다시 시도]를 누르세요." \
      IDRETRY check_running
  refuse:
    SetErrorLevel 2
    Quit
  not_running:
!macroend

Function .onInit
  !insertmacro REFUSE_WHILE_RUNNING
FunctionEnd

Function un.onInit
  !insertmacro REFUSE_WHILE_RUNNING
FunctionEnd

Section "${PRODUCT}"
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "/oname=GlintRidge.exe" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\GlintRidge.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\GlintRidge.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize 0 $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "un.${PRODUCT}"
  SectionIn RO
  Delete "$INSTDIR\GlintRidge.exe"
  Delete "$INSTDIR\uninstall.exe"
  ; The running program's lock files: nothing of the user's is in them.
  Delete "$INSTDIR\glintridge.lock"
  Delete "$INSTDIR\history.json.lock"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; Off unless ticked, so a silent uninstall keeps the user's settings, API keys and history for
; a later installation.
Section /o "un.설정과 기록도 지우기" remove_user_files
  Delete "$INSTDIR\config.json"
  Delete "$INSTDIR\history.json"
  Delete "$INSTDIR\error.log"
  Delete "$INSTDIR\config.json.invalid"
  Delete "$INSTDIR\history.json.invalid"
SectionEnd

; Last, after any removal of the user's files: the folder goes only once it is empty.
Section "-un.Folder"
  RMDir "$INSTDIR"
SectionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${remove_user_files} \
    "config.json(API 키와 설정), history.json(내려받기 기록)과 error.log도 지웁니다. 내려받은 이미지는 그대로 둡니다."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

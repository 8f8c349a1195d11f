; quadweb-setup.exe: installs quadweb.exe and the screensaver quadweb.scr for
; the user who runs it, with no administrator: into
; %LOCALAPPDATA%\Programs\quadweb, a Start-menu entry for the window and one
; for the saver's settings, quadweb made the user's screen saver (Screen Saver
; Settings then lists and shows it; the saver it replaces is put back on
; removal), and an entry in Apps & features whose uninstaller removes all of
; it. The saver's settings (HKCU\Software\quadweb) go only when asked: the
; uninstaller's "My settings" component, or /REMOVESETTINGS with /S.
;
; Built by makensis on Debian (win/CMakeLists.txt) with
;   -DVERSION=1.2.3 -DOUTFILE=quadweb-setup.exe -DFILES=folder (quadweb.exe,
;   quadweb.scr, quadweb.ico, README.txt, LICENSE.txt)
; No file's date is stored and nothing of the build's time goes in, so the
; same files make the same installer, byte for byte.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
SetDateSave off
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\quadweb"
!define SETTINGS_KEY "Software\quadweb"
!define DESKTOP_KEY "Control Panel\Desktop"
!define PUBLISHER "quadweb developers"

Name "quadweb ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\quadweb"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "quadweb ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "quadweb"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "quadweb setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "MIT License (see LICENSE.txt)"

!define MUI_ICON "${FILES}\quadweb.ico"
!define MUI_UNICON "${FILES}\quadweb.ico"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\quadweb.exe"
!define MUI_FINISHPAGE_RUN_PARAMETERS "--window"
!define MUI_FINISHPAGE_RUN_TEXT "Show quadweb in a window"

!insertmacro MUI_PAGE_LICENSE "${FILES}\LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "quadweb and its screensaver" SectionPrograms
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${FILES}\quadweb.exe"
  File "${FILES}\quadweb.scr"
  File "${FILES}\README.txt"
  File "${FILES}\LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\quadweb.lnk" "$INSTDIR\quadweb.exe" "--window" \
    "$INSTDIR\quadweb.exe" 0 SW_SHOWNORMAL "" "quadweb in a window"
  CreateShortCut "$SMPROGRAMS\quadweb screensaver settings.lnk" "$INSTDIR\quadweb.scr" "/c" \
    "$INSTDIR\quadweb.scr" 0 SW_SHOWNORMAL "" "The quadweb screensaver's settings"

  ; Apps & features.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "quadweb"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quadweb.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; Screen Saver Settings lists the savers in Windows' own folder, which a user
; may not write to, and the one chosen: choosing quadweb makes it listed.
Section "Make quadweb the screen saver" SectionSaver
  ReadRegStr $0 HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
  GetFullPathName /SHORT $1 "$INSTDIR\quadweb.scr"
  ${If} $0 != $1
    WriteRegStr HKCU "${UNINSTALL_KEY}" "PreviousScreenSaver" "$0"
  ${EndIf}
  WriteRegStr HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE" "$1"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "ScreenSaver" "$1"
SectionEnd

Section "un.quadweb and its screensaver" UnSectionPrograms
  SectionIn RO
  ; The screen saver put back as it was, if quadweb is still the one chosen.
  ReadRegStr $0 HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "ScreenSaver"
  ${If} $1 != ""
  ${AndIf} $0 == $1
    ReadRegStr $2 HKCU "${UNINSTALL_KEY}" "PreviousScreenSaver"
    ${If} $2 == ""
      DeleteRegValue HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
    ${Else}
      WriteRegStr HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE" "$2"
    ${EndIf}
  ${EndIf}
  Delete "$SMPROGRAMS\quadweb.lnk"
  Delete "$SMPROGRAMS\quadweb screensaver settings.lnk"
  Delete "$INSTDIR\quadweb.exe"
  Delete "$INSTDIR\quadweb.scr"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.My settings (frames a second, fresh webs)" UnSectionSettings
  DeleteRegKey HKCU "${SETTINGS_KEY}"
SectionEnd

; /REMOVESETTINGS: the settings go too, for a silent removal (/S).
Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVESETTINGS" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${UnSectionSettings} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

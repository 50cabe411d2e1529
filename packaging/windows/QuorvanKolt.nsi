; SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
; The Windows installer: the panel, the plugin's standalone program and the tools
; in Program Files\QuorvanKolt, the VST3 bundle in Common Files\VST3, where every
; VST3 host looks, Start-menu entries, and an uninstaller registered under
; Add/Remove Programs that removes all of that and leaves the user's settings
; (%APPDATA%\QuorvanKolt). /S installs and uninstalls silently.
;
; scripts/windows.sh lays the files out in one folder and builds it:
;
;   makensis -DVERSION=0.1.0 -DSTAGE=<folder> -DOUTFILE=<setup.exe> [-DWITH_PLUGIN] packaging/windows/QuorvanKolt.nsi
;
; WITH_PLUGIN adds the plugin: QuorvanKolt.exe and the QuorvanKolt.vst3 bundle in
; the folder. The uninstaller removes them either way.

!ifndef VERSION
    !error "Define VERSION, STAGE and OUTFILE (see the head of this file)"
!endif
!ifndef STAGE
    !error "Define VERSION, STAGE and OUTFILE (see the head of this file)"
!endif
!ifndef OUTFILE
    !error "Define VERSION, STAGE and OUTFILE (see the head of this file)"
!endif

Unicode true
; A 64-bit installer: the programs and the plugin are 64-bit, and so its
; Program Files and registry are the 64-bit ones.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define PRODUCT "QuorvanKolt"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define START_MENU "$SMPROGRAMS\${PRODUCT}"
!define VST3_FOLDER "$COMMONFILES64\VST3"
!define VST3_BUNDLE "${VST3_FOLDER}\${PRODUCT}.vst3"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "LegalCopyright" "Copyright (c) 2026 the QuorvanKolt developers"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

!ifdef WITH_PLUGIN
Var madeVst3Folder   ; 1 when this installation made Common Files\VST3
!endif

Function .onInit
    SetRegView 64
FunctionEnd

Function un.onInit
    SetRegView 64
FunctionEnd

Section "Install"
    ; Start-menu entries for every user, as the programs are installed for all.
    SetShellVarContext all

    SetOutPath "$INSTDIR"
    File "${STAGE}\QuorvanKoltPanel.exe"
!ifdef WITH_PLUGIN
    File "${STAGE}\QuorvanKolt.exe"
!endif
    File "${STAGE}\QuorvanKoltCheck.exe"
    File "${STAGE}\QuorvanKoltPorts.exe"
    File "${STAGE}\QuorvanKoltCtl.exe"
    File "${STAGE}\README.txt"
    File "${STAGE}\LICENSE.txt"

!ifdef WITH_PLUGIN
    ; Common Files\VST3 is shared by every VST3 plugin and host: the uninstaller
    ; removes it only when this installer made it (kept across reinstalls).
    ReadRegDWORD $madeVst3Folder HKLM "${UNINSTALL_KEY}" "MadeVST3Folder"
    ${If} $madeVst3Folder != 1
        StrCpy $madeVst3Folder 0
        IfFileExists "${VST3_FOLDER}\*.*" +2
        StrCpy $madeVst3Folder 1
    ${EndIf}
    SetOutPath "${VST3_BUNDLE}"
    File /r "${STAGE}\${PRODUCT}.vst3\*"
!endif

    CreateDirectory "${START_MENU}"
    CreateShortcut "${START_MENU}\QuorvanKolt Panel.lnk" "$INSTDIR\QuorvanKoltPanel.exe"
!ifdef WITH_PLUGIN
    CreateShortcut "${START_MENU}\QuorvanKolt.lnk" "$INSTDIR\QuorvanKolt.exe"
!endif

    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "the QuorvanKolt developers"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\QuorvanKoltPanel.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
!ifdef WITH_PLUGIN
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "MadeVST3Folder" $madeVst3Folder
!endif
SectionEnd

; Removes exactly what the installer placed: the settings in %APPDATA%\QuorvanKolt
; are the user's and stay. A folder is removed only when it is left empty.
Section "Uninstall"
    SetShellVarContext all

    ; A program still running keeps its file. Stop then, with the uninstaller and
    ; its Add/Remove Programs entry still there to try again once it is closed.
    ClearErrors
    Delete "$INSTDIR\QuorvanKoltPanel.exe"
    Delete "$INSTDIR\QuorvanKolt.exe"
    Delete "$INSTDIR\QuorvanKoltCheck.exe"
    Delete "$INSTDIR\QuorvanKoltPorts.exe"
    Delete "$INSTDIR\QuorvanKoltCtl.exe"
    ${If} ${Errors}
        MessageBox MB_OK|MB_ICONSTOP "A QuorvanKolt program is still running. Close it, then uninstall again." /SD IDOK
        SetErrorLevel 2
        Abort
    ${EndIf}

    Delete "${START_MENU}\QuorvanKolt Panel.lnk"
    Delete "${START_MENU}\QuorvanKolt.lnk"
    RMDir "${START_MENU}"

    RMDir /r "${VST3_BUNDLE}"
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "MadeVST3Folder"
    ${If} $0 == 1
        RMDir "${VST3_FOLDER}"
    ${EndIf}

    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; SPDX-License-Identifier: ISC. Copyright (c) 2026 the QuorvanKolt developers; see LICENSE.
; The Windows installer, in NSIS's Modern UI: a welcome page, the licence, the
; components (the programs in Program Files\QuorvanKolt; the VST3 bundle in
; Common Files\VST3, where every VST3 host looks, on by default; the programs'
; folder added to the system PATH for the command-line tools, off by default),
; the folder, and a finish page that offers to start the panel. Start-menu
; entries for the panel and the plugin's standalone program, and an uninstaller
; registered under Add/Remove Programs that removes all of that and leaves the
; user's settings (%APPDATA%\QuorvanKolt). The uninstaller changes nothing while
; any of the files it would remove is in use (a program still running, a host
; holding the VST3). /S installs (with the default components) and uninstalls
; silently; /PATH adds the folder to PATH then too.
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
!include "WinMessages.nsh"
!include "WordFunc.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

!define PRODUCT "QuorvanKolt"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define START_MENU "$SMPROGRAMS\${PRODUCT}"
!define PANEL_ENTRY "${START_MENU}\QuorvanKolt Panel.lnk"
!define STANDALONE_ENTRY "${START_MENU}\QuorvanKolt Plugin (standalone).lnk"
!define VST3_FOLDER "$COMMONFILES64\VST3"
!define VST3_BUNDLE "${VST3_FOLDER}\${PRODUCT}.vst3"
!define VST3_BINARY "${VST3_BUNDLE}\Contents\x86_64-win\${PRODUCT}.vst3"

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
!define MUI_COMPONENTSPAGE_SMALLDESC

!define MUI_WELCOMEPAGE_TEXT "This installs ${PRODUCT} ${VERSION}: the QuorvanKolt Panel, a window onto a QUORVAN \
stereo audio effect device on a serial port (USB), the QuorvanKolt plugin for VST3 hosts and as a program of its \
own, and the command-line tools QuorvanKoltCheck, QuorvanKoltPorts and QuorvanKoltCtl.$\r$\n$\r$\n\
Close any program using the plugin before going on.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\QuorvanKoltPanel.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start the QuorvanKolt Panel"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the README"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Var madeVst3Folder   ; 1 when this installation made Common Files\VST3
Var addedToPath      ; 1 when this installation added its folder to the system PATH

Section "Programs (the folder chosen next)" SectionPrograms
    SectionIn RO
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

    CreateDirectory "${START_MENU}"
    CreateShortcut "${PANEL_ENTRY}" "$INSTDIR\QuorvanKoltPanel.exe"
!ifdef WITH_PLUGIN
    CreateShortcut "${STANDALONE_ENTRY}" "$INSTDIR\QuorvanKolt.exe"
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
SectionEnd

!ifdef WITH_PLUGIN
Section "VST3 plugin (Common Files\VST3)" SectionVst3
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
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "MadeVST3Folder" $madeVst3Folder
    SetOutPath "$INSTDIR"
SectionEnd
!endif

; The system PATH is changed only whole: a PATH too long for the installer's
; strings to hold is left as it is, and the page says so.
Section /o "Command-line tools on PATH (system)" SectionPath
    ReadRegDWORD $addedToPath HKLM "${UNINSTALL_KEY}" "AddedToPath"
    ${If} $addedToPath == 1
        Return
    ${EndIf}
    ClearErrors
    ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
    StrLen $1 $0
    StrLen $2 "$INSTDIR"
    IntOp $1 $1 + $2
    ${If} ${Errors}
    ${OrIf} $0 == ""
    ${OrIf} $1 > 1000
        DetailPrint "The system PATH is too long to be changed here; add $INSTDIR to it by hand."
        Return
    ${EndIf}
    WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$0;$INSTDIR"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 1
    WriteRegStr HKLM "${UNINSTALL_KEY}" "PathEntry" "$INSTDIR"
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
SectionEnd

; /PATH on the command line ticks "Command-line tools on PATH" (for /S).
Function .onInit
    SetRegView 64
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/PATH" $1
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${SectionPath}
    ${EndIf}
FunctionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SectionPrograms} "The panel, the plugin's own program, the tools, README \
and LICENSE, in the folder chosen next, with Start-menu entries."
!ifdef WITH_PLUGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SectionVst3} "The VST3 plugin, into Common Files\VST3, where every VST3 \
host looks for it."
!endif
    !insertmacro MUI_DESCRIPTION_TEXT ${SectionPath} "Adds the programs' folder to the system PATH: the tools \
run from any Command Prompt."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

;-------------------------------------------------------------------------------
; The uninstaller.

; Sets $R0 to the path when the file is there and cannot be opened for writing.
!macro CHECK_NOT_IN_USE path
    ${If} $R0 == ""
    ${AndIf} ${FileExists} "${path}"
        ClearErrors
        FileOpen $R1 "${path}" a
        ${If} ${Errors}
            StrCpy $R0 "${path}"
        ${Else}
            FileClose $R1
        ${EndIf}
    ${EndIf}
!macroend

; Sets $R0 to the first file of the installation that is in use, or to "". A
; file in use (a program running, a DLL loaded: the VST3 in a host) cannot be
; opened for writing; opening it so changes nothing.
Function un.findFileInUse
    StrCpy $R0 ""
    !insertmacro CHECK_NOT_IN_USE "$INSTDIR\QuorvanKoltPanel.exe"
    !insertmacro CHECK_NOT_IN_USE "$INSTDIR\QuorvanKolt.exe"
    !insertmacro CHECK_NOT_IN_USE "$INSTDIR\QuorvanKoltCheck.exe"
    !insertmacro CHECK_NOT_IN_USE "$INSTDIR\QuorvanKoltPorts.exe"
    !insertmacro CHECK_NOT_IN_USE "$INSTDIR\QuorvanKoltCtl.exe"
    !insertmacro CHECK_NOT_IN_USE "${VST3_BINARY}"
FunctionEnd

; Nothing is removed while a file is in use: the person is asked to close what
; uses it, and may try again; a silent uninstall ends with exit status 2.
!macro REFUSE_WHILE_IN_USE
    ${Do}
        Call un.findFileInUse
        ${If} $R0 == ""
            ${Break}
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONSTOP "$R0 is in use.$\r$\n$\r$\nA QuorvanKolt program is still running, \
or a plugin host holds the QuorvanKolt plugin. Close it, then uninstall again.$\r$\n$\r$\nNothing has been removed." \
            /SD IDCANCEL IDRETRY retry
        SetErrorLevel 2
        Quit
        retry:
    ${Loop}
!macroend

Function un.onInit
    SetRegView 64
    SetShellVarContext all
    !insertmacro REFUSE_WHILE_IN_USE
FunctionEnd

; Removes exactly what the installer placed: the settings in %APPDATA%\QuorvanKolt
; are the user's and stay. A folder is removed only when it is left empty.
Section "Uninstall"
    SetShellVarContext all

    ; Something may have been started since the first page.
    !insertmacro REFUSE_WHILE_IN_USE

    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "AddedToPath"
    ; The entry as it was added: the uninstaller may run under another spelling of the folder.
    ReadRegStr $2 HKLM "${UNINSTALL_KEY}" "PathEntry"
    ${If} $0 == 1
    ${AndIf} $2 != ""
        ClearErrors
        ReadRegStr $1 HKLM "${ENVIRONMENT_KEY}" "Path"
        ${IfNot} ${Errors}
            ${un.WordReplace} "$1" ";$2" "" "+" $1
            WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$1"
            SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
        ${EndIf}
    ${EndIf}

    Delete "${PANEL_ENTRY}"
    Delete "${STANDALONE_ENTRY}"
    RMDir "${START_MENU}"

    RMDir /r "${VST3_BUNDLE}"
    ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "MadeVST3Folder"
    ${If} $0 == 1
        RMDir "${VST3_FOLDER}"
    ${EndIf}

    Delete "$INSTDIR\QuorvanKoltPanel.exe"
    Delete "$INSTDIR\QuorvanKolt.exe"
    Delete "$INSTDIR\QuorvanKoltCheck.exe"
    Delete "$INSTDIR\QuorvanKoltPorts.exe"
    Delete "$INSTDIR\QuorvanKoltCtl.exe"
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; The Windows setup program of tavrix: tavrix-<version>-win64-setup.exe, made by
; scripts/package.sh setup with Debian's makensis.
;
; It installs tavrix.exe with the README, the license and the format description, for the
; current user by default (in its own programs folder, no administrator rights needed) or
; with /AllUsers for every user of the machine (in Program Files); puts the folder on the
; PATH of that user or of the machine; and registers the uninstaller in "Apps & features".
; /S installs or uninstalls silently. Install and uninstall are kept symmetric: the
; uninstaller removes exactly the files and the PATH entry that the setup added, and
; nothing that was there before.
;
; Defines that scripts/package.sh passes: VERSION (x.y.z), STAGE (the folder with the
; files to install) and OUTFILE.

Unicode true
; 64-bit stubs: the program is 64-bit only, and so is the wine that tests the setup.
Target amd64-unicode
SetCompressor /SOLID lzma

!ifndef VERSION | STAGE | OUTFILE
  !error "makensis -DVERSION=x.y.z -DSTAGE=<folder> -DOUTFILE=<setup.exe> setup.nsi"
!endif

Name "tavrix ${VERSION}"
OutFile "${OUTFILE}"
ShowInstDetails show
ShowUninstDetails show

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\tavrix"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_INSTALLMODE_DEFAULT_CURRENTUSER
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_INSTDIR tavrix
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME InstallLocation
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME InstallLocation
!include MultiUser.nsh
!include LogicLib.nsh
!include WordFunc.nsh
!include WinMessages.nsh

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 ProductName "tavrix"
VIAddVersionKey /LANG=1033 ProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 FileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 FileDescription "tavrix ${VERSION} setup"
VIAddVersionKey /LANG=1033 CompanyName "The tavrix developers"
VIAddVersionKey /LANG=1033 LegalCopyright "MIT License"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; ---- PATH -------------------------------------------------------------------------------
;
; The PATH of the user (HKCU\Environment) or of the machine (the Session Manager's
; Environment), as the install mode says. makensis's strings hold at most 1,024 characters:
; a longer PATH cannot even be read whole, and one that fills a string may have been cut.
; A PATH is therefore edited only when it and the result have at most PATH_EDIT_LIMIT
; characters, which leaves room for the two ';' that the search puts around it; anything
; longer is left exactly as it is, with a message to add the folder by hand.
!define PATH_EDIT_LIMIT 1021
; What the uninstall key records about the PATH entry: 1 the setup added it to an existing
; PATH, 2 the setup created the PATH with it. Without the mark (the folder was on the PATH
; already, or the PATH was too long) the uninstaller leaves the PATH alone.
!define PATH_MARK PathEntryAdded

Var EnvKey

!macro SELECT_ENV_KEY
  ${If} $MultiUser.InstallMode == AllUsers
    StrCpy $EnvKey "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
  ${Else}
    StrCpy $EnvKey "Environment"
  ${EndIf}
!macroend

; Whether a value named Path exists in the environment key, whatever it holds: $R9 1 or 0.
!macro PATH_VALUE_EXISTS
  StrCpy $R9 0
  StrCpy $R8 0
  ${Do}
    ClearErrors
    EnumRegValue $R7 SHCTX $EnvKey $R8
    ${If} ${Errors}
    ${OrIf} $R7 == ""
      ${Break}
    ${EndIf}
    ${If} $R7 == "Path"
      StrCpy $R9 1
      ${Break}
    ${EndIf}
    IntOp $R8 $R8 + 1
  ${Loop}
!macroend

!macro TELL_PATH_TOO_LONG
  DetailPrint "The PATH is too long to be edited here: it stays as it is. Add $INSTDIR to it by hand."
  MessageBox MB_OK|MB_ICONINFORMATION "The PATH has more than ${PATH_EDIT_LIMIT} characters, too many for this setup program to edit safely, and stays as it is.$\r$\n$\r$\nAdd this folder to it by hand to run tavrix from any console:$\r$\n$INSTDIR" /SD IDOK
!macroend

!macro BROADCAST_ENVIRONMENT
  ; Running programs (Explorer, and the consoles it starts afterwards) read the new PATH.
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
!macroend

Function AddToPath
  !insertmacro SELECT_ENV_KEY
  ClearErrors
  ReadRegStr $0 SHCTX $EnvKey "Path"
  ${If} ${Errors}
    !insertmacro PATH_VALUE_EXISTS
    ${If} $R9 == 1
      ; There, but longer than a string here (or not text at all).
      !insertmacro TELL_PATH_TOO_LONG
      Return
    ${EndIf}
    WriteRegExpandStr SHCTX $EnvKey "Path" "$INSTDIR"
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "${PATH_MARK}" 2
    !insertmacro BROADCAST_ENVIRONMENT
    Return
  ${EndIf}
  StrLen $1 $0
  ${If} $1 > ${PATH_EDIT_LIMIT}
    !insertmacro TELL_PATH_TOO_LONG
    Return
  ${EndIf}
  ; Already on it, with or without a trailing backslash (compared without regard to case,
  ; as Windows compares paths): nothing to add, and nothing for the uninstaller to remove.
  ${WordReplace} ";$0;" ";$INSTDIR;" "" "+1" $2
  ${WordReplace} ";$0;" ";$INSTDIR\;" "" "+1" $3
  ${If} $2 != ";$0;"
  ${OrIf} $3 != ";$0;"
    DetailPrint "$INSTDIR is on the PATH already."
    Return
  ${EndIf}
  ; Appended as ";<folder>", or "<folder>;" after a PATH that ends with ';': either way
  ; taking ";<folder>;" out of ";<PATH>;" gives the PATH back exactly.
  StrCpy $2 $0 1 -1
  ${If} $0 == ""
    StrCpy $3 "$INSTDIR"
  ${ElseIf} $2 == ";"
    StrCpy $3 "$0$INSTDIR;"
  ${Else}
    StrCpy $3 "$0;$INSTDIR"
  ${EndIf}
  StrLen $1 $3
  ${If} $1 > ${PATH_EDIT_LIMIT}
    !insertmacro TELL_PATH_TOO_LONG
    Return
  ${EndIf}
  WriteRegExpandStr SHCTX $EnvKey "Path" $3
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "${PATH_MARK}" 1
  !insertmacro BROADCAST_ENVIRONMENT
FunctionEnd

Function un.RemoveFromPath
  !insertmacro SELECT_ENV_KEY
  ClearErrors
  ReadRegDWORD $4 SHCTX "${UNINSTALL_KEY}" "${PATH_MARK}"
  ${If} ${Errors}
    Return  ; the setup did not add the entry
  ${EndIf}
  ClearErrors
  ReadRegStr $0 SHCTX $EnvKey "Path"
  ${If} ${Errors}
    !insertmacro PATH_VALUE_EXISTS
    ${If} $R9 == 1
      DetailPrint "The PATH is too long to be edited here: remove $INSTDIR from it by hand."
    ${EndIf}
    Return
  ${EndIf}
  StrLen $1 $0
  ${If} $1 > ${PATH_EDIT_LIMIT}
    DetailPrint "The PATH is too long to be edited here: remove $INSTDIR from it by hand."
    Return
  ${EndIf}
  ; The one entry, wherever it is now (the user may have edited the PATH since).
  ${WordReplace} ";$0;" ";$INSTDIR;" ";" "+1" $2
  ${If} $2 == ";$0;"
    Return  ; not there any more
  ${EndIf}
  StrCpy $2 $2 "" 1
  StrCpy $2 $2 -1
  ${If} $2 == ""
  ${AndIf} $4 == 2
    DeleteRegValue SHCTX $EnvKey "Path"
  ${Else}
    WriteRegExpandStr SHCTX $EnvKey "Path" $2
  ${EndIf}
  !insertmacro BROADCAST_ENVIRONMENT
FunctionEnd

; ---- install and uninstall --------------------------------------------------------------

Function .onInit
  !insertmacro MULTIUSER_INIT
FunctionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "tavrix"
  SetOutPath "$INSTDIR"
  File "${STAGE}\tavrix.exe"
  File "${STAGE}\README.md"
  File "${STAGE}\LICENSE"
  SetOutPath "$INSTDIR\docs"
  File "${STAGE}\docs\format.md"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr SHCTX "${UNINSTALL_KEY}" DisplayName "tavrix"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" DisplayVersion "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" Publisher "The tavrix developers"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" DisplayIcon "$INSTDIR\tavrix.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" InstallLocation "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" UninstallString '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" QuietUninstallString '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" NoModify 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" NoRepair 1
  SectionGetSize 0 $0
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" EstimatedSize $0

  Call AddToPath
SectionEnd

Section "Uninstall"
  Call un.RemoveFromPath
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"

  Delete "$INSTDIR\tavrix.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\LICENSE"
  Delete "$INSTDIR\docs\format.md"
  RMDir "$INSTDIR\docs"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: files the user put there stay.
  RMDir "$INSTDIR"
SectionEnd

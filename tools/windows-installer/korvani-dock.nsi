; The Windows installer of korvani-dock, made by tools/windows-installer.sh:
;   makensis -DVERSION=1.13 -DEXE=... -DLOADER=... -DOUTFILE=... korvani-dock.nsi
; It installs for the current user alone, without administrator rights, into
; %LOCALAPPDATA%\Programs\korvani-dock: the program can then replace itself
; when it updates, and keep its files (run journal, cache, logs) beside it.
; A 64-bit installer for a 64-bit program (and Wine here runs 64-bit only).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define NAME "卡盟对接助手"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\korvani-dock"
; The WebView2 runtime registers its version under this client id, for the
; machine or for the user.
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"
; Every running copy of the program holds a mutex of this name for its whole
; life (platform::mark_program_running): while it exists, the program's files
; are in use and must be neither replaced nor removed.
!define RUNNING_MUTEX "Local\korvani-dock-running"

Name "${NAME} korvani-dock ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\korvani-dock"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\korvani-dock.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Function WebView2Version
  ; Out: $0 the runtime's version, empty when none is installed.
  SetRegView 64
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
    ReadRegStr $0 HKLM "SOFTWARE\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
    ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
FunctionEnd

!macro RUNNING_PROGRAM_FUNCTIONS un
; Out: $0 "1" while a copy of the program runs. A mutex that exists but may
; not be opened (a copy started as another user or as administrator) is
; running all the same.
Function ${un}ProgramRunning
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p .r1 ?e'
  Pop $2
  ${If} $1 P<> 0
    System::Call 'kernel32::CloseHandle(p r1)'
    StrCpy $0 1
  ${ElseIf} $2 = 5
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
FunctionEnd

; Says $R9 where the one who started a silent run reads it: the standard
; error it handed over (a pipe or a file: UTF-8), else its console.
Function ${un}SayToCaller
  System::Call 'kernel32::GetStdHandle(i -12) p .r1'
  ${If} $1 P= 0
  ${OrIf} $1 P= -1
    System::Call 'kernel32::AttachConsole(i -1) i .r2'
    ${If} $2 = 0
      Return
    ${EndIf}
    System::Call 'kernel32::CreateFileW(w "CONOUT$$", i 0x40000000, i 3, p 0, i 3, i 0, p 0) p .r1'
    ${If} $1 P= -1
      Return
    ${EndIf}
  ${EndIf}
  StrCpy $3 "$R9$\r$\n"
  System::Call 'kernel32::GetConsoleMode(p r1, *i .r2) i .r4'
  ${If} $4 <> 0
    StrLen $4 $3
    System::Call 'kernel32::WriteConsoleW(p r1, w r3, i r4, *i .r5, p 0)'
    Return
  ${EndIf}
  System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r3, i -1, p 0, i 0, p 0, p 0) i .r4'
  ${If} $4 > 1
    System::Alloc $4
    Pop $5
    System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r3, i -1, p r5, i r4, p 0, p 0)'
    IntOp $4 $4 - 1
    System::Call 'kernel32::WriteFile(p r1, p r5, i r4, *i .r6, p 0)'
    System::Free $5
  ${EndIf}
FunctionEnd

; Ends the run as a failure that says $R9: in the details, to the caller of
; a silent run, and in the exit code (2, as NSIS ends a run its script
; aborts), never as a success.
Function ${un}Fail
  DetailPrint $R9
  ${If} ${Silent}
    Call ${un}SayToCaller
  ${EndIf}
  SetErrorLevel 2
  Abort $R9
FunctionEnd

; Before any file of the program is touched: while the program runs, its
; files are in use. The user is asked to close it and may try again; a
; silent run cannot ask, and fails with $R8.
Function ${un}WaitForProgramToEnd
  ${Do}
    Call ${un}ProgramRunning
    ${If} $0 != 1
      Return
    ${EndIf}
    ${If} ${Silent}
      StrCpy $R9 $R8
      Call ${un}Fail
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${NAME}正在运行。$\r$\n$\r$\n$R7$\r$\n\
      请先关闭它的窗口（对接正在进行时，请等它结束或先停止），再点“重试”。$\r$\n\
      点“取消”则$R6，原来的程序保持不变。" IDRETRY retry
    StrCpy $R9 $R8
    Call ${un}Fail
    retry:
  ${Loop}
FunctionEnd
!macroend
!insertmacro RUNNING_PROGRAM_FUNCTIONS ""
!insertmacro RUNNING_PROGRAM_FUNCTIONS "un."

Section "korvani-dock"
  StrCpy $R8 "${NAME}（korvani-dock.exe）正在运行，没有安装：请先关闭它，再运行安装程序。"
  StrCpy $R7 "安装要替换它的程序文件。"
  StrCpy $R6 "不安装"
  Call WaitForProgramToEnd

  SetOutPath "$INSTDIR"
  ; A program started since the check holds its files; whatever the user
  ; answers to the box about a file in use, the install does not go on as
  ; if the old program had been replaced.
  ; (Asking for the error flag clears it.)
  StrCpy $R9 "$INSTDIR\korvani-dock.exe 正在使用，没有被替换，安装没有完成：请关闭${NAME}，再运行安装程序。"
  ClearErrors
  File "/oname=korvani-dock.exe" "${EXE}"
  ${If} ${Errors}
    Call Fail
  ${EndIf}
  File "/oname=WebView2Loader.dll" "${LOADER}"
  ${If} ${Errors}
    Call Fail
  ${EndIf}
  File "/oname=LICENSES.txt" "${LICENSES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\korvani-dock.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME} (korvani-dock)"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "korvani-dock"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\korvani-dock.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  ; Run in its place, the uninstaller ends with the outcome: run from the
  ; folder without "_?=", it starts a copy of itself in the temporary folder
  ; and ends at once with 0, before the copy has removed anything or found
  ; the program running.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  Call WebView2Version
  ${If} $0 == ""
    DetailPrint "没有找到 Microsoft Edge WebView2 运行时"
    MessageBox MB_OK|MB_ICONINFORMATION "这台电脑没有安装 Microsoft Edge WebView2 运行时。$\r$\n$\r$\n\
      本程序用它显示后台的登录网页。请到下面的微软网站下载并安装“常青版（Evergreen）”运行时，$\r$\n\
      装好后再打开本程序：$\r$\n$\r$\n${WEBVIEW2_PAGE}" /SD IDOK
  ${Else}
    DetailPrint "Microsoft Edge WebView2 运行时：$0"
  ${EndIf}
SectionEnd

; The uninstaller's copy that removes the uninstaller run in its place, once
; that has ended (at most a minute later), and the folder if it is empty.
Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/remove-uninstaller" $1
  ${IfNot} ${Errors}
    ${For} $1 1 300
      Delete "$INSTDIR\uninstall.exe"
      ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
        ${Break}
      ${EndIf}
      Sleep 200
    ${Next}
    RMDir "$INSTDIR"
    SetErrorLevel 0
    Quit
  ${EndIf}
FunctionEnd

; Out: $1 "1" when the folder $R0 holds the program's records, cache or logs.
Function un.HoldsUserFiles
  StrCpy $1 0
  ${If} ${FileExists} "$R0\对接记录.txt"
  ${OrIf} ${FileExists} "$R0\卡盟对接缓存.txt"
  ${OrIf} ${FileExists} "$R0\返回.txt"
  ${OrIf} ${FileExists} "$R0\对接日志-*.txt"
    StrCpy $1 1
  ${EndIf}
FunctionEnd

Section "Uninstall"
  StrCpy $R8 "${NAME}（korvani-dock.exe）正在运行，没有卸载：请先关闭它，再卸载。"
  StrCpy $R7 "卸载要删除它的程序文件。"
  StrCpy $R6 "不卸载"
  Call un.WaitForProgramToEnd

  ; Only the program's own files go. The run journal, the cache and the logs
  ; stay (beside the program or in %LOCALAPPDATA%\korvani-dock): a later
  ; install must not dock everything a second time. The folder goes only
  ; when nothing of the user's is left in it. The program goes first: while
  ; it cannot (a copy started since the check), nothing else is removed.
  Delete "$INSTDIR\korvani-dock.exe"
  ${If} ${FileExists} "$INSTDIR\korvani-dock.exe"
    StrCpy $R9 "$INSTDIR\korvani-dock.exe 正在使用，没有卸载：请关闭${NAME}，再卸载。"
    Call un.Fail
  ${EndIf}
  Delete "$INSTDIR\korvani-dock.exe.old"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\LICENSES.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Run in its place (uninstall.exe /S _?=<folder>, as a caller that waits
  ; for the outcome runs it), the uninstaller holds its own file open until
  ; it ends: a copy of it in the temporary folder removes the file then (as
  ; NSIS's own copy, it stays there).
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    GetTempFileName $0
    Delete $0
    CopyFiles /SILENT "$EXEPATH" "$0.exe"
    Exec '"$0.exe" /S /remove-uninstaller _?=$INSTDIR'
  ${EndIf}
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${NAME}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; Only folders that really hold the user's files are named.
  StrCpy $2 ""
  StrCpy $R0 "$INSTDIR"
  Call un.HoldsUserFiles
  ${If} $1 = 1
    StrCpy $2 "$R0$\r$\n"
  ${EndIf}
  StrCpy $R0 "$LOCALAPPDATA\korvani-dock"
  Call un.HoldsUserFiles
  ${If} $1 = 1
    StrCpy $2 "$2$R0$\r$\n"
  ${EndIf}
  ${If} $2 == ""
    MessageBox MB_OK|MB_ICONINFORMATION "程序已卸载。" /SD IDOK
  ${Else}
    DetailPrint "保留的对接记录、缓存和日志：$2"
    MessageBox MB_OK|MB_ICONINFORMATION "程序已卸载。$\r$\n$\r$\n\
      对接记录、缓存和日志没有删除，仍在：$\r$\n$2$\r$\n\
      以后重新安装时，本程序会接着这些记录工作，不会把所有商品再对接一遍。$\r$\n\
      不再需要它们时，可以自己删除。" /SD IDOK
  ${EndIf}
SectionEnd

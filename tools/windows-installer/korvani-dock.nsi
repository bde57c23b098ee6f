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

!define NAME "卡盟对接助手"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\korvani-dock"
; The WebView2 runtime registers its version under this client id, for the
; machine or for the user.
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"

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

Section "korvani-dock"
  SetOutPath "$INSTDIR"
  File "/oname=korvani-dock.exe" "${EXE}"
  File "/oname=WebView2Loader.dll" "${LOADER}"
  File "/oname=LICENSES.txt" "${LICENSES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\korvani-dock.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME} (korvani-dock)"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "korvani-dock"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\korvani-dock.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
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

Section "Uninstall"
  ; Only the program's own files go. The run journal, the cache and the logs
  ; stay (beside the program or in %LOCALAPPDATA%\korvani-dock): a later
  ; install must not dock everything a second time. The folder goes only
  ; when nothing of the user's is left in it.
  Delete "$INSTDIR\korvani-dock.exe"
  Delete "$INSTDIR\korvani-dock.exe.old"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\LICENSES.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${NAME}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${If} ${FileExists} "$INSTDIR\*.*"
    DetailPrint "保留的对接记录、缓存和日志：$INSTDIR"
    MessageBox MB_OK|MB_ICONINFORMATION "程序已卸载。$\r$\n$\r$\n\
      对接记录、缓存和日志没有删除，仍在：$\r$\n$INSTDIR$\r$\n$LOCALAPPDATA\korvani-dock$\r$\n$\r$\n\
      以后重新安装时，本程序会接着这些记录工作，不会把所有商品再对接一遍。$\r$\n\
      不再需要它们时，可以自己删除这两个文件夹。" /SD IDOK
  ${Else}
    MessageBox MB_OK|MB_ICONINFORMATION "程序已卸载。$\r$\n$\r$\n\
      $LOCALAPPDATA\korvani-dock 里的对接记录、缓存和日志没有删除：$\r$\n\
      以后重新安装时，本程序会接着这些记录工作，不会把所有商品再对接一遍。" /SD IDOK
  ${EndIf}
SectionEnd

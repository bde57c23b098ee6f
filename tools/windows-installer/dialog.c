/* Reads and presses the installer's windows under Wine, where no person is
 * there to: tools/windows-install-test.sh builds it with mingw-w64.
 *   dialog.exe list                 every visible window's title, and each
 *                                   control inside it: id, class, text
 *   dialog.exe press TEXT ID        presses the button ID of the visible
 *                                   window whose title or a control of it
 *                                   holds TEXT; exit 1 when there is none
 *   dialog.exe sleep SECONDS        only runs that long: copied in the
 *                                   program's place, it holds the program's
 *                                   file without the program's mark
 * Buttons are pressed by their id (a message box's 重试 is IDRETRY, 4, an
 * NSIS page's 下一步 or 安装 is 1), not by their words, which come from the
 * system's language. Output is UTF-8. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

static void print_utf8(const wchar_t* text) {
  char bytes[4096];
  WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL);
  fputs(bytes, stdout);
}

static void text_of(HWND window, wchar_t* out, int size) {
  out[0] = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, (WPARAM)size, (LPARAM)out, SMTO_ABORTIFHUNG, 2000, NULL);
}

static BOOL CALLBACK list_control(HWND control, LPARAM unused) {
  (void)unused;
  if (!IsWindowVisible(control)) return TRUE;
  wchar_t text[1024], kind[64];
  text_of(control, text, 1024);
  GetClassNameW(control, kind, 64);
  printf("\t%d\t", GetDlgCtrlID(control));
  print_utf8(kind);
  fputs("\t", stdout);
  print_utf8(text);
  fputs("\n", stdout);
  return TRUE;
}

static BOOL CALLBACK list_window(HWND window, LPARAM unused) {
  (void)unused;
  if (!IsWindowVisible(window)) return TRUE;
  wchar_t title[1024];
  text_of(window, title, 1024);
  fputs("window\t", stdout);
  print_utf8(title);
  fputs("\n", stdout);
  EnumChildWindows(window, list_control, 0);
  return TRUE;
}

struct Search {
  const wchar_t* text;
  int id;
  BOOL holds_text;
  HWND button;
};

static BOOL CALLBACK search_control(HWND control, LPARAM data) {
  struct Search* search = (struct Search*)data;
  wchar_t text[1024];
  if (!IsWindowVisible(control)) return TRUE;
  text_of(control, text, 1024);
  if (wcsstr(text, search->text)) search->holds_text = TRUE;
  if (GetDlgCtrlID(control) == search->id && IsWindowEnabled(control) && !search->button) {
    wchar_t kind[64];
    GetClassNameW(control, kind, 64);
    if (!_wcsicmp(kind, L"Button")) search->button = control;
  }
  return TRUE;
}

static BOOL CALLBACK press_in_window(HWND window, LPARAM data) {
  struct Search* search = (struct Search*)data;
  if (!IsWindowVisible(window)) return TRUE;
  wchar_t title[1024];
  text_of(window, title, 1024);
  struct Search here = {search->text, search->id, wcsstr(title, search->text) != NULL, NULL};
  EnumChildWindows(window, search_control, (LPARAM)&here);
  if (!here.holds_text || !here.button) return TRUE;
  search->button = here.button;
  return FALSE;
}

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && !wcscmp(argv[1], L"list")) {
    EnumWindows(list_window, 0);
    return 0;
  }
  if (argc == 4 && !wcscmp(argv[1], L"press")) {
    struct Search search = {argv[2], _wtoi(argv[3]), FALSE, NULL};
    EnumWindows(press_in_window, (LPARAM)&search);
    if (!search.button) return 1;
    PostMessageW(search.button, BM_CLICK, 0, 0);
    return 0;
  }
  if (argc == 3 && !wcscmp(argv[1], L"sleep")) {
    Sleep(1000 * (DWORD)_wtoi(argv[2]));
    return 0;
  }
  fputs("usage: dialog.exe list | press TEXT ID | sleep SECONDS\n", stderr);
  return 2;
}

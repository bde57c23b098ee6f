/* Whether a font asked for by name, as a dialog asks for it (any character
 * set), has the glyphs of Chinese text: the installer's pages ask for
 * "宋体", and a name that no font bears gets a Latin font whose boxes stand
 * in for every Chinese character. tools/windows-install-test.sh builds it
 * with mingw-w64 and runs it under Wine:
 *   font-check.exe [face [text]]   (default: 宋体, a line of the pages)
 * Exit 0 when every character has a glyph; prints the face Windows gave. */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  const wchar_t* face = argc > 1 ? argv[1] : L"\u5b8b\u4f53";
  const wchar_t* text = argc > 2 ? argv[2] : L"\u7a0b\u5e8f\u5df2\u5378\u8f7d\u6b63\u5728\u8fd0\u884c\u5b89\u88c5";
  HDC dc = CreateCompatibleDC(NULL);
  HFONT font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face);
  if (!dc || !font) return 2;
  SelectObject(dc, font);
  const int n = (int)wcslen(text);
  WORD glyphs[256];
  if (n > 256) return 2;
  const DWORD got = GetGlyphIndicesW(dc, text, n, glyphs, GGI_MARK_NONEXISTING_GLYPHS);
  int missing = 0;
  for (int i = 0; i < n; ++i)
    if (got == GDI_ERROR || glyphs[i] == 0xffff) ++missing;
  wchar_t given[LF_FACESIZE] = {0};
  GetTextFaceW(dc, LF_FACESIZE, given);
  char name[4 * LF_FACESIZE];
  WideCharToMultiByte(CP_UTF8, 0, given, -1, name, sizeof name, NULL, NULL);
  printf("%s: %d of %d characters without a glyph\n", name, missing, n);
  DeleteObject(font);
  DeleteDC(dc);
  return missing ? 1 : 0;
}

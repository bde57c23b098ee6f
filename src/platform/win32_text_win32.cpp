/*
 * Converts text between the program's UTF-8 and the UTF-16 that the Win32 API takes. Each
 * conversion first asks the system for the length, then converts into a string of exactly that
 * size. Error codes become the system's message text.
 */
#include "platform/win32_text.h"

namespace korvani::platform {

std::wstring wide_of_utf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call passes no buffer and only measures: n is the count of output units. The input
  // length is passed explicitly, so no terminator is counted or written.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string utf8_of_wide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr,
                      nullptr);
  return utf8;
}

std::string win32_error_text(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words;
  if (n > 0 && text) {
    words = utf8_of_wide(std::wstring_view(text, n));
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' '))
      words.pop_back();
  }
  if (text) LocalFree(text);
  // Without words from the system the answer is "error 123" for code 123; otherwise it is the
  // words followed by " (123)".
  return words.empty() ? "error " + std::to_string(code) : words + " (" + std::to_string(code) + ")";
}

}  // namespace korvani::platform

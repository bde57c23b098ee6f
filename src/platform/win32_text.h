#pragma once
// UTF-8 inside the program, UTF-16 at the Win32 API. Only the Win32 files of
// this folder include this header.
#include <windows.h>

#include <string>
#include <string_view>

namespace korvani::platform {

std::wstring wide_of_utf8(std::string_view utf8);
std::string utf8_of_wide(std::wstring_view wide);
// The system's words for an error code, in UTF-8, with the code.
std::string win32_error_text(DWORD code);

}  // namespace korvani::platform

/*
 * Answers the same questions on Windows through the wide-character API, converting names and
 * values between UTF-8 and UTF-16 at each call. Setting a variable updates both the process
 * environment block and the C run-time's copy, so that the Win32 calls and getenv see the same
 * value.
 */
#include <windows.h>

#include "platform/environment.h"
#include "platform/win32_text.h"

namespace korvani::platform {

std::optional<std::string> environment_value(const std::string& name) {
  const std::wstring wide_name = wide_of_utf8(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // A zero return without ERROR_ENVVAR_NOT_FOUND is taken as a variable that is set but empty.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // When the value fits, n is its length without the terminator, so n below the buffer size
    // means done. Otherwise n is the size needed including the terminator; the buffer grows to n
    // and the call repeats.
    if (n < value.size()) {
      value.resize(n);
      return utf8_of_wide(value);
    }
    value.resize(n);
  }
}

bool set_environment_value(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wide_name = wide_of_utf8(name);
  const std::wstring wide_value = value ? wide_of_utf8(*value) : std::wstring();
  if (!SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr)) return false;
  // The C run-time keeps its own copy, which getenv reads.
  return _wputenv_s(wide_name.c_str(), value ? wide_value.c_str() : L"") == 0;
}

std::string user_data_dir() {
  auto base = environment_value("LOCALAPPDATA");
  if (!base || base->empty()) base = environment_value("APPDATA");
  if (!base || base->empty()) return {};
  return *base + "\\korvani-dock";
}

std::string ui_font_family() { return "Microsoft YaHei UI"; }

std::tm local_time(std::time_t time) {
  std::tm parts{};
  localtime_s(&parts, &time);
  return parts;
}

}  // namespace korvani::platform

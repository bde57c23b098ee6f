#include <windows.h>

#include "support/run_program.h"

namespace korvani::test {

namespace {

std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    text += c;
  }
  text.append(backslashes * 2, L'\\');
  return text + L"\"";
}

std::wstring wide(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

HANDLE output_file(const std::filesystem::path& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int run_program(const std::string& program, const std::vector<std::string>& arguments,
                const std::filesystem::path& cwd, const std::filesystem::path& out,
                const std::filesystem::path& err) {
  std::wstring line = quoted(wide(program));
  for (const auto& a : arguments) line += L" " + quoted(wide(a));
  const HANDLE out_handle = output_file(out);
  const HANDLE err_handle = output_file(err);
  int result = -1;
  if (out_handle != INVALID_HANDLE_VALUE && err_handle != INVALID_HANDLE_VALUE) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_handle;
    startup.hStdError = err_handle;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(wide(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(),
                       &startup, &process)) {
      DWORD code = 0;
      if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0 &&
          GetExitCodeProcess(process.hProcess, &code))
        result = static_cast<int>(code);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }
  if (out_handle != INVALID_HANDLE_VALUE) CloseHandle(out_handle);
  if (err_handle != INVALID_HANDLE_VALUE) CloseHandle(err_handle);
  return result;
}

}  // namespace korvani::test

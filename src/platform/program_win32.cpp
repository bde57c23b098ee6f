#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/files.h"
#include "platform/program.h"
#include "platform/win32_text.h"

namespace korvani::platform {

namespace {

namespace fs = std::filesystem;

#if defined(_M_X64) || defined(__x86_64__)
constexpr WORD kOwnMachine = IMAGE_FILE_MACHINE_AMD64;
constexpr WORD kOwnMagic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
#elif defined(_M_ARM64) || defined(__aarch64__)
constexpr WORD kOwnMachine = IMAGE_FILE_MACHINE_ARM64;
constexpr WORD kOwnMagic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
#else
constexpr WORD kOwnMachine = IMAGE_FILE_MACHINE_I386;
constexpr WORD kOwnMagic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
#endif

// The old program's file while the new one has its name; removed at the next
// start (a running .exe cannot be removed, only renamed).
constexpr std::wstring_view kAsideSuffix = L".old";

bool inside(std::uint64_t offset, std::uint64_t count, std::uint64_t entry, std::uint64_t size) {
  if (offset > size) return false;
  if (entry != 0 && count > (size - offset) / entry) return false;
  return true;
}

// One argument as the C run-time's command-line parser reads it back.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  for (auto it = argument.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != argument.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == argument.end()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += *it;
  }
  line += L'"';
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

std::string executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return utf8_of_wide(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::string> program_arguments() {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (!words) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(utf8_of_wide(words[i]));
  LocalFree(words);
  return arguments;
}

ProgramFileCheck check_program_file(const std::string& path) {
  ProgramFileCheck check;
  const DWORD attributes = GetFileAttributesW(wide_of_utf8(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    check.readable = true;
    return check;
  }
  File file;
  if (!file.open(path_of_utf8(path), File::Mode::read)) {
    check.error = file.error();
    return check;
  }
  check.readable = true;
  const auto known_size = file.size();
  if (!known_size) return check;
  const std::uint64_t size = *known_size;

  IMAGE_DOS_HEADER dos{};
  if (size < sizeof dos || !file.read_at(&dos, sizeof dos, 0) || dos.e_magic != IMAGE_DOS_SIGNATURE)
    return check;
  const auto nt_at = static_cast<std::uint64_t>(static_cast<std::uint32_t>(dos.e_lfanew));
  DWORD signature = 0;
  IMAGE_FILE_HEADER header{};
  if (!inside(nt_at, 1, sizeof signature + sizeof header, size) ||
      !file.read_at(&signature, sizeof signature, nt_at) || signature != IMAGE_NT_SIGNATURE ||
      !file.read_at(&header, sizeof header, nt_at + sizeof signature)) {
    return check;
  }
  if (header.Machine != kOwnMachine || !(header.Characteristics & IMAGE_FILE_EXECUTABLE_IMAGE) ||
      (header.Characteristics & IMAGE_FILE_DLL) || header.NumberOfSections == 0) {
    return check;
  }
  const std::uint64_t optional_at = nt_at + sizeof signature + sizeof header;
  WORD magic = 0;
  if (header.SizeOfOptionalHeader < sizeof magic ||
      !inside(optional_at, 1, header.SizeOfOptionalHeader, size) ||
      !file.read_at(&magic, sizeof magic, optional_at) || magic != kOwnMagic) {
    return check;
  }
  const std::uint64_t sections_at = optional_at + header.SizeOfOptionalHeader;
  if (!inside(sections_at, header.NumberOfSections, sizeof(IMAGE_SECTION_HEADER), size)) return check;
  // Each section's bytes, the last ones included, must be in the file: a
  // body cut short loses them.
  for (unsigned i = 0; i < header.NumberOfSections; ++i) {
    IMAGE_SECTION_HEADER section{};
    if (!file.read_at(&section, sizeof section, sections_at + std::uint64_t{i} * sizeof section))
      return check;
    if (section.SizeOfRawData != 0 && !inside(section.PointerToRawData, 1, section.SizeOfRawData, size))
      return check;
  }
  check.runnable = true;
  return check;
}

InstalledProgram install_program_file(const std::string& executable_path, const std::string& new_file) {
  const std::wstring exe = wide_of_utf8(executable_path);
  const std::wstring fresh = wide_of_utf8(new_file);
  auto refuse = [&](const std::string& why) {
    DeleteFileW(fresh.c_str());
    return InstalledProgram{why, {}};
  };
  const DWORD old_attributes = GetFileAttributesW(exe.c_str());
  if (old_attributes != INVALID_FILE_ATTRIBUTES && (old_attributes & FILE_ATTRIBUTE_DIRECTORY))
    return refuse(win32_error_text(ERROR_DIRECTORY));
  {
    File file;
    if (!file.open(path_of_utf8(new_file), File::Mode::write_append) || !file.sync())
      return refuse(file.error());
  }
  // A file left aside by an earlier update that is still running keeps its
  // name; this one then goes aside under another.
  std::wstring aside = exe + std::wstring(kAsideSuffix);
  if (exists(aside) && !DeleteFileW(aside.c_str()))
    aside += L"-" + std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(GetCurrentProcessId());

  const bool had_old = old_attributes != INVALID_FILE_ATTRIBUTES;
  if (had_old && !MoveFileExW(exe.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH))
    return refuse(win32_error_text(GetLastError()));
  if (!MoveFileExW(fresh.c_str(), exe.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string why = win32_error_text(GetLastError());
    if (had_old) MoveFileExW(aside.c_str(), exe.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    return refuse(why);
  }
  // Kept until the new program has started (it removes the file then): a
  // start that fails puts it back.
  return {{}, had_old ? utf8_of_wide(aside) : std::string()};
}

std::string start_in_our_place(const std::string& executable_path,
                               const std::vector<std::string>& arguments) {
  const std::wstring exe = wide_of_utf8(executable_path);
  std::wstring line;
  append_quoted(line, exe);
  for (std::size_t i = 1; i < arguments.size(); ++i) append_quoted(line, wide_of_utf8(arguments[i]));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // What the old program wrote but had not yet handed to the system would
  // otherwise vanish with it.
  std::fflush(nullptr);
  if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return win32_error_text(GetLastError());
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ExitProcess(0);
}

// The old program's files moved aside beside `self`.
std::vector<fs::path> files_aside(const fs::path& self) {
  std::vector<fs::path> found;
  const std::wstring prefix = self.filename().wstring() + std::wstring(kAsideSuffix);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(self.parent_path(), ec)) {
    const std::wstring name = entry.path().filename().wstring();
    if (name.size() >= prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        (name.size() == prefix.size() || name[prefix.size()] == L'-')) {
      found.push_back(entry.path());
    }
  }
  return found;
}

void mark_program_running() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Never closed: the mark goes with the process, however it ends. Every
    // copy holds one handle, so the mutex lasts while any copy runs (an
    // update's new program starts before the old one has ended).
    CreateMutexW(nullptr, FALSE, L"Local\\korvani-dock-running");
  });
}

void tidy_after_restart() {
  static std::once_flag once;
  std::call_once(once, [] {
    const fs::path self = path_of_utf8(executable_path());
    if (self.empty() || files_aside(self).empty()) return;
    // The old program may still be ending, and its file cannot be removed
    // while it runs: a few tries over some seconds, off the caller's thread.
    std::thread([self] {
      for (int attempt = 0; attempt < 100; ++attempt) {
        bool left = false;
        for (const fs::path& old : files_aside(self))
          if (!DeleteFileW(old.c_str())) left = true;
        if (!left) return;
        Sleep(100);
      }
    }).detach();
  });
}

void end_program_now(int code) {
  std::fflush(nullptr);
  // ExitProcess would still run the C runtime's exit handlers and the DLLs'
  // detach code, which may wait for the threads that are still at work.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  std::abort();
}

}  // namespace korvani::platform

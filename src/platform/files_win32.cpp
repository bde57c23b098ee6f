#include <windows.h>

#include "platform/files.h"
#include "platform/win32_text.h"

namespace korvani::platform {

namespace {

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

File::~File() { close(); }

bool File::fail() {
  error_ = win32_error_text(GetLastError());
  return false;
}

bool File::open(const std::filesystem::path& path, Mode mode, unsigned) {
  close();
  missing_ = exists_ = false;
  error_.clear();
  DWORD access = 0;
  DWORD disposition = 0;
  switch (mode) {
    case Mode::read:
      access = GENERIC_READ;
      disposition = OPEN_EXISTING;
      break;
    case Mode::write_truncate:
      access = GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
    case Mode::write_append:
      access = GENERIC_READ | FILE_APPEND_DATA;
      disposition = OPEN_ALWAYS;
      break;
    case Mode::create_new:
      access = GENERIC_WRITE;
      disposition = CREATE_NEW;
      break;
  }
  // Others may read, rename and remove a file we hold open, as on POSIX.
  const HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    missing_ = code == ERROR_FILE_NOT_FOUND;
    exists_ = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    error_ = win32_error_text(code);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

bool File::is_open() const { return handle_ != -1; }

std::int64_t File::read(char* into, std::size_t size) {
  DWORD got = 0;
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  if (!ReadFile(handle_of(handle_), into, want, &got, nullptr)) {
    fail();
    return -1;
  }
  return got;
}

bool File::read_at(void* into, std::size_t size, std::uint64_t at) {
  auto* p = static_cast<char*>(into);
  while (size > 0) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!ReadFile(handle_of(handle_), p, want, &got, &where)) {
      if (GetLastError() == ERROR_HANDLE_EOF) {
        error_ = "the file ends early";
        return false;
      }
      return fail();
    }
    if (got == 0) {
      error_ = "the file ends early";
      return false;
    }
    p += got;
    size -= got;
    at += got;
  }
  return true;
}

bool File::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    DWORD put = 0;
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!WriteFile(handle_of(handle_), data, want, &put, nullptr) || put == 0) return fail();
    data += put;
    size -= put;
  }
  return true;
}

std::optional<std::uint64_t> File::size() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_of(handle_), &size)) {
    fail();
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool File::sync() { return FlushFileBuffers(handle_of(handle_)) || fail(); }

std::optional<unsigned> File::permission_bits() {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle_of(handle_)) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle_of(handle_), &info)) {
    error_ = "not a regular file";
    return std::nullopt;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    error_ = "not a regular file";
    return std::nullopt;
  }
  return 0u;
}

bool File::close() {
  if (handle_ == -1) return true;
  const HANDLE h = handle_of(handle_);
  handle_ = -1;
  return CloseHandle(h) || fail();
}

std::string replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Write-through: the call returns once the move is on the disk.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return win32_error_text(GetLastError());
  return {};
}

bool remove_file(const std::filesystem::path& path) { return DeleteFileW(path.c_str()) != 0; }

}  // namespace korvani::platform

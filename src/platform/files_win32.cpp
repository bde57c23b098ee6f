#include <windows.h>

#include "platform/files.h"
#include "platform/win32_text.h"

namespace korvani::platform {

namespace {

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// A byte far past the end of any file the program writes. Windows locks
// byte ranges and keeps every other handle out of a locked range, the
// program's own included; a lock on a byte nobody reads or writes keeps
// out only a second holder.
constexpr DWORD kLockedByteHigh = 0x40000000;

}  // namespace

// NTFS writes a new name into its log, and FlushFileBuffers on the file
// forces that log up to the file's own last change, the name's creation
// before it: after the first line's flush the name is on the disk. The
// folder is flushed as well, for file systems that keep no such log; that
// asks for a handle to the folder opened for writing, which a user who may
// create files there gets.
bool sync_folder_entry(const std::filesystem::path& file) {
  detail::count_sync(true);
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = L".";
  const HANDLE h = CreateFileW(folder.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;  // the file's own flush has carried the name
  (void)FlushFileBuffers(h);
  CloseHandle(h);
  return true;
}

File::~File() { close(); }

bool File::fail() {
  error_ = win32_error_text(GetLastError());
  return false;
}

bool File::open(const std::filesystem::path& path, Mode mode, unsigned) {
  close();
  missing_ = exists_ = created_ = append_ = false;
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
      // Write access, not append-only data access: a torn tail must be cut
      // off, and only a handle that may write anywhere may set the end.
      // write_all goes to the end itself.
      access = GENERIC_READ | GENERIC_WRITE;
      disposition = OPEN_ALWAYS;
      append_ = true;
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
  // OPEN_ALWAYS says "already exists" when it found the file.
  if (disposition == OPEN_ALWAYS) created_ = GetLastError() != ERROR_ALREADY_EXISTS;
  if (disposition == CREATE_NEW) created_ = true;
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
  if (append_) {
    LARGE_INTEGER none{};
    if (!SetFilePointerEx(handle_of(handle_), none, nullptr, FILE_END)) return fail();
  }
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

bool File::truncate(std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return SetFileInformationByHandle(handle_of(handle_), FileEndOfFileInfo, &end, sizeof end) || fail();
}

bool File::sync() {
  detail::count_sync(false);
  return FlushFileBuffers(handle_of(handle_)) || fail();
}

std::optional<unsigned> File::permission_bits() {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle_of(handle_)) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle_of(handle_), &info)) {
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
  // Write-through: the call returns once the move is on the disk, which
  // makes it the folder's sync.
  detail::count_sync(true);
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return win32_error_text(GetLastError());
  return {};
}

bool remove_file(const std::filesystem::path& path) { return DeleteFileW(path.c_str()) != 0; }

FileLock::~FileLock() { release(); }

// LockFileEx holds per handle: two holds in one process exclude each other
// as two processes do.
FileLock::Taken FileLock::take(const std::filesystem::path& path) {
  release();
  error_.clear();
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool created = h != INVALID_HANDLE_VALUE && GetLastError() != ERROR_ALREADY_EXISTS;
  // A journal that may only be read can still be held against other copies.
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    h = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error_ = win32_error_text(GetLastError());
    return Taken::failed;
  }
  if (created) sync_folder_entry(path);
  OVERLAPPED where{};
  where.OffsetHigh = kLockedByteHigh;
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
    const DWORD code = GetLastError();
    error_ = win32_error_text(code);
    CloseHandle(h);
    return code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING ? Taken::busy : Taken::failed;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return Taken::held;
}

void FileLock::release() {
  if (handle_ == -1) return;
  const HANDLE h = handle_of(handle_);
  handle_ = -1;
  OVERLAPPED where{};
  where.OffsetHigh = kLockedByteHigh;
  UnlockFileEx(h, 0, 1, 0, &where);
  CloseHandle(h);
}

}  // namespace korvani::platform

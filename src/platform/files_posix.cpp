#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace korvani::platform {

namespace {

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

// The folder's own entry must reach the disk too, or a crash could bring an
// old name back, or lose a new one.
// False only when the disk said it failed: a folder that may not be opened
// for reading, or a file system that syncs no folders (EINVAL), leaves
// nothing better to do, and refusing every new file there would stop every
// first run.
bool sync_folder_of(const std::filesystem::path& path) {
  detail::count_sync(true);
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return true;
  const bool ok = ::fsync(dir) == 0 || errno == EINVAL || errno == ENOTSUP || errno == EROFS;
  ::close(dir);
  return ok;
}

// Opens `path` with `flags`, which hold O_CREAT, telling whether this open
// made the file: O_CREAT alone does not say.
int open_telling_created(const std::filesystem::path& path, int flags, mode_t mode, bool& created) {
  created = false;
  for (;;) {
    const int fd = ::open(path.c_str(), flags & ~O_CREAT, mode);
    if (fd >= 0 || errno != ENOENT) return fd;
    const int made = ::open(path.c_str(), flags | O_EXCL, mode);
    if (made >= 0) {
      created = true;
      return made;
    }
    // Made by someone else in between: open that one.
    if (errno != EEXIST) return made;
  }
}

}  // namespace

bool sync_folder_entry(const std::filesystem::path& file) { return sync_folder_of(file); }

File::~File() { close(); }

bool File::fail() {
  error_ = std::strerror(errno);
  return false;
}

bool File::open(const std::filesystem::path& path, Mode mode, unsigned posix_mode) {
  close();
  missing_ = exists_ = created_ = append_ = false;
  error_.clear();
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::read:
      flags |= O_RDONLY;
      break;
    case Mode::write_truncate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case Mode::write_append:
      flags |= O_RDWR | O_CREAT | O_APPEND;
      break;
    case Mode::create_new:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
  }
  const int fd = mode == Mode::write_append
                     ? open_telling_created(path, flags, static_cast<mode_t>(posix_mode), created_)
                     : ::open(path.c_str(), flags, static_cast<mode_t>(posix_mode));
  if (mode == Mode::create_new) created_ = fd >= 0;
  if (fd < 0) {
    missing_ = errno == ENOENT;
    exists_ = errno == EEXIST;
    return fail();
  }
  handle_ = fd;
  return true;
}

bool File::is_open() const { return handle_ >= 0; }

std::int64_t File::read(char* into, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_of(handle_), into, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail();
    return n;
  }
}

bool File::read_at(void* into, std::size_t size, std::uint64_t at) {
  auto* p = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t n = ::pread(fd_of(handle_), p, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail();
    if (n == 0) {
      error_ = "the file ends early";
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool File::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_of(handle_), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail();
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::uint64_t> File::size() {
  struct stat info {};
  if (::fstat(fd_of(handle_), &info) != 0) {
    fail();
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

bool File::truncate(std::uint64_t size) {
  for (;;) {
    if (::ftruncate(fd_of(handle_), static_cast<off_t>(size)) == 0) return true;
    if (errno != EINTR) return fail();
  }
}

bool File::sync() {
  detail::count_sync(false);
  return ::fsync(fd_of(handle_)) == 0 || fail();
}

std::optional<unsigned> File::permission_bits() {
  struct stat info {};
  if (::fstat(fd_of(handle_), &info) != 0) {
    fail();
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    error_ = "not a regular file";
    return std::nullopt;
  }
  return static_cast<unsigned>(info.st_mode & 07777);
}

bool File::close() {
  if (handle_ < 0) return true;
  const int fd = fd_of(handle_);
  handle_ = -1;
  return ::close(fd) == 0 || fail();
}

std::string replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::strerror(errno);
  sync_folder_of(to);
  return {};
}

FileLock::~FileLock() { release(); }

// flock, not fcntl: a flock lock belongs to its open file, so two holds in
// one process exclude each other as two processes do, and closing another
// descriptor of the same file (each journal line opens and closes one)
// leaves it in place; an fcntl lock would be dropped by that close.
FileLock::Taken FileLock::take(const std::filesystem::path& path) {
  release();
  error_.clear();
  bool created = false;
  int fd = open_telling_created(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644, created);
  // A journal that may only be read can still be held against other copies.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return Taken::failed;
  }
  if (created) sync_folder_of(path);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    const bool busy = errno == EWOULDBLOCK;
    error_ = std::strerror(errno);
    ::close(fd);
    return busy ? Taken::busy : Taken::failed;
  }
  handle_ = fd;
  return Taken::held;
}

void FileLock::release() {
  if (handle_ < 0) return;
  ::close(fd_of(handle_));  // the lock goes with the descriptor
  handle_ = -1;
}

bool remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace korvani::platform

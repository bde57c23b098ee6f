#pragma once
// Files as the operating system keeps them. Paths are UTF-8 in the program;
// path_of_utf8 makes the std::filesystem::path that reaches the system in its
// own form (UTF-16 on Windows), so that Chinese file names arrive intact.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvani::platform {

std::filesystem::path path_of_utf8(std::string_view utf8);
std::string utf8_of_path(const std::filesystem::path& path);

// One open file, closed by the destructor. Every call that fails says why in
// error(), in words for a log line.
class File {
 public:
  enum class Mode {
    read,            // an existing file
    write_truncate,  // created when missing, emptied otherwise
    write_append,    // created when missing, every write at the end
    create_new,      // fails (exists() then true) when the name is taken
  };

  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // `posix_mode` is the permission of a file created on a system that has
  // such bits (a secret key is made 0600); Windows has none to give.
  bool open(const std::filesystem::path& path, Mode mode, unsigned posix_mode = 0644);
  bool is_open() const;
  // Bytes read, 0 at the end, -1 on an error.
  std::int64_t read(char* into, std::size_t size);
  // Exactly `size` bytes from offset `at`, or false.
  bool read_at(void* into, std::size_t size, std::uint64_t at);
  bool write_all(const char* data, std::size_t size);
  std::optional<std::uint64_t> size();
  // Cuts the file to its first `size` bytes.
  bool truncate(std::uint64_t size);
  // What was written is on the disk when this returns true.
  bool sync();
  // The open file's permission bits (07777), so that a secret can be refused
  // when others may read it. nullopt, with error() set, when it is no plain
  // file or cannot be asked. Windows keeps access lists instead of such bits:
  // there a plain file answers 0.
  std::optional<unsigned> permission_bits();
  bool close();

  // Set by open(): nothing of that name was there. A path that cannot be
  // followed (a file in place of a folder, a loop of links) is not missing.
  bool missing() const { return missing_; }
  // Set by open() in create_new: the name was taken.
  bool exists() const { return exists_; }
  // Set by open(): this open made the file. Its name in the folder is then
  // not on the disk until sync_folder_entry() has been called for it.
  bool created() const { return created_; }
  const std::string& error() const { return error_; }

 private:
  bool fail();
  std::intptr_t handle_ = -1;
  bool missing_ = false;
  bool exists_ = false;
  bool created_ = false;
  bool append_ = false;
  std::string error_;
};

// Forces the folder entry of a file just made to the disk, so that a power
// cut cannot lose the name while its contents are safe.
bool sync_folder_entry(const std::filesystem::path& file);

// The syncs this process has asked of the system so far: of a file's
// contents (File::sync), and of a folder's entries (a new file's name, a
// rename). A sync left out shows only after a power cut; the tests count
// them instead.
struct SyncCounts {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
};
SyncCounts sync_counts();

namespace detail {
// Called by each system's file code as it asks for a sync.
void count_sync(bool folder);
}  // namespace detail

// An exclusive hold on a file, against every other holder in this process or
// another, until release() or the end of the object. It takes nothing from
// readers and writers of the file: two copies of the program tell each other
// apart by it, nothing more. A crash releases it with the process.
class FileLock {
 public:
  enum class Taken {
    held,    // this object holds it
    busy,    // someone else holds it
    failed,  // the file could not be opened or locked; error() says why
  };

  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Without waiting. The file is made when missing (with its folder entry on
  // the disk) where the folder can be written.
  Taken take(const std::filesystem::path& path);
  void release();
  const std::string& error() const { return error_; }

 private:
  std::intptr_t handle_ = -1;
  std::string error_;
};

// Reads a whole file. nullopt with `error` set when it could not be read;
// `missing` tells an absent file from one that is there and unreadable.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::string* error = nullptr,
                                           bool* missing = nullptr);

// Appends `line` (which ends in "\n"), and returns true only once it is on
// the disk. A torn tail (bytes after the last "\n", left by a crash or a full
// disk) is cut off first: a line end after it would make it read as a line.
// When the write or its sync fails, the file is cut back to what it held
// before, so that a note that failed cannot turn up later as one that was
// made.
bool append_line_durably(const std::filesystem::path& path, std::string_view line);

// Renames `from` over `to` (same folder), replacing it in one step; the
// rename itself is on the disk when this returns. Empty, or why not.
std::string replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

bool remove_file(const std::filesystem::path& path);

}  // namespace korvani::platform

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
  const std::string& error() const { return error_; }

 private:
  bool fail();
  std::intptr_t handle_ = -1;
  bool missing_ = false;
  bool exists_ = false;
  std::string error_;
};

// Reads a whole file. nullopt with `error` set when it could not be read;
// `missing` tells an absent file from one that is there and unreadable.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::string* error = nullptr,
                                           bool* missing = nullptr);

// Appends `line` (after a "\n" when the file does not end in one), and
// returns only once it is on the disk.
bool append_line_durably(const std::filesystem::path& path, std::string_view line);

// Renames `from` over `to` (same folder), replacing it in one step; the
// rename itself is on the disk when this returns. Empty, or why not.
std::string replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

bool remove_file(const std::filesystem::path& path);

}  // namespace korvani::platform

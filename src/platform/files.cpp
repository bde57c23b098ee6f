#include "platform/files.h"

#include <algorithm>
#include <atomic>

namespace korvani::platform {

std::filesystem::path path_of_utf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string utf8_of_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::string* error,
                                           bool* missing) {
  File file;
  if (missing) *missing = false;
  if (!file.open(path, File::Mode::read)) {
    if (missing) *missing = file.missing();
    if (error) *error = file.error();
    return std::nullopt;
  }
  std::string bytes;
  // Read straight into the string, grown once: a journal runs to megabytes.
  if (const auto size = file.size()) bytes.reserve(static_cast<std::size_t>(*size));
  char piece[65536];
  for (;;) {
    const std::int64_t n = file.read(piece, sizeof piece);
    if (n < 0) {
      if (error) *error = file.error();
      return std::nullopt;
    }
    if (n == 0) return bytes;
    bytes.append(piece, static_cast<std::size_t>(n));
  }
}

namespace {

std::atomic<std::uint64_t> file_syncs{0};
std::atomic<std::uint64_t> folder_syncs{0};

}  // namespace

void detail::count_sync(bool folder) { ++(folder ? folder_syncs : file_syncs); }

SyncCounts sync_counts() { return {file_syncs.load(), folder_syncs.load()}; }

namespace {

// Where the last whole line of an open file ends (0 when it holds none):
// its size when it ends in "\n", else just after the last "\n" before the
// torn tail. nullopt when the file could not be read.
std::optional<std::uint64_t> end_of_last_line(File& file) {
  const auto size = file.size();
  if (!size) return std::nullopt;
  char piece[4096];
  std::uint64_t end = *size;
  while (end > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end, sizeof piece));
    if (!file.read_at(piece, n, end - n)) return std::nullopt;
    for (std::size_t i = n; i > 0; --i) {
      if (piece[i - 1] == '\n') return end - (n - i);
    }
    end -= n;
  }
  return 0;
}

}  // namespace

bool append_line_durably(const std::filesystem::path& path, std::string_view line) {
  File file;
  if (!file.open(path, File::Mode::write_append)) return false;
  const auto end = end_of_last_line(file);
  if (!end) return false;
  if (const auto size = file.size(); !size || (*size != *end && !file.truncate(*end))) return false;
  bool ok = file.write_all(line.data(), line.size()) && file.sync();
  if (!ok) {
    // Whatever part of the line reached the file goes again.
    (void)file.truncate(*end);
    (void)file.sync();
  }
  if (!file.close()) ok = false;
  // A journal that came into being with this line must keep its name.
  if (ok && file.created()) ok = sync_folder_entry(path);
  return ok;
}

}  // namespace korvani::platform

#include "platform/files.h"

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

bool append_line_durably(const std::filesystem::path& path, std::string_view line) {
  File file;
  if (!file.open(path, File::Mode::write_append)) return false;
  std::string bytes(line);
  if (const auto size = file.size(); size && *size > 0) {
    char last = '\n';
    if (file.read_at(&last, 1, *size - 1) && last != '\n') bytes.insert(bytes.begin(), '\n');
  }
  bool ok = file.write_all(bytes.data(), bytes.size()) && file.sync();
  if (!file.close()) ok = false;
  return ok;
}

}  // namespace korvani::platform

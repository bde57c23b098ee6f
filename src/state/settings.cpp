/*
 * Reads and writes the update-timer settings as name=value lines in the files directory. Loading
 * returns the defaults as a whole unless the on/off line was read and every hours line holds a
 * positive whole number. Saving writes a temporary file, syncs it, then replaces the settings file
 * with it.
 */
#include "state/settings.h"

#include <charconv>

#include "platform/files.h"

namespace korvani {

namespace {

constexpr std::string_view kTimerOn = "定时对接";
constexpr std::string_view kTimerHours = "定时对接间隔小时";

std::filesystem::path in_dir(const std::string& dir, std::string_view name) {
  return platform::path_of_utf8(dir) / platform::path_of_utf8(name);
}

bool read_int(std::string_view text, int& out) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole value must be an int's digits: "12" reads, while "12h", " 12" or an out-of-range
  // number do not.
  if (error != std::errc() || end != text.data() + text.size()) return false;
  out = value;
  return true;
}

}  // namespace

Settings load_settings(const std::string& files_dir) {
  Settings settings;
  if (files_dir.empty()) return settings;
  const std::optional<std::string> text = platform::read_whole_file(in_dir(files_dir, settings_file_name));
  if (!text) return settings;
  Settings read;
  bool on_read = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Accepts both \n and \r\n line ends; save_settings writes \r\n.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (name == kTimerOn) {
      // Only "1" turns it on.
      read.update_timer_on = value == "1";
      on_read = true;
    } else if (name == kTimerHours) {
      int number = 0;
      // A single bad hours line discards everything read, even a valid on/off line, and leaves the
      // defaults.
      if (!read_int(value, number) || number <= 0) return settings;
      read.update_timer_hours = number;
    }
  }
  // A file without the on/off line also gives the defaults, so hours read on their own are
  // dropped.
  return on_read ? read : settings;
}

std::string save_settings(const std::string& files_dir, const Settings& settings) {
  if (files_dir.empty()) return "no files directory";
  const std::string text = std::string(kTimerOn) + "=" + (settings.update_timer_on ? "1" : "0") + "\r\n" +
                           std::string(kTimerHours) + "=" + std::to_string(settings.update_timer_hours) +
                           "\r\n";
  const auto path = in_dir(files_dir, settings_file_name);
  auto temp = path;
  temp += ".tmp";
  {
    platform::File file;
    if (!file.open(temp, platform::File::Mode::write_truncate) || !file.write_all(text.data(), text.size()) ||
        !file.sync() || !file.close()) {
      const std::string why = file.error();
      platform::remove_file(temp);
      return why.empty() ? "write failed" : why;
    }
  }
  // The settings file is replaced only after the temporary file is fully written and synced, so a
  // failed write leaves the old file as it was.
  std::string why = platform::replace_file(temp, path);
  if (!why.empty()) platform::remove_file(temp);
  return why;
}

}  // namespace korvani

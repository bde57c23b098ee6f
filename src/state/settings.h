#pragma once
// The program's settings file, "设置.txt" in the files directory: what the
// user chose once and expects to find again at the next start. Today that
// is the update timer. One "name=value" a line, UTF-8. Nothing secret goes
// here, and nothing of a run: the run journal is another file.
#include <string>
#include <string_view>

namespace korvani {

inline constexpr std::string_view settings_file_name = "设置.txt";

struct Settings {
  // A fresh install has the timer off.
  bool update_timer_on = false;
  int update_timer_hours = 3;
};

// The settings in `files_dir` (UTF-8). A missing or unreadable file, or a
// line that cannot be read, leaves the defaults in place: a setting that
// cannot be trusted must not start writes to the user's back end.
Settings load_settings(const std::string& files_dir);

// Writes the whole file anew and puts it in place in one step, so that a
// crash leaves the old settings or the new ones. Empty, or why not.
std::string save_settings(const std::string& files_dir, const Settings& settings);

}  // namespace korvani

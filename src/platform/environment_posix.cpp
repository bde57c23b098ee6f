/*
 * Answers the environment questions on POSIX through the C library: variables via getenv, setenv
 * and unsetenv, the data folder from XDG_DATA_HOME or HOME, and calendar time via the reentrant
 * localtime_r.
 */
#include <cstdlib>

#include "platform/environment.h"

namespace korvani::platform {

std::optional<std::string> environment_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

bool set_environment_value(const std::string& name, const std::optional<std::string>& value) {
  return (value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str())) == 0;
}

std::string ui_font_family() { return {}; }

std::string user_data_dir() {
  const auto data_home = environment_value("XDG_DATA_HOME");
  // An empty or relative XDG_DATA_HOME is passed over; only an absolute one is used.
  if (data_home && !data_home->empty() && data_home->front() == '/') return *data_home + "/korvani-dock";
  const auto home = environment_value("HOME");
  // With HOME unset this yields /.local/share/korvani-dock at the root.
  return (home ? *home : std::string()) + "/.local/share/korvani-dock";
}

std::tm local_time(std::time_t time) {
  std::tm parts{};
  localtime_r(&time, &parts);
  return parts;
}

}  // namespace korvani::platform

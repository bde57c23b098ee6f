// What the system tells the program: its variables (in UTF-8 both ways, so
// that a folder named in Chinese reaches the program whole) and the user's
// data directory.
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvani::platform {
namespace {

// Sets variables for one test and puts back what was there.
class ScopedEnvironment {
 public:
  void set(const std::string& name, const std::optional<std::string>& value) {
    saved_.emplace_back(name, environment_value(name));
    ASSERT_TRUE(set_environment_value(name, value));
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) set_environment_value(it->first, it->second);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Environment, ValuesRoundTripInUtf8AndUnsetIsNotEmpty) {
  ScopedEnvironment env;
  env.set("KORVANI_ENV_PROBE", "卡盟 对接/目录 100%");
  EXPECT_EQ(environment_value("KORVANI_ENV_PROBE"), "卡盟 对接/目录 100%");
  env.set("KORVANI_ENV_PROBE", "");
#ifndef _WIN32
  // Windows keeps no empty variables: setting one to "" removes it.
  EXPECT_EQ(environment_value("KORVANI_ENV_PROBE"), "");
#endif
  env.set("KORVANI_ENV_PROBE", std::nullopt);
  EXPECT_EQ(environment_value("KORVANI_ENV_PROBE"), std::nullopt);
}

TEST(Environment, TheUserDataDirectoryFollowsTheSystemsRule) {
  struct Case {
    const char* note;
    std::vector<std::pair<std::string, std::optional<std::string>>> variables;
    std::string expected;
  };
#ifdef _WIN32
  const std::vector<Case> cases = {
      {"local application data",
       {{"LOCALAPPDATA", "C:\\Users\\李\\AppData\\Local"}, {"APPDATA", "C:\\roaming"}},
       "C:\\Users\\李\\AppData\\Local\\korvani-dock"},
      {"roaming data when the local one is not named",
       {{"LOCALAPPDATA", std::nullopt}, {"APPDATA", "C:\\roaming"}},
       "C:\\roaming\\korvani-dock"},
      {"neither named", {{"LOCALAPPDATA", std::nullopt}, {"APPDATA", std::nullopt}}, ""},
  };
#else
  const std::vector<Case> cases = {
      {"XDG_DATA_HOME wins", {{"XDG_DATA_HOME", "/data/李"}, {"HOME", "/home/u"}}, "/data/李/korvani-dock"},
      {"a relative XDG_DATA_HOME is ignored",
       {{"XDG_DATA_HOME", "data"}, {"HOME", "/home/u"}},
       "/home/u/.local/share/korvani-dock"},
      {"an empty one too", {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/korvani-dock"},
      {"unset", {{"XDG_DATA_HOME", std::nullopt}, {"HOME", "/home/u"}}, "/home/u/.local/share/korvani-dock"},
  };
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    ScopedEnvironment env;
    for (const auto& [name, value] : c.variables) env.set(name, value);
    EXPECT_EQ(user_data_dir(), c.expected);
  }
}

}  // namespace
}  // namespace korvani::platform

// The mark a running copy of the program holds, as the installer and the
// uninstaller look for it: by the mutex name their script defines
// (tools/windows-installer/korvani-dock.nsi), so the two ends cannot drift
// apart unnoticed.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "platform/program.h"
#include "platform/win32_text.h"

namespace korvani::platform {
namespace {

std::string installer_mutex_name() {
  const char* data = std::getenv("KORVANI_TEST_DATA");
  const std::filesystem::path script = std::filesystem::path(data ? data : "tests/data") / ".." / ".." /
                                       "tools" / "windows-installer" / "korvani-dock.nsi";
  std::ifstream in(script, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::smatch found;
  const std::string all = text.str();
  if (!std::regex_search(all, found, std::regex(R"re(!define RUNNING_MUTEX "([^"]+)")re"))) return {};
  return found[1];
}

TEST(ProgramMark, TheInstallerFindsTheMarkOfARunningCopyAndOnlyThen) {
  const std::string name = installer_mutex_name();
  ASSERT_FALSE(name.empty()) << "no RUNNING_MUTEX in the installer's script";
  const std::wstring wide = wide_of_utf8(name);
  auto looks = [&] {
    HANDLE found = OpenMutexW(SYNCHRONIZE, FALSE, wide.c_str());
    if (found) CloseHandle(found);
    return found != nullptr;
  };
  EXPECT_FALSE(looks()) << "marked before the program said so (another copy running?)";
  mark_program_running();
  EXPECT_TRUE(looks());
  // Called again, it stays one mark.
  mark_program_running();
  EXPECT_TRUE(looks());
}

}  // namespace
}  // namespace korvani::platform

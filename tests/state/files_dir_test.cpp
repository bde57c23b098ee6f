#include "state/files_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/environment.h"
#include "platform/files.h"
#include "state/program_state.h"
#include "support/test_support.h"

namespace korvani {
namespace {

namespace fs = std::filesystem;

struct FilesDirCase {
  const char* name;
  // Builds the executable's directory inside `root` and answers its path.
  std::string (*exe_dir)(const fs::path& root);
  bool expect_exe_dir;
};

std::string plain_dir(const fs::path& root) {
  fs::create_directory(root / "bin");
  return (root / "bin").string();
}
std::string missing_dir(const fs::path& root) { return (root / "no-such-dir").string(); }
std::string regular_file(const fs::path& root) {
  test::write_file(root / "not-a-dir", "x");
  return (root / "not-a-dir").string();
}
// Read-only for everyone, root included: mode bits alone would not stop a
// test running as root.
std::string proc_dir(const fs::path&) { return "/proc"; }
std::string unknown_dir(const fs::path&) { return ""; }
std::string non_ascii_dir(const fs::path& root) {
  fs::create_directory(root / test::u8path("卡盟 & 100%"));
  return test::utf8_name(root / test::u8path("卡盟 & 100%"));
}

const FilesDirCase files_dir_cases[] = {
    {"a writable executable directory is used", plain_dir, true},
    {"a directory named with CJK, & and % is used", non_ascii_dir, true},
    {"a missing executable directory falls back", missing_dir, false},
    {"an executable path that is a file falls back", regular_file, false},
    {"a directory nobody may write into falls back", proc_dir, false},
    {"an unknown executable directory falls back", unknown_dir, false},
};

class FilesDirTest : public ::testing::TestWithParam<FilesDirCase> {};

TEST_P(FilesDirTest, ChoosesBesideTheExecutableOnlyWhenWritable) {
  test::TempDir temp;
  const std::string exe_dir = GetParam().exe_dir(temp.path());
  const fs::path fallback = temp.path() / "data" / "korvani-dock";

  const std::string chosen = choose_files_dir(exe_dir, fallback.string());

  if (GetParam().expect_exe_dir) {
    EXPECT_EQ(chosen, exe_dir);
    EXPECT_FALSE(fs::exists(fallback)) << "the fallback is made only when needed";
    EXPECT_TRUE(fs::is_empty(test::u8path(exe_dir))) << "the write probe is removed again";
  } else {
    EXPECT_EQ(chosen, fallback.string());
    EXPECT_TRUE(fs::is_directory(fallback)) << "the fallback is created with its parents";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FilesDirTest, ::testing::ValuesIn(files_dir_cases),
                         [](const auto& info) { return korvani::test::identifier(info.param.name); });

TEST(FilesDir, AnUncreatableFallbackIsStillAnsweredSoTheWritersCanSayWhatFailed) {
  test::TempDir temp;
  test::write_file(temp.path() / "file", "x");
  const std::string fallback = (temp.path() / "file" / "sub").string();
  EXPECT_EQ(choose_files_dir((temp.path() / "missing").string(), fallback), fallback);
  EXPECT_FALSE(directory_writable(fallback));
}

TEST(FilesDir, TheEnvironmentOverridesAndIsCreated) {
  test::TempDir temp;
  const fs::path forced = temp.path() / "forced" / "files";
  // Even a journal elsewhere does not move it.
  test::write_file(temp.path() / test::u8path("对接记录.txt"), "");
  platform::set_environment_value("KORVANI_FILES_DIR", platform::utf8_of_path(forced));
  const FilesDirs chosen = resolve_files_dirs(temp.path().string(), (temp.path() / "fallback").string());
  platform::set_environment_value("KORVANI_FILES_DIR", std::nullopt);
  EXPECT_EQ(chosen.files, platform::utf8_of_path(forced));
  EXPECT_EQ(chosen.journal, platform::utf8_of_path(forced));
  EXPECT_TRUE(chosen.other_journal.empty()) << "nor is that journal read";
  EXPECT_TRUE(fs::is_directory(forced));

  EXPECT_EQ(resolve_files_dirs(temp.path().string(), (temp.path() / "fallback").string()).files,
            temp.path().string())
      << "without the override the rule applies";
}

// The journal is what earlier runs made. A start that chose the other folder
// (as administrator beside the program, or after the program's folder
// became read-only) would find it empty and make everything again: a start
// keeps to the folder that holds it, and the other files go with it.
struct JournalDirCase {
  const char* note;
  bool exe_writable;
  bool journal_beside_exe;
  bool journal_in_data;
  const char* files;    // "exe" or "data"
  const char* journal;  // "exe" or "data"
};

const JournalDirCase journal_dir_cases[] = {
    {"no journal yet, the writable program folder", true, false, false, "exe", "exe"},
    {"no journal yet, a read-only program folder", false, false, false, "data", "data"},
    {"a journal in the data folder and a writable program folder", true, false, true, "data", "data"},
    {"a journal beside the program", true, true, false, "exe", "exe"},
    {"journals in both, the program folder writable", true, true, true, "exe", "exe"},
};

class JournalDirTest : public ::testing::TestWithParam<JournalDirCase> {};

TEST_P(JournalDirTest, AStartKeepsToTheFolderThatHoldsTheJournal) {
  const JournalDirCase& c = GetParam();
  test::TempDir temp;
  const fs::path data = temp.path() / "data" / "korvani-dock";
  fs::path exe = temp.path() / "bin";
  fs::create_directory(exe);
  if (c.journal_beside_exe) test::write_file(exe / test::u8path("对接记录.txt"), "x\n");
  if (c.journal_in_data) {
    fs::create_directories(data);
    test::write_file(data / test::u8path("对接记录.txt"), "x\n");
  }
  // Read-only for root too: a folder in its place that nobody may write.
  const std::string exe_dir = c.exe_writable ? exe.string() : "/proc";
  ASSERT_FALSE(c.journal_beside_exe && !c.exe_writable) << "/proc holds no journal";

  const FilesDirs chosen = resolve_files_dirs(exe_dir, data.string());

  auto dir = [&](const char* which) { return std::string(which) == "exe" ? exe_dir : data.string(); };
  EXPECT_EQ(chosen.files, dir(c.files));
  EXPECT_EQ(chosen.journal, dir(c.journal));
}

INSTANTIATE_TEST_SUITE_P(Table, JournalDirTest, ::testing::ValuesIn(journal_dir_cases),
                         test::NamedAfterNote());

TEST(FilesDir, TheJournalPathIsInTheJournalsFolder) {
  ProgramState state;
  EXPECT_TRUE(journal_path(state).empty());
  state.files_dir = "/files";
  EXPECT_EQ(journal_path(state), files_path("/files", "对接记录.txt"));
  state.journal_dir = "/journal";
  EXPECT_EQ(journal_path(state), files_path("/journal", "对接记录.txt"));
  EXPECT_TRUE(other_journal_path(state).empty());
  state.other_journal_dir = "/other";
  EXPECT_EQ(other_journal_path(state), files_path("/other", "对接记录.txt"));
}

// A folder that holds a journal and refuses this start: a user's start after
// one as administrator, or after the folder's rights changed. The tests run
// as root, whom no folder marked read-only refuses, so the check is stood in
// for. The journal that can be written is written; one that cannot is still
// the journal (a run then stops at its first note and names it) rather than
// a new empty one; the other folder's journal is read beside it.
std::set<std::string> refused_dirs;
bool writable_unless_refused(const std::string& dir) {
  return !refused_dirs.count(dir) && directory_writable(dir);
}

struct RightsCase {
  const char* note;
  bool journal_beside_exe;
  bool journal_in_data;
  bool exe_writable;
  bool data_writable;
  const char* files;          // "exe" or "data"
  const char* journal;        // "exe" or "data"
  const char* other_journal;  // "exe", "data" or "" for none
};

const RightsCase rights_cases[] = {
    {"a journal beside a program folder that refuses this start", true, false, false, true, "data", "exe",
     ""},
    {"a journal in a data folder that refuses this start", false, true, true, false, "exe", "data", ""},
    {"journals in both, the program folder refuses", true, true, false, true, "data", "data", "exe"},
    {"journals in both, the data folder refuses", true, true, true, false, "exe", "exe", "data"},
    {"journals in both, both refuse", true, true, false, false, "data", "exe", "data"},
    {"journals in both, both writable", true, true, true, true, "exe", "exe", "data"},
    {"one journal, both writable", false, true, true, true, "data", "data", ""},
};

class JournalRightsTest : public ::testing::TestWithParam<RightsCase> {
 protected:
  void TearDown() override { refused_dirs.clear(); }
};

TEST_P(JournalRightsTest, TheJournalThisStartMayWriteIsWrittenAndTheOtherRead) {
  const RightsCase& c = GetParam();
  test::TempDir temp;
  const fs::path exe = temp.path() / "bin";
  const fs::path data = temp.path() / "data" / "korvani-dock";
  fs::create_directories(exe);
  fs::create_directories(data);
  if (c.journal_beside_exe) test::write_file(exe / test::u8path("对接记录.txt"), "x\n");
  if (c.journal_in_data) test::write_file(data / test::u8path("对接记录.txt"), "x\n");
  if (!c.exe_writable) refused_dirs.insert(exe.string());
  if (!c.data_writable) refused_dirs.insert(data.string());

  const FilesDirs chosen = resolve_files_dirs(exe.string(), data.string(), writable_unless_refused);

  auto dir = [&](const std::string& which) {
    return which == "exe" ? exe.string() : which == "data" ? data.string() : std::string();
  };
  EXPECT_EQ(chosen.files, dir(c.files));
  EXPECT_EQ(chosen.journal, dir(c.journal));
  EXPECT_EQ(chosen.other_journal, dir(c.other_journal));
}

// A program folder that is its own data folder (a portable set-up that names
// one folder for both) holds one journal, not two: read twice, and held
// twice by one run, it would turn that run away as a second copy.
TEST(FilesDir, OneFolderForBothHoldsOneJournal) {
  test::TempDir temp;
  test::write_file(temp.path() / test::u8path("对接记录.txt"), "x\n");
  const FilesDirs chosen = resolve_files_dirs(temp.path().string(), temp.path().string());
  EXPECT_EQ(chosen.journal, temp.path().string());
  EXPECT_TRUE(chosen.other_journal.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, JournalRightsTest, ::testing::ValuesIn(rights_cases), test::NamedAfterNote());

}  // namespace
}  // namespace korvani

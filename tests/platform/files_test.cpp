// Files as the system keeps them: the hold one copy of the program takes on
// its journal against another.
#include "platform/files.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace korvani {
namespace {

using platform::FileLock;

// Two holds in one process exclude each other exactly as two processes do
// (a flock lock belongs to its open file, a LockFileEx lock to its handle),
// so one process shows what a second copy of the program meets.
TEST(FileLockTest, ASecondHolderIsTurnedAwayUntilTheFirstLetsGo) {
  test::TempDir dir;
  const auto path = dir.path() / test::u8path("对接记录.txt");
  FileLock first;
  ASSERT_EQ(first.take(path), FileLock::Taken::held) << first.error();
  EXPECT_TRUE(std::filesystem::exists(path)) << "a missing journal is made, to be held";
  FileLock second;
  EXPECT_EQ(second.take(path), FileLock::Taken::busy);

  // The holder's own reads and writes, through other opens, still work and
  // leave the hold in place.
  EXPECT_TRUE(platform::append_line_durably(path, "a\n"));
  EXPECT_EQ(platform::read_whole_file(path), "a\n");
  EXPECT_EQ(second.take(path), FileLock::Taken::busy);

  first.release();
  EXPECT_EQ(second.take(path), FileLock::Taken::held) << second.error();
  {
    FileLock third;
    EXPECT_EQ(third.take(path), FileLock::Taken::busy);
  }
}

TEST(FileLockTest, AFileThatCannotBeOpenedIsNoHoldAndSaysWhy) {
  test::TempDir dir;
  test::write_file(dir.path() / "plain", "x");
  FileLock lock;
  EXPECT_EQ(lock.take(dir.path() / "plain" / "journal.txt"), FileLock::Taken::failed);
  EXPECT_FALSE(lock.error().empty());
}

// A line that returns true is on the disk, and so is the name of a file it
// made; a lock that made its file has put the name there too. Only a power
// cut would show a sync left out, so the syncs asked of the system are
// counted: one of the file for each line, one of the folder for each name
// made, none for a name that stood already.
struct SyncCase {
  const char* note;
  bool file_there;
  bool (*act)(const std::filesystem::path& path);
  std::uint64_t file_syncs;
  std::uint64_t folder_syncs;
};

bool append_a_line(const std::filesystem::path& path) { return platform::append_line_durably(path, "a\n"); }
bool take_a_lock(const std::filesystem::path& path) {
  FileLock lock;
  return lock.take(path) == FileLock::Taken::held;
}

const SyncCase sync_cases[] = {
    {"a line that makes the file", false, append_a_line, 1, 1},
    {"a line to a file that stands", true, append_a_line, 1, 0},
    {"a lock that makes the file", false, take_a_lock, 0, 1},
    {"a lock on a file that stands", true, take_a_lock, 0, 0},
};

class FileSyncTest : public ::testing::TestWithParam<SyncCase> {};

TEST_P(FileSyncTest, WhatIsWrittenAndEveryNewNameReachTheDisk) {
  const SyncCase& c = GetParam();
  test::TempDir dir;
  const auto path = dir.path() / test::u8path("对接记录.txt");
  if (c.file_there) test::write_file(path, "x\n");
  const platform::SyncCounts before = platform::sync_counts();
  ASSERT_TRUE(c.act(path));
  const platform::SyncCounts after = platform::sync_counts();
  EXPECT_EQ(after.files - before.files, c.file_syncs);
  EXPECT_EQ(after.folders - before.folders, c.folder_syncs);
}

INSTANTIATE_TEST_SUITE_P(Table, FileSyncTest, ::testing::ValuesIn(sync_cases), test::NamedAfterNote());

}  // namespace
}  // namespace korvani

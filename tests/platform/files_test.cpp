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

}  // namespace
}  // namespace korvani

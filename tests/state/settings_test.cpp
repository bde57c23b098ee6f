/*
 * Checks that settings survive a save and a reload and fall back to the timer off. A fresh folder
 * gives the timer off with a 3-hour interval. Saves read back as written and leave one file
 * behind. Any file that does not read whole keeps the timer off, and a save that cannot write
 * returns a non-empty message.
 */
#include "state/settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace korvani {
namespace {

TEST(Settings, AFreshInstallHasTheTimerOff) {
  test::TempDir dir;
  const Settings s = load_settings(dir.path().string());
  EXPECT_FALSE(s.update_timer_on);
  EXPECT_EQ(s.update_timer_hours, 3);
  // An empty folder path also gives the timer off.
  EXPECT_FALSE(load_settings("").update_timer_on);
}

TEST(Settings, WhatIsSavedIsReadBack) {
  test::TempDir dir;
  // Each save overwrites the same file, so each read must return the latest values, not the first.
  for (const Settings s : {Settings{true, 12}, Settings{false, 24}, Settings{true, 1}}) {
    ASSERT_EQ(save_settings(dir.path().string(), s), "");
    const Settings read = load_settings(dir.path().string());
    EXPECT_EQ(read.update_timer_on, s.update_timer_on);
    EXPECT_EQ(read.update_timer_hours, s.update_timer_hours);
  }
  // The temporary file of the write is not left behind.
  int files = 0;
  // Every entry counts, so only the settings file may remain.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1);
}

struct BadFile {
  const char* note;
  const char* text;
};

class SettingsNotTrusted : public ::testing::TestWithParam<BadFile> {};

// A file that cannot be read whole leaves the timer off: it starts writes
// to the user's back end.
TEST_P(SettingsNotTrusted, LeaveTheTimerOff) {
  test::TempDir dir;
  test::write_file(dir.path() / test::u8path(settings_file_name), GetParam().text);
  EXPECT_FALSE(load_settings(dir.path().string()).update_timer_on) << GetParam().note;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsNotTrusted,
    ::testing::Values(BadFile{"empty", ""}, BadFile{"garbage", "\xff\xfe\x00zz"},
                      BadFile{"a value that is no number", "定时对接=yes\r\n定时对接间隔小时=3\r\n"},
                      BadFile{"an interval that is no number", "定时对接=1\r\n定时对接间隔小时=3h\r\n"},
                      BadFile{"an interval below one", "定时对接=1\r\n定时对接间隔小时=0\r\n"},
                      BadFile{"a switch of another value", "定时对接=2\r\n"}),
    test::NamedAfterNote{});

TEST(Settings, AFolderThatCannotBeWrittenSaysWhy) {
  test::TempDir dir;
  // Neither folder on this path exists, so the save must fail with a non-empty message rather than
  // "".
  EXPECT_NE(save_settings((dir.path() / "missing" / "deeper").string(), Settings{true, 3}), "");
}

}  // namespace
}  // namespace korvani

#include "catalog_window/update_schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvani {
namespace {

constexpr std::int64_t kMinute = 60 * 1000;
constexpr std::int64_t kHour = 60 * kMinute;

// What the schedule asked for, minute by minute over `minutes`, with the
// window busy during [busy_from, busy_to) (minutes from the start).
struct Asked {
  std::vector<std::int64_t> runs;         // minute of each run
  std::vector<std::int64_t> keep_alives;  // minute of each keep-alive
};

Asked drive(UpdateSchedule& schedule, platform::ManualClock& clock, std::int64_t minutes,
            std::int64_t busy_from = -1, std::int64_t busy_to = -1) {
  Asked asked;
  for (std::int64_t m = 1; m <= minutes; ++m) {
    clock.advance(kMinute);
    const bool busy = m >= busy_from && m < busy_to;
    switch (schedule.step(busy)) {
      case ScheduleStep::run:
        asked.runs.push_back(m);
        break;
      case ScheduleStep::keep_alive:
        asked.keep_alives.push_back(m);
        break;
      case ScheduleStep::nothing:
        break;
    }
  }
  return asked;
}

TEST(UpdateSchedule, OffAsksForNothingAndSleepsForGood) {
  platform::ManualClock clock;
  UpdateSchedule schedule(clock);
  const Asked asked = drive(schedule, clock, 48 * 60);
  EXPECT_TRUE(asked.runs.empty());
  EXPECT_TRUE(asked.keep_alives.empty());
  EXPECT_EQ(schedule.ms_to_next_run(), -1);
  EXPECT_EQ(schedule.ms_to_next_step(), -1);

  // Turned off after being on, nothing more comes either.
  schedule.set(true, 1);
  schedule.set(false, 1);
  EXPECT_TRUE(drive(schedule, clock, 3 * 60).runs.empty());
}

struct IntervalCase {
  int hours;
  int runs_in_a_day;
};

class UpdateScheduleIntervals : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(UpdateScheduleIntervals, RunsOnceAnIntervalFromTurningOn) {
  platform::ManualClock clock;
  UpdateSchedule schedule(clock);
  schedule.set(true, GetParam().hours);
  EXPECT_EQ(schedule.ms_to_next_run(), GetParam().hours * kHour);
  const Asked asked = drive(schedule, clock, 24 * 60);
  ASSERT_EQ(static_cast<int>(asked.runs.size()), GetParam().runs_in_a_day);
  for (std::size_t i = 0; i < asked.runs.size(); ++i)
    EXPECT_EQ(asked.runs[i], static_cast<std::int64_t>(i + 1) * GetParam().hours * 60);
}

INSTANTIATE_TEST_SUITE_P(Offered, UpdateScheduleIntervals,
                         ::testing::Values(IntervalCase{1, 24}, IntervalCase{3, 8}, IntervalCase{6, 4},
                                           IntervalCase{12, 2}, IntervalCase{24, 1}));

TEST(UpdateSchedule, AnIntervalNotOfferedKeepsTheOneBefore) {
  platform::ManualClock clock;
  UpdateSchedule schedule(clock);
  schedule.set(true, 6);
  for (int hours : {0, -3, 2, 25, 1000}) {
    schedule.set(true, hours);
    EXPECT_EQ(schedule.hours(), 6) << hours;
  }
}

TEST(UpdateSchedule, KeepAliveAtMostOnceInFiveMinutesBetweenRuns) {
  platform::ManualClock clock;
  UpdateSchedule schedule(clock);
  schedule.set(true, 24);
  // Asked every second for an hour: no more keep-alives than minutes / 5.
  int keep_alives = 0;
  std::int64_t last = -kKeepAliveMs;
  for (int s = 0; s < 3600; ++s) {
    clock.advance(1000);
    if (schedule.step(false) == ScheduleStep::keep_alive) {
      ++keep_alives;
      EXPECT_GE(clock.now_ms() - last, kKeepAliveMs);
      last = clock.now_ms();
    }
  }
  EXPECT_EQ(keep_alives, 12);
  // The window sleeps until the next one, not a tick at a time.
  EXPECT_EQ(schedule.ms_to_next_step(), kKeepAliveMs - (clock.now_ms() - last));
}

// Turning the timer on is the user at the window, the sessions just seen
// alive: the first keep-alive comes five minutes later, not at the first
// look, however long the clock had run before.
TEST(UpdateSchedule, TurningOnCountsAsContact) {
  platform::ManualClock clock(10 * kHour);
  UpdateSchedule schedule(clock);
  schedule.set(true, 24);
  EXPECT_EQ(schedule.step(false), ScheduleStep::nothing);
  EXPECT_EQ(schedule.ms_to_next_step(), kKeepAliveMs);
  EXPECT_EQ(drive(schedule, clock, 12).keep_alives, (std::vector<std::int64_t>{5, 10}));

  // Off for hours, then on again: the same.
  schedule.set(false, 24);
  clock.advance(3 * kHour);
  schedule.set(true, 24);
  EXPECT_EQ(drive(schedule, clock, 6).keep_alives, (std::vector<std::int64_t>{5}));
}

// The clock counts the night a laptop slept: the run due during it comes at
// the first look after waking, once, and the next one an interval after that.
TEST(UpdateSchedule, ARunDueWhileTheMachineSleptComesOnWaking) {
  platform::ManualClock clock;
  UpdateSchedule schedule(clock);
  schedule.set(true, 3);
  drive(schedule, clock, 60);
  clock.advance(10 * kHour);  // asleep
  EXPECT_EQ(schedule.ms_to_next_step(), 0);
  EXPECT_EQ(schedule.step(false), ScheduleStep::run);
  EXPECT_EQ(schedule.step(false), ScheduleStep::nothing);
  EXPECT_EQ(schedule.ms_to_next_run(), 3 * kHour);
  const Asked asked = drive(schedule, clock, 6 * 60);
  EXPECT_EQ(asked.runs, (std::vector<std::int64_t>{180, 360}));
}

TEST(UpdateSchedule, BusyWorkStandsInForTheKeepAlive) {
  platform::ManualClock clock;
  UpdateSchedule schedule(clock);
  schedule.set(true, 24);
  // Busy from minute 1 to 30: the work itself talks to the back end.
  const Asked asked = drive(schedule, clock, 40, 1, 30);
  EXPECT_EQ(asked.keep_alives, (std::vector<std::int64_t>{34, 39}));
}

TEST(UpdateSchedule, ARunDueDuringOtherWorkWaitsForItsEnd) {
  platform::ManualClock clock;
  UpdateSchedule schedule(clock);
  schedule.set(true, 1);
  // Busy from minute 50 to 75: the run due at 60 comes at 75, the next one
  // an hour after that.
  const Asked asked = drive(schedule, clock, 140, 50, 75);
  EXPECT_EQ(asked.runs, (std::vector<std::int64_t>{75, 135}));
}

TEST(UpdateSchedule, WaitingSleepsUntilTheWorkEnds) {
  platform::ManualClock clock;
  UpdateSchedule schedule(clock);
  schedule.set(true, 1);
  clock.advance(kHour);
  EXPECT_EQ(schedule.step(true), ScheduleStep::nothing);
  EXPECT_TRUE(schedule.waiting());
  EXPECT_EQ(schedule.ms_to_next_step(), -1);
  EXPECT_EQ(schedule.step(false), ScheduleStep::run);
  EXPECT_FALSE(schedule.waiting());
}

TEST(UpdateSchedule, AHandRunMovesTheNextRunOneIntervalOn) {
  platform::ManualClock clock;
  UpdateSchedule schedule(clock);
  schedule.set(true, 3);
  clock.advance(2 * kHour);
  schedule.hand_run_started();
  EXPECT_EQ(schedule.ms_to_next_run(), 3 * kHour);
  // Busy with the hand run for ten minutes; nothing until 3 h after it.
  const Asked asked = drive(schedule, clock, 6 * 60, 0, 10);
  EXPECT_EQ(asked.runs, (std::vector<std::int64_t>{180, 360}));
}

TEST(UpdateSchedule, AHandRunWhileARunWaitsTakesItsPlace) {
  platform::ManualClock clock;
  UpdateSchedule schedule(clock);
  schedule.set(true, 1);
  clock.advance(kHour);
  schedule.step(true);  // due, a preview goes
  ASSERT_TRUE(schedule.waiting());
  schedule.hand_run_started();
  EXPECT_FALSE(schedule.waiting());
  EXPECT_EQ(schedule.step(false), ScheduleStep::nothing);
  EXPECT_EQ(schedule.ms_to_next_run(), kHour);
}

TEST(UpdateSchedule, ChangingTheIntervalCountsFromTheChange) {
  platform::ManualClock clock;
  UpdateSchedule schedule(clock);
  schedule.set(true, 1);
  clock.advance(50 * kMinute);
  schedule.set(true, 12);
  EXPECT_EQ(schedule.ms_to_next_run(), 12 * kHour);
  EXPECT_TRUE(drive(schedule, clock, 11 * 60).runs.empty());
}

}  // namespace
}  // namespace korvani

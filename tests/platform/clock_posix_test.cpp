// The clock the update timer runs by counts the time the machine slept: it
// reads the boot clock, which goes on during a suspend, where the steady
// clock stands still. Run it in a time namespace whose boot clock is ahead,
// as after a night asleep (`unshare --user --map-root-user --time
// --boottime 36000`), and a clock that stands still in a sleep is ten hours
// behind.
#include <gtest/gtest.h>
#include <time.h>

#include "platform/clock.h"

namespace korvani {
namespace {

std::int64_t boot_ms() {
  timespec now{};
  EXPECT_EQ(clock_gettime(CLOCK_BOOTTIME, &now), 0);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

TEST(WakeClock, CountsTheTimeTheMachineSlept) {
  const std::int64_t before = boot_ms();
  const std::int64_t wake = platform::wake_clock().now_ms();
  const std::int64_t after = boot_ms();
  EXPECT_GE(wake, before);
  EXPECT_LE(wake, after);
  // It never goes back.
  EXPECT_GE(platform::wake_clock().now_ms(), wake);
}

}  // namespace
}  // namespace korvani

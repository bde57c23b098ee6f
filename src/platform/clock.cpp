/*
 * Provides two process-wide clocks, each a function-local static built on first call: one reads
 * the steady clock, the other the clock that keeps counting through a suspend.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace korvani::platform {

namespace {

class SystemClock : public Clock {
 public:
  std::int64_t now_ms() override { return steady_now_ms(); }
  void sleep_ms(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

class WakeClock final : public SystemClock {
 public:
  // Only the reading changes; sleep_ms is inherited unchanged.
  std::int64_t now_ms() override { return wake_now_ms(); }
};

}  // namespace

std::int64_t steady_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

Clock& wake_clock() {
  static WakeClock clock;
  return clock;
}

}  // namespace korvani::platform

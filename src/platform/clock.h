#pragma once
// Time as the logic sees it, so that tests need not wait out the real waits.
#include <atomic>
#include <cstdint>

namespace korvani::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t now_ms() = 0;  // monotonic milliseconds
  virtual void sleep_ms(int ms) = 0;
};

Clock& system_clock();

// A clock that goes on while the machine sleeps: a schedule of hours is due
// by the time that has passed, and a laptop closed overnight has passed the
// night. The system clock above stands still in a sleep on Linux.
Clock& wake_clock();

// Milliseconds of the steady clock, and of the clock that goes on in a sleep
// (clock_posix.cpp, clock_win32.cpp).
std::int64_t steady_now_ms();
std::int64_t wake_now_ms();

// A clock that stands still until told to move: tests drive hours of a
// schedule in no time. A sleep moves it on by the time slept.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t start_ms = 0) : now_(start_ms) {}
  std::int64_t now_ms() override { return now_.load(); }
  void sleep_ms(int ms) override { advance(ms); }
  void advance(std::int64_t ms) { now_ += ms < 0 ? 0 : ms; }

 private:
  std::atomic<std::int64_t> now_;
};

}  // namespace korvani::platform

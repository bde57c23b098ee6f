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

#pragma once
// A schedule drawn from a seed. The generator and every range it draws are
// this file's own (no standard distribution, whose output differs between
// standard libraries): one seed draws the same schedule on every system.
#include <cstdint>

#include "simulation/schedule.h"

namespace korvani::sim {

// SplitMix64, and a range reduction by multiplication.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1 (0 when n <= 0).
  int below(int n) {
    if (n <= 0) return 0;
    return static_cast<int>(((next() >> 32) * static_cast<std::uint64_t>(n)) >> 32);
  }
  int between(int low, int high) { return low + below(high - low + 1); }
  bool chance(int percent) { return below(100) < percent; }

 private:
  std::uint64_t state_;
};

Schedule draw_schedule(std::uint64_t seed);

}  // namespace korvani::sim

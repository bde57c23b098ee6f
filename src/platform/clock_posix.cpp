#include <time.h>

#include "platform/clock.h"

namespace korvani::platform {

// CLOCK_BOOTTIME counts the time suspended as well; CLOCK_MONOTONIC, which
// the steady clock reads, does not. A system without it has only the latter.
std::int64_t wake_now_ms() {
#ifdef CLOCK_BOOTTIME
  timespec now{};
  if (clock_gettime(CLOCK_BOOTTIME, &now) == 0)
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#endif
  return steady_now_ms();
}

}  // namespace korvani::platform

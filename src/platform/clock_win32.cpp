#include "platform/clock.h"

namespace korvani::platform {

// Windows' steady clock (the performance counter) goes on through sleep and
// hibernation already.
std::int64_t wake_now_ms() { return steady_now_ms(); }

}  // namespace korvani::platform

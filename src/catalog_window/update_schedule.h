#pragma once
// When the catalog window docks new goods by itself: the next update run one
// interval after the last run began, held back while other work goes, and
// between runs a look at the back end's main page every five minutes, so
// that a back end that ends idle sessions keeps the tool's. Plain logic over
// a clock; the window asks step() when the clock says something is due and
// whenever its own work ends.
#include <cstdint>

#include "platform/clock.h"

namespace korvani {

// The intervals the user can choose, in hours.
inline constexpr int kUpdateIntervalsHours[] = {1, 3, 6, 12, 24};
inline constexpr int kDefaultUpdateIntervalHours = 3;
// A back end that ends sessions idle for ten minutes still keeps one that is
// asked every five; more often would only cost requests.
inline constexpr std::int64_t kKeepAliveMs = 5 * 60 * 1000;

// Whether `hours` is one of the intervals offered.
bool valid_update_interval(int hours);

enum class ScheduleStep {
  nothing,
  run,         // start an update run now
  keep_alive,  // read the back end's main page now
};

class UpdateSchedule {
 public:
  explicit UpdateSchedule(platform::Clock& clock) : clock_(clock) {}

  // Turning the timer on, or choosing another interval, puts the next run one
  // interval from now. An interval not offered leaves the interval as it was.
  void set(bool on, int hours);
  bool on() const { return on_; }
  int hours() const { return hours_; }

  // Milliseconds until the next run is due (0 once it is); -1 while off.
  std::int64_t ms_to_next_run() const;
  // The run is due and held back by other work.
  bool waiting() const { return waiting_; }

  // A run the user started: the next timer run comes one interval after it.
  void hand_run_started();

  // What is to be done now. `busy`: a run, a preview or a catalog read goes;
  // a run that comes due then waits for it, and no keep-alive is needed,
  // since that work talks to the back end itself.
  ScheduleStep step(bool busy);

  // How long the window may sleep before it asks step() again; -1 when only
  // the end of other work or a change of the settings can bring anything.
  std::int64_t ms_to_next_step() const;

 private:
  std::int64_t interval_ms() const { return static_cast<std::int64_t>(hours_) * 60 * 60 * 1000; }

  platform::Clock& clock_;
  bool on_ = false;
  int hours_ = kDefaultUpdateIntervalHours;
  bool waiting_ = false;
  std::int64_t next_run_ms_ = 0;
  std::int64_t last_contact_ms_ = 0;  // the last request that kept the sessions alive
};

}  // namespace korvani

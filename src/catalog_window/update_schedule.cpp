#include "catalog_window/update_schedule.h"

#include <algorithm>

namespace korvani {

bool valid_update_interval(int hours) {
  return std::find(std::begin(kUpdateIntervalsHours), std::end(kUpdateIntervalsHours), hours) !=
         std::end(kUpdateIntervalsHours);
}

void UpdateSchedule::set(bool on, int hours) {
  if (valid_update_interval(hours)) hours_ = hours;
  on_ = on;
  waiting_ = false;
  const std::int64_t now = clock_.now_ms();
  next_run_ms_ = now + interval_ms();
  // The sessions were last seen alive when the user set this up.
  last_contact_ms_ = now;
}

std::int64_t UpdateSchedule::ms_to_next_run() const {
  if (!on_) return -1;
  return std::max<std::int64_t>(0, next_run_ms_ - clock_.now_ms());
}

void UpdateSchedule::hand_run_started() {
  const std::int64_t now = clock_.now_ms();
  next_run_ms_ = now + interval_ms();
  last_contact_ms_ = now;
  waiting_ = false;
}

ScheduleStep UpdateSchedule::step(bool busy) {
  if (!on_) return ScheduleStep::nothing;
  const std::int64_t now = clock_.now_ms();
  if (busy) {
    last_contact_ms_ = now;
    if (now >= next_run_ms_) waiting_ = true;
    return ScheduleStep::nothing;
  }
  if (now >= next_run_ms_) {
    waiting_ = false;
    // One interval from this start, not from when it was due: a run held
    // back by a long hand run does not come twice in a row.
    next_run_ms_ = now + interval_ms();
    last_contact_ms_ = now;
    return ScheduleStep::run;
  }
  if (now - last_contact_ms_ >= kKeepAliveMs) {
    last_contact_ms_ = now;
    return ScheduleStep::keep_alive;
  }
  return ScheduleStep::nothing;
}

std::int64_t UpdateSchedule::ms_to_next_step() const {
  if (!on_ || waiting_) return -1;
  const std::int64_t now = clock_.now_ms();
  const std::int64_t until = std::min(next_run_ms_, last_contact_ms_ + kKeepAliveMs) - now;
  return std::max<std::int64_t>(0, until);
}

}  // namespace korvani

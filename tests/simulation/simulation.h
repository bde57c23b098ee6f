#pragma once
// Runs a schedule's docking runs, one after another, against a demo shop of
// its own in this process, and checks after every run what the shop holds
// and what the run told the user; then shrinks a failing schedule to the
// smallest that still fails the same way.
#include <functional>
#include <string>
#include <vector>

#include "simulation/schedule.h"

namespace korvani::sim {

struct Problem {
  int run = 0;            // from 1
  std::string invariant;  // which check failed (the shrinker keeps to it)
  std::string detail;
};

// What the runs of the schedule broke; nothing for a sound history.
// `after_run`, when given, acts on the shop after each run (numbered from 1)
// and before the checks: the checks' own tests break the shop's state there.
using AfterRun = std::function<void(demo_shop::DemoShop& shop, int run)>;
std::vector<Problem> simulate(const Schedule& schedule, const AfterRun& after_run = {});

// The smallest schedule found, by dropping runs, faults, goods changes,
// hand-made directories, directories and goods one at a time, on which
// simulate still answers a problem of `invariant`. At most `attempts` runs
// of the simulation.
Schedule shrink(Schedule schedule, const std::string& invariant, int attempts = 300);

std::string describe(const std::vector<Problem>& problems);

}  // namespace korvani::sim

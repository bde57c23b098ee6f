/*
 * Runs the body on the run's worker; the task holds its own copies of the view and state pointers,
 * so both stay alive until `ended` returns.
 */
#include "docking/docking_run.h"

#include <utility>

namespace korvani {

DockingRun::DockingRun(std::shared_ptr<CatalogView> view, std::shared_ptr<ProgramState> state, Body body)
    : view_(std::move(view)), state_(std::move(state)), body_(std::move(body)) {}

bool DockingRun::start(std::function<void(const ProgramState&)> ended) {
  return worker_.start([view = view_, state = state_, body = body_, ended = std::move(ended)] {
    body(*view, *state);
    if (ended) ended(*state);
  });
}

}  // namespace korvani

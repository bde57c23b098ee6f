#pragma once
// One docking run as its window owns it: the worker thread, the run's own
// copy of the program's texts, and the view it reports to. The view is held
// by the run as well, so it stays until the run is over however soon the
// window goes; once the window is gone the view answers closed() and drops
// what the run tells it.
#include <functional>
#include <memory>

#include "docking/catalog_view.h"
#include "state/program_state.h"
#include "state/running_work.h"

namespace korvani {

class DockingRun {
 public:
  // What the worker does: clone_directories, clone_and_dock_goods, or a
  // test's stand-in.
  using Body = std::function<void(CatalogView&, ProgramState&)>;

  DockingRun(std::shared_ptr<CatalogView> view, std::shared_ptr<ProgramState> state, Body body);
  DockingRun(const DockingRun&) = delete;
  DockingRun& operator=(const DockingRun&) = delete;

  // Starts the body on a worker of its own; `ended` runs on that worker once
  // the body has returned, with the texts the run leaves. False, and nothing
  // runs, while this run still goes or when no thread could be had.
  bool start(std::function<void(const ProgramState&)> ended = {});
  // Started and not yet over.
  bool running() const { return worker_.running(); }
  // Waits for the worker, however long it takes.
  void join() { worker_.join(); }

 private:
  std::shared_ptr<CatalogView> view_;
  std::shared_ptr<ProgramState> state_;
  Body body_;
  Worker worker_{WorkKind::docking_run};
};

}  // namespace korvani

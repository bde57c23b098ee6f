#pragma once
// Work on a thread of its own: docking runs, previews, catalog reads, update
// downloads. Each is owned by the window that starts it, which joins its
// thread; all of it is counted in one registry, so that the program can let
// what is still running finish its request, its journal and its log before
// the process ends.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace korvani {

enum class WorkKind { docking_run, preview, catalog_read, update_download, keep_alive };

// Work of that kind started and not yet returned, in this process.
int running_work(WorkKind kind);
// Of every kind.
int running_work();
// Waits until no work runs any more, at most `timeout_ms`; false when some
// still does.
bool wait_for_running_work(int timeout_ms);

// How long a closing window, and the program at its end, wait for work to
// take its last steps (a run's journal note and log file) once its requests
// have been ended: those take milliseconds. Never a request's deadline: work
// whose last step hangs is left to end on its own.
inline constexpr int kLastStepsWaitMs = 2000;

// One thread of work, counted from start() until its work returns.
class Worker {
 public:
  explicit Worker(WorkKind kind) : kind_(kind) {}
  // Joins a worker whose work has returned. One whose work still runs (its
  // owner could not wait for it any longer) is left to finish on its own: the
  // registry still counts it, and the program waits for it before it ends.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Starts `work` on a thread of its own. False, and nothing runs, while an
  // earlier work of this worker still runs, or when no thread could be had.
  bool start(std::function<void()> work);
  // Started, and its work has not returned yet.
  bool running() const { return done_ && !*done_; }
  // Waits for the thread, however long its work takes.
  void join();

 private:
  WorkKind kind_;
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> done_;
};

}  // namespace korvani

/*
 * Counts running work per kind in one mutex-guarded registry. Worker raises the count before its
 * thread starts, and the thread lowers it and wakes waiters once its work returns. A shared done
 * flag lets start and the destructor tell a finished thread from a running one.
 */
#include "state/running_work.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace korvani {
namespace {

struct Registry {
  std::mutex mutex;
  std::condition_variable ended;
  // Indexed by the WorkKind value, one slot for each of the five kinds.
  std::array<int, 5> counts{};
};

// Never destroyed: a thread that has just left may still be notifying
// while the program ends.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

void enter(WorkKind kind) {
  std::lock_guard lock(registry().mutex);
  ++registry().counts[static_cast<std::size_t>(kind)];
}

void leave(WorkKind kind) {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    --r.counts[static_cast<std::size_t>(kind)];
  }
  r.ended.notify_all();
}

int total(const Registry& r) {
  int sum = 0;
  for (int count : r.counts) sum += count;
  return sum;
}

}  // namespace

int running_work(WorkKind kind) {
  std::lock_guard lock(registry().mutex);
  return registry().counts[static_cast<std::size_t>(kind)];
}

int running_work() {
  std::lock_guard lock(registry().mutex);
  return total(registry());
}

bool wait_for_running_work(int timeout_ms) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  return r.ended.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return total(r) == 0; });
}

Worker::~Worker() {
  if (!thread_.joinable()) return;
  if (running()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

bool Worker::start(std::function<void()> work) {
  if (running()) return false;
  // Joins a finished thread before its std::thread is replaced, because assigning to a joinable
  // std::thread ends the program.
  join();
  // Set before the thread is: its work may ask whether it runs.
  done_ = std::make_shared<std::atomic<bool>>(false);
  // Counted before the thread exists, so a waiter never sees zero while work is about to start;
  // the catch block undoes this when no thread can be made.
  enter(kind_);
  try {
    thread_ = std::thread([work = std::move(work), done = done_, kind = kind_] {
      work();
      *done = true;
      leave(kind);
    });
  } catch (const std::system_error&) {
    done_.reset();
    leave(kind_);
    return false;
  }
  return true;
}

void Worker::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace korvani

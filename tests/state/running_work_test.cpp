// The one registry of work on threads of its own, which the program waits on
// before it ends.
#include "state/running_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace korvani {
namespace {

// Work that goes on until the test lets it end.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  void pass() {
    std::unique_lock lock(mutex);
    opened.wait(lock, [&] { return open; });
  }
  void let_go() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
};

TEST(RunningWork, CountsWorkByKindUntilItReturns) {
  ASSERT_TRUE(wait_for_running_work(10000));
  Gate gate;
  Worker preview(WorkKind::preview);
  ASSERT_TRUE(preview.start([&] { gate.pass(); }));
  EXPECT_TRUE(preview.running());
  EXPECT_EQ(running_work(WorkKind::preview), 1);
  EXPECT_EQ(running_work(WorkKind::docking_run), 0);
  EXPECT_EQ(running_work(), 1);
  EXPECT_FALSE(wait_for_running_work(0));
  // One work at a time per worker.
  bool second = false;
  EXPECT_FALSE(preview.start([&] { second = true; }));

  gate.let_go();
  EXPECT_TRUE(wait_for_running_work(10000));
  preview.join();
  EXPECT_FALSE(preview.running());
  EXPECT_FALSE(second);
  EXPECT_EQ(running_work(), 0);
  // Once it returned, the worker takes the next work.
  ASSERT_TRUE(preview.start([&] { second = true; }));
  preview.join();
  EXPECT_TRUE(second);
}

// An owner that could not wait any longer lets its worker go; the program's
// end still waits for it.
TEST(RunningWork, AWorkerLetGoStaysCountedUntilItsWorkReturns) {
  ASSERT_TRUE(wait_for_running_work(10000));
  auto gate = std::make_shared<Gate>();
  auto returned = std::make_shared<std::atomic<bool>>(false);
  {
    Worker run(WorkKind::docking_run);
    ASSERT_TRUE(run.start([gate, returned] {
      gate->pass();
      *returned = true;
    }));
  }
  EXPECT_EQ(running_work(WorkKind::docking_run), 1);
  EXPECT_FALSE(wait_for_running_work(0));
  gate->let_go();
  EXPECT_TRUE(wait_for_running_work(10000));
  EXPECT_TRUE(*returned);
  EXPECT_EQ(running_work(WorkKind::docking_run), 0);
}

}  // namespace
}  // namespace korvani

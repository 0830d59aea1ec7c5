#include <gtest/gtest.h>
#include <tbb/info.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/model/VXIReferenceCountedObject.h"
#include "viewer/VXIJobExecutor.h"
#include "viewer/VXIThreadPool.h"

namespace Vantrel {
namespace {

struct Target : VXIReferenceCountedObject {
  std::atomic<int> hits{0};
  void hit() { ++hits; }
};

TEST(ThreadPool, RunBeforeStartIsRefusedAndRunsNothing) {
  VXIManualExecutor executor;
  VXIThreadPool pool;
  pool.setExecutor(&executor);
  Target target;
  EXPECT_EQ(pool.run(&target, &Target::hit), VX_ERR_VIEWER_CANCELLED);
  EXPECT_EQ(executor.pendingCount(), 0u);
  EXPECT_EQ(target.getRefCount(), 1);
  EXPECT_EQ(pool.start(2), VX_OK);
  EXPECT_EQ(pool.start(2), VX_OK);  // a second start keeps the state
  ASSERT_EQ(pool.run(&target, &Target::hit), VX_OK);
  EXPECT_EQ(pool.outstanding(), 1u);
  executor.runAll();
  EXPECT_EQ(target.hits.load(), 1);
  EXPECT_EQ(target.getRefCount(), 1);
  EXPECT_EQ(pool.outstanding(), 0u);
}

TEST(ThreadPool, CancelDropsQueuedJobsReleasingTheirReferences) {
  VXIManualExecutor executor;
  VXIThreadPool pool;
  pool.setExecutor(&executor);
  ASSERT_EQ(pool.start(2), VX_OK);
  Target target;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(pool.run(&target, &Target::hit), VX_OK);
  EXPECT_EQ(target.getRefCount(), 4);
  EXPECT_EQ(pool.cancelAndWait(2), VX_OK);
  EXPECT_EQ(target.getRefCount(), 1);
  // The executor still holds the wrappers; running them calls nothing.
  EXPECT_EQ(executor.runAll(), 3u);
  EXPECT_EQ(target.hits.load(), 0);
  EXPECT_EQ(pool.run(&target, &Target::hit), VX_ERR_VIEWER_CANCELLED);
  pool.destroy();
}

// A job that blocks until the test lets it go.
struct Gate : VXIReferenceCountedObject {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;
  std::atomic<int> done{0};
  void pass() {
    std::unique_lock<std::mutex> lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    ++done;
  }
};

// The scheduler's arena keeps one slot for a thread that never joins it, so
// its jobs run on default_concurrency - 1 workers: one on a two-core machine.
// There a job of the other pool waits behind the gate (it is queued, not
// dropped); with two workers or more it runs while the gate is closed.
TEST(ThreadPool, CancelWaitsForTheRunningJobAndSparesOtherPools) {
  const bool twoWorkers = tbb::info::default_concurrency() >= 3;
  VXIThreadPool first;
  VXIThreadPool second;
  ASSERT_EQ(first.start(2), VX_OK);
  ASSERT_EQ(second.start(2), VX_OK);
  auto* gate = new Gate();
  ASSERT_EQ(first.run(gate, &Gate::pass), VX_OK);
  {
    std::unique_lock<std::mutex> lock(gate->m);
    gate->cv.wait(lock, [&] { return gate->entered; });
  }
  std::atomic<bool> cancelled{false};
  std::thread canceller([&] {
    EXPECT_EQ(first.cancelAndWait(2), VX_OK);
    cancelled = true;
  });
  Target target;
  for (int i = 0; i < 8; ++i) ASSERT_EQ(second.run(&target, &Target::hit), VX_OK);
  if (twoWorkers) {
    // The other viewer's jobs still run while the first one is cancelled.
    while (second.outstanding() != 0) std::this_thread::yield();
    EXPECT_EQ(target.hits.load(), 8);
  }
  EXPECT_FALSE(cancelled.load());
  {
    std::lock_guard<std::mutex> lock(gate->m);
    gate->open = true;
    gate->cv.notify_all();
  }
  canceller.join();
  while (second.outstanding() != 0) std::this_thread::yield();
  EXPECT_EQ(target.hits.load(), 8);
  EXPECT_EQ(gate->done.load(), 1);
  EXPECT_EQ(gate->getRefCount(), 1);
  gate->release();
  EXPECT_EQ(second.cancelAndWait(2), VX_OK);
}

TEST(ThreadPool, InlineExecutorRunsNestedJobsAfterTheOuterOne) {
  VXIInlineExecutor executor;
  std::vector<int> order;
  executor.enqueue([&] {
    order.push_back(1);
    executor.enqueue([&] { order.push_back(3); });
    order.push_back(2);
  });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(executor.pendingCount(), 0u);
}

}  // namespace
}  // namespace Vantrel

#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace Vantrel {

// Where background jobs run. The viewer's thread pool hands each job to an
// executor; the process uses the task-scheduler one, tests an inline or a
// manual one so that decodes happen at points the test chooses.
class VXIJobExecutor {
 public:
  using Job = std::function<void()>;
  virtual ~VXIJobExecutor() = default;
  // Runs job some time later (or now). Must not throw for a valid job.
  virtual void enqueue(Job job) = 0;
  // Jobs handed over and not yet finished, for idle tests (a hint when other
  // threads enqueue at the same time).
  virtual std::size_t pendingCount() const = 0;

  // The process-wide executor over one high-priority task arena of the
  // scheduler, shared by every viewer.
  static VXIJobExecutor& scheduler();
};

// Runs each job on the calling thread. A job enqueued while another runs on
// the same thread (a decode job starting the next one) waits until the
// outer job returns, so the stack does not grow per tile.
class VXIInlineExecutor : public VXIJobExecutor {
 public:
  void enqueue(Job job) override;
  std::size_t pendingCount() const override;

 private:
  mutable std::mutex m_mutex;
  std::size_t m_pending = 0;
};

// Keeps jobs until the test runs them, one at a time or all, on the calling
// thread.
class VXIManualExecutor : public VXIJobExecutor {
 public:
  void enqueue(Job job) override;
  std::size_t pendingCount() const override;
  // Runs the oldest job; false when none was queued.
  bool runOne();
  // Runs jobs (also those they enqueue) until none is left; the count run.
  std::size_t runAll();

 private:
  mutable std::mutex m_mutex;
  std::deque<Job> m_jobs;
};

}  // namespace Vantrel

#include "viewer/VXIJobExecutor.h"

#include <tbb/task_arena.h>

#include <utility>
#include <vector>

#include "platform/ui/VXWinDesktop.h"

namespace Vantrel {

namespace {

// One arena for all viewers at high priority, so tile decodes go before the
// wavelet decoder's own pipeline work of lower priority. Jobs are enqueued
// (fire and forget); nobody joins the arena to wait for them.
//
// The jobs wait in a queue of this object and each scheduler task takes
// the oldest: the tasks capture nothing, so the hand-off between threads is
// the queue's mutex, which race detectors see, rather than the scheduler's
// internal one, which they do not.
class SchedulerExecutor : public VXIJobExecutor {
 public:
  // Registered with the window system's idle test, so a host pumping until
  // idle also waits for the tiles being decoded.
  SchedulerExecutor() : m_arena(tbb::task_arena::automatic, 1, tbb::task_arena::priority::high) {
    m_idleToken = win::VXWinIdleSources::add([this] { return pendingCount() == 0; });
  }
  ~SchedulerExecutor() override { win::VXWinIdleSources::remove(m_idleToken); }
  void enqueue(Job job) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_jobs.push_back(std::move(job));
      ++m_pending;
    }
    m_arena.enqueue([] { instance().runOldest(); });
  }
  std::size_t pendingCount() const override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending;
  }
  // Never destroyed: a scheduler task of a cancelled job may still be on
  // its way to runOldest when the process exits, after static destructors.
  static SchedulerExecutor& instance() {
    static SchedulerExecutor* executor = new SchedulerExecutor();
    return *executor;
  }

 private:
  void runOldest() {
    Job job;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_jobs.empty()) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    job();
    job = nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_pending;
  }

  tbb::task_arena m_arena;
  int m_idleToken = 0;
  mutable std::mutex m_mutex;
  std::deque<Job> m_jobs;
  std::size_t m_pending = 0;
};

thread_local std::vector<VXIJobExecutor::Job>* t_inlineQueue = nullptr;

}  // namespace

VXIJobExecutor& VXIJobExecutor::scheduler() { return SchedulerExecutor::instance(); }

void VXIInlineExecutor::enqueue(Job job) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_pending;
  }
  auto done = [this] {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_pending;
  };
  if (t_inlineQueue != nullptr) {
    t_inlineQueue->push_back([job = std::move(job), done]() mutable {
      job();
      done();
    });
    return;
  }
  std::vector<Job> queue;
  t_inlineQueue = &queue;
  job();
  done();
  // Index loop: running a job may append to the queue.
  for (std::size_t i = 0; i < queue.size(); ++i) {
    Job next = std::move(queue[i]);
    next();
  }
  t_inlineQueue = nullptr;
}

std::size_t VXIInlineExecutor::pendingCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pending;
}

void VXIManualExecutor::enqueue(Job job) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_jobs.push_back(std::move(job));
}

std::size_t VXIManualExecutor::pendingCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_jobs.size();
}

bool VXIManualExecutor::runOne() {
  Job job;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_jobs.empty()) return false;
    job = std::move(m_jobs.front());
    m_jobs.pop_front();
  }
  job();
  return true;
}

std::size_t VXIManualExecutor::runAll() {
  std::size_t n = 0;
  while (runOne()) ++n;
  return n;
}

}  // namespace Vantrel

#include "viewer/VXIJobExecutor.h"

#include <atomic>
#include <utility>
#include <vector>

#include <tbb/task_arena.h>

namespace Vantrel {

namespace {

// One arena for all viewers at high priority, so tile decodes go before the
// wavelet decoder's own pipeline work of lower priority. Jobs are enqueued
// (fire and forget); nobody joins the arena to wait for them.
class SchedulerExecutor : public VXIJobExecutor {
 public:
  SchedulerExecutor() : m_arena(tbb::task_arena::automatic, 1, tbb::task_arena::priority::high) {}
  void enqueue(Job job) override {
    m_pending.fetch_add(1, std::memory_order_relaxed);
    m_arena.enqueue([this, job = std::move(job)]() {
      job();
      m_pending.fetch_sub(1, std::memory_order_release);
    });
  }
  std::size_t pendingCount() const override { return m_pending.load(std::memory_order_acquire); }

 private:
  tbb::task_arena m_arena;
  std::atomic<std::size_t> m_pending{0};
};

thread_local std::vector<VXIJobExecutor::Job>* t_inlineQueue = nullptr;

}  // namespace

VXIJobExecutor& VXIJobExecutor::scheduler() {
  static SchedulerExecutor executor;
  return executor;
}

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

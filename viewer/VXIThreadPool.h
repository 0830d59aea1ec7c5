#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXICountedRef.h"

namespace Vantrel {

class VXIJobExecutor;

// The background jobs of one viewer. Every job belongs to this pool's job
// state, so cancelling one viewer's jobs never touches another viewer's,
// even when both live on the same window thread and share the scheduler.
//
// A job holds a counted reference on its target from run() until it has
// ended, run or cancelled, so the target outlives every job that can still
// call it.
class VXIThreadPool {
 public:
  VXIThreadPool();
  ~VXIThreadPool();
  VXIThreadPool(const VXIThreadPool&) = delete;
  VXIThreadPool& operator=(const VXIThreadPool&) = delete;

  // Before start: where the jobs run (borrowed; it must outlive the pool's
  // jobs). The scheduler's executor when never set.
  void setExecutor(VXIJobExecutor* executor);
  VXIJobExecutor* getExecutor() const { return m_executor; }

  // Makes the job state; the argument is not used. A second start is a
  // no-op. 51505 when the state cannot be allocated.
  VXStatus start(int unused);

  // Queues a call of target->*function. 51506 before start or after
  // cancelAndWait.
  template <class T>
  VXStatus run(T* target, void (T::*function)()) {
    VXICountedRef<T> ref(target);
    return submit([ref = std::move(ref), function]() { ((*ref).*function)(); });
  }

  // Refuses new jobs; jobs not yet started end without calling their target
  // (their references are released here); returns when every running job
  // has returned. Never joins the scheduler's arena. The argument is not
  // used. 0.
  VXStatus cancelAndWait(int unused);
  // The same without a result; finds nothing to do after cancelAndWait.
  void destroy();

  // Jobs queued or running (for tests).
  std::size_t outstanding() const;

 private:
  struct Record;
  struct State;
  VXStatus submit(std::function<void()> body);

  std::shared_ptr<State> currentState() const;

  VXIJobExecutor* m_executor = nullptr;
  // Read by workers that start a follow-up job, cleared by cancelAndWait.
  mutable std::mutex m_stateMutex;
  std::shared_ptr<State> m_state;
};

}  // namespace Vantrel

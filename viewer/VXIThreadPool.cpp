#include "viewer/VXIThreadPool.h"

#include <new>
#include <utility>

#include "viewer/VXIJobExecutor.h"

namespace Vantrel {

// One queued job. Exactly one party claims it: the executor that runs it or
// cancelAndWait that drops it; the other finds it claimed and does nothing.
struct VXIThreadPool::Record {
  std::function<void()> body;
  bool claimed = false;
};

struct VXIThreadPool::State {
  std::mutex mutex;
  std::condition_variable idle;
  bool cancelled = false;
  // Queued and running jobs.
  std::size_t outstanding = 0;
  // Jobs handed to the executor and not yet claimed.
  std::list<std::shared_ptr<Record>> queued;

  void finishOne() {
    std::lock_guard<std::mutex> lock(mutex);
    if (--outstanding == 0) idle.notify_all();
  }
};

VXIThreadPool::VXIThreadPool() = default;

VXIThreadPool::~VXIThreadPool() { destroy(); }

void VXIThreadPool::setExecutor(VXIJobExecutor* executor) { m_executor = executor; }

std::shared_ptr<VXIThreadPool::State> VXIThreadPool::currentState() const {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_state;
}

VXStatus VXIThreadPool::start(int /*unused*/) {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  if (m_state) return VX_OK;
  try {
    m_state = std::make_shared<State>();
  } catch (const std::bad_alloc&) {
    return VX_ERR_VIEWER_TASK_ALLOC;
  }
  if (m_executor == nullptr) m_executor = &VXIJobExecutor::scheduler();
  return VX_OK;
}

VXStatus VXIThreadPool::submit(std::function<void()> body) {
  std::shared_ptr<State> state = currentState();
  if (!state) return VX_ERR_VIEWER_CANCELLED;
  std::shared_ptr<Record> record;
  std::list<std::shared_ptr<Record>>::iterator position;
  try {
    record = std::make_shared<Record>();
    record->body = std::move(body);
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->cancelled) return VX_ERR_VIEWER_CANCELLED;
    position = state->queued.insert(state->queued.end(), record);
    ++state->outstanding;
  } catch (const std::bad_alloc&) {
    return VX_ERR_VIEWER_TASK_ALLOC;
  }
  m_executor->enqueue([state, record, position]() {
    std::function<void()> body;
    bool run = false;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (record->claimed) return;  // dropped by cancelAndWait, count already given back
      record->claimed = true;
      state->queued.erase(position);
      body = std::move(record->body);
      run = !state->cancelled;
    }
    if (run) {
      // Jobs report through their target; nothing may escape a worker.
      try {
        body();
      } catch (...) {
      }
    }
    // The target reference goes before the count drops, so a waiter that
    // returns knows every reference is given back.
    body = nullptr;
    state->finishOne();
  });
  return VX_OK;
}

VXStatus VXIThreadPool::cancelAndWait(int /*unused*/) {
  std::shared_ptr<State> state;
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    state = std::move(m_state);
    m_state.reset();
  }
  if (!state) return VX_OK;
  std::list<std::shared_ptr<Record>> dropped;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->cancelled = true;
    for (auto& record : state->queued) record->claimed = true;
    dropped.swap(state->queued);
  }
  // Released outside the lock: a last reference may delete a tile cache.
  for (auto& record : dropped) {
    record->body = nullptr;
    state->finishOne();
  }
  dropped.clear();
  std::unique_lock<std::mutex> lock(state->mutex);
  state->idle.wait(lock, [&] { return state->outstanding == 0; });
  return VX_OK;
}

void VXIThreadPool::destroy() { (void)cancelAndWait(0); /* always 0 */ }

std::size_t VXIThreadPool::outstanding() const {
  std::shared_ptr<State> state = currentState();
  if (!state) return 0;
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->outstanding;
}

}  // namespace Vantrel

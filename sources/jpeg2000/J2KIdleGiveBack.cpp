#include "sources/jpeg2000/J2KIdleGiveBack.h"

#include <cstdlib>  // defines __GLIBC__ under the GNU C library
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace Vantrel {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kIdle{J2KIdleGiveBack::kIdleMs};

struct State {
  std::mutex mutex;
  std::condition_variable wake;
  int busy = 0;          // strips under way, on any thread
  bool due = false;      // what large decodes freed waits to go back
  bool waiting = false;  // the thread that gives it back runs
  bool closed = false;
  std::thread::id freedBy;  // the thread whose decodes freed it
  Clock::time_point last;   // of the last read, strip or decode
  std::thread waiter;
};

// Made once and never destroyed: reads on other threads may outlive static
// objects.
State& state() {
  static State* s = new State;
  return *s;
}

void wait() {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  while (s.due && !s.closed) {
    const Clock::time_point at = s.last + kIdle;
    if (s.busy == 0 && Clock::now() >= at) {
      s.due = false;
      lock.unlock();
      J2KIdleGiveBack::now();
      lock.lock();
    } else if (s.busy > 0) {
      s.wake.wait(lock);
    } else {
      s.wake.wait_until(lock, at);
    }
  }
  s.waiting = false;
}

// Stops and joins the waiting thread as the library goes.
struct Closer {
  ~Closer() {
    State& s = state();
    std::thread waiter;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.closed = true;
      s.wake.notify_one();
      waiter = std::move(s.waiter);
    }
    if (waiter.joinable()) waiter.join();
  }
};

const Closer closer;

}  // namespace

void J2KIdleGiveBack::now() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void J2KIdleGiveBack::readComes() {
  bool at = false;
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.last = Clock::now();
    if (s.due && s.freedBy != std::this_thread::get_id()) {
      s.due = false;
      at = true;
    }
  }
  if (at) now();
}

void J2KIdleGiveBack::freed() {
  bool at = false;
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.last = Clock::now();
    s.due = true;
    s.freedBy = std::this_thread::get_id();
    if (s.closed) {
      s.due = false;
      at = true;
    } else if (!s.waiting) {
      try {
        if (s.waiter.joinable()) s.waiter.join();  // ended, or about to
        s.waiter = std::thread(wait);
        s.waiting = true;
      } catch (const std::system_error&) {
        // No thread: it goes back now.
        s.due = false;
        at = true;
      }
    }
  }
  if (at) now();
}

J2KIdleGiveBack::Busy::Busy() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.busy;
}

J2KIdleGiveBack::Busy::~Busy() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  --s.busy;
  s.last = Clock::now();
  s.wake.notify_one();
}

}  // namespace Vantrel

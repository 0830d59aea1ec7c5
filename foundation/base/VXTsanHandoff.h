#pragma once

// Hand-offs between threads that ThreadSanitizer cannot see by itself: the
// task scheduler library (Debian's oneTBB) is not instrumented, so the
// ordering its queues and joins give is invisible to the sanitizer. A thread
// that hands data over calls vxHandoffRelease(token) after its last write;
// the thread that takes it calls vxHandoffAcquire(token) before its first
// read. Any address serves as the token; it is never dereferenced. Without
// ThreadSanitizer both calls compile to nothing.

#if defined(__SANITIZE_THREAD__)
#define VX_TSAN_ENABLED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VX_TSAN_ENABLED 1
#endif
#endif

#include <utility>

#if defined(VX_TSAN_ENABLED)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace Vantrel {

inline void vxHandoffRelease(const void* token) {
#if defined(VX_TSAN_ENABLED)
  __tsan_release(const_cast<void*>(token));
#else
  (void)token;
#endif
}

inline void vxHandoffAcquire(const void* token) {
#if defined(VX_TSAN_ENABLED)
  __tsan_acquire(const_cast<void*>(token));
#else
  (void)token;
#endif
}

// A callable handed to the task scheduler, which copies it into a task
// object inside the library (or keeps a reference to it) and calls it on a
// worker. A token captured by the callable cannot order that hand-off: the
// worker has to read the capture, which the handing thread wrote, to learn
// the token. The wrapper's own address serves instead, since a call gets it
// without reading memory: every copy releases it once built, and every call
// and the destructor acquire it before a member is read. The next object
// the scheduler's pool puts at the same address acquires it before it is
// built, after the previous one released it once destroyed. Calls may run
// at once (a parallel filter's body) and never release, so concurrent calls
// gain no ordering from one another. Without ThreadSanitizer this is F.
#if defined(VX_TSAN_ENABLED)
class VXHandoffAnchor {
 protected:
  VXHandoffAnchor() { vxHandoffAcquire(this); }
  VXHandoffAnchor(const VXHandoffAnchor& other) {
    vxHandoffAcquire(&other);
    vxHandoffAcquire(this);
  }
  VXHandoffAnchor& operator=(const VXHandoffAnchor&) = delete;
  ~VXHandoffAnchor() { vxHandoffRelease(this); }
  const VXHandoffAnchor* anchor() const { return this; }
};

template <class F>
class VXHandedTask : private VXHandoffAnchor {
 public:
  explicit VXHandedTask(F f) : m_f(std::move(f)) { vxHandoffRelease(anchor()); }
  VXHandedTask(const VXHandedTask& other) : VXHandoffAnchor(other), m_f(other.m_f) {
    vxHandoffRelease(anchor());
  }
  VXHandedTask& operator=(const VXHandedTask&) = delete;
  ~VXHandedTask() { vxHandoffAcquire(anchor()); }

  template <class... A>
  decltype(auto) operator()(A&&... args) const {
    vxHandoffAcquire(anchor());
    return m_f(std::forward<A>(args)...);
  }

 private:
  F m_f;
};

template <class F>
VXHandedTask<F> vxHandedTask(F f) {
  return VXHandedTask<F>(std::move(f));
}
#else
template <class F>
F vxHandedTask(F f) {
  return f;
}
#endif

}  // namespace Vantrel

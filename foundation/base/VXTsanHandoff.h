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

}  // namespace Vantrel

#include "tests/support/PeakHeap.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_PEAK_HEAP_HOOKS 1
#endif
#endif
#if !defined(VX_PEAK_HEAP_HOOKS) && defined(__SANITIZE_ADDRESS__)
#define VX_PEAK_HEAP_HOOKS 1
#endif

#ifdef VX_PEAK_HEAP_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

namespace vxtest {

namespace {

std::atomic<int64_t> g_current{0};
std::atomic<int64_t> g_peak{0};

#ifdef VX_PEAK_HEAP_HOOKS
void onMalloc(const volatile void*, size_t size) {
  const int64_t now = g_current.fetch_add(int64_t(size), std::memory_order_relaxed) + int64_t(size);
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

// Called before the block is released, so its size can still be asked.
void onFree(const volatile void* p) {
  if (p == nullptr) return;
  g_current.fetch_sub(int64_t(__sanitizer_get_allocated_size(const_cast<const void*>(p))),
                      std::memory_order_relaxed);
}

// The hooks cannot be removed, so they are installed once and count from
// then on; blocks made before that are freed uncounted, which only lowers
// the level, never the peak of a later measure.
void installOnce() {
  static std::once_flag once;
  std::call_once(once, [] { (void)__sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree); });
}
#endif

}  // namespace

PeakHeap::PeakHeap() {
#ifdef VX_PEAK_HEAP_HOOKS
  installOnce();
#endif
  m_start = g_current.load();
  g_peak.store(m_start);
}

bool PeakHeap::available() {
#ifdef VX_PEAK_HEAP_HOOKS
  return true;
#else
  return false;
#endif
}

uint64_t PeakHeap::peakBytes() const { return uint64_t(std::max<int64_t>(0, g_peak.load() - m_start)); }

}  // namespace vxtest

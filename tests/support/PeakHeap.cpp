#include "tests/support/PeakHeap.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <fstream>
#include <mutex>
#include <string>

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

namespace {

// A line of /proc/self/status in bytes ("VmHWM:  1234 kB"); 0 when absent.
uint64_t statusBytes(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(name) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::stoull(line.substr(prefix.size())) * 1024;
  return 0;
}

}  // namespace

PeakResident::PeakResident() {
  // "5" resets the peak resident set size to the current one.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  m_start = statusBytes("VmRSS");
  m_available = clear.good() && m_start > 0 && statusBytes("VmHWM") <= m_start + (uint64_t{1} << 20);
}

uint64_t PeakResident::peakBytes() const {
  const uint64_t peak = statusBytes("VmHWM");
  return peak > m_start ? peak - m_start : 0;
}

}  // namespace vxtest

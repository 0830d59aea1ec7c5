#include "tests/support/PeakHeap.h"

#include <dlfcn.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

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

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VX_PEAK_HEAP_NONE 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VX_PEAK_HEAP_NONE 1
#endif
// Elsewhere (the ordinary build, glibc) the allocation functions below
// stand in for the C library's and count what they hand out, so every
// allocation of the process is measured, those the libraries make (the
// JPEG 2000 decoder's among them) as well as ours.
#if !defined(VX_PEAK_HEAP_HOOKS) && !defined(VX_PEAK_HEAP_NONE) && defined(__GLIBC__)
#define VX_PEAK_HEAP_COUNTING 1
#endif

#ifdef VX_PEAK_HEAP_HOOKS
#include <sanitizer/allocator_interface.h>
#endif
#ifdef VX_PEAK_HEAP_COUNTING
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vxtest {

namespace {

std::atomic<int64_t> g_current{0};
std::atomic<int64_t> g_peak{0};
std::atomic<uint64_t> g_blocks{0};

#ifdef VX_PEAK_HEAP_HOOKS
void onMalloc(const volatile void*, size_t size) {
  g_blocks.fetch_add(1, std::memory_order_relaxed);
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

#ifdef VX_PEAK_HEAP_COUNTING
void counted(int64_t bytes) {
  const int64_t now = g_current.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
void* taken(void* p) {
  if (p != nullptr) g_blocks.fetch_add(1, std::memory_order_relaxed);
  if (p != nullptr) counted(int64_t(malloc_usable_size(p)));
  return p;
}
#endif

}  // namespace

PeakHeap::PeakHeap() {
#ifdef VX_PEAK_HEAP_HOOKS
  installOnce();
#endif
  m_start = g_current.load();
  m_startBlocks = g_blocks.load();
  g_peak.store(m_start);
}

bool PeakHeap::available() {
#if defined(VX_PEAK_HEAP_HOOKS) || defined(VX_PEAK_HEAP_COUNTING)
  return true;
#else
  return false;
#endif
}

uint64_t PeakHeap::peakBytes() const { return uint64_t(std::max<int64_t>(0, g_peak.load() - m_start)); }

uint64_t PeakHeap::allocations() const { return g_blocks.load() - m_startBlocks; }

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

uint64_t residentBytes() { return statusBytes("VmRSS"); }

bool freedMemoryReturns() {
#if defined(VX_PEAK_HEAP_HOOKS) || defined(VX_PEAK_HEAP_NONE)
  return false;
#else
  return true;
#endif
}

namespace {
std::atomic<uint64_t> g_settings{0};
std::atomic<uint64_t> g_trims{0};
}  // namespace

uint64_t allocatorSettingCalls() { return g_settings.load(); }
uint64_t allocatorTrimCalls() { return g_trims.load(); }

void giveBackFreeMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

uint64_t PeakResident::peakBytes() const {
  const uint64_t peak = statusBytes("VmHWM");
  return peak > m_start ? peak - m_start : 0;
}

}  // namespace vxtest

#ifdef __GLIBC__
// The C library's settings and trim, counted and passed on. The
// sanitizers' own (weak) stand-ins give way to these.
extern "C" {
int mallopt(int param, int value) noexcept {
  vxtest::g_settings.fetch_add(1);
  using Mallopt = int (*)(int, int);
  static const auto next = reinterpret_cast<Mallopt>(dlsym(RTLD_NEXT, "mallopt"));
  return next != nullptr ? next(param, value) : 0;
}
int malloc_trim(size_t pad) noexcept {
  vxtest::g_trims.fetch_add(1);
  using MallocTrim = int (*)(size_t);
  static const auto next = reinterpret_cast<MallocTrim>(dlsym(RTLD_NEXT, "malloc_trim"));
  return next != nullptr ? next(pad) : 0;
}
}
#endif

#ifdef VX_PEAK_HEAP_COUNTING
// The C library's own allocator under its internal names; every block is
// counted at its usable size when it is handed out and when it comes back.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);

void* malloc(size_t size) { return vxtest::taken(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) { return vxtest::taken(__libc_calloc(count, size)); }
void free(void* p) {
  if (p != nullptr) vxtest::counted(-int64_t(malloc_usable_size(p)));
  __libc_free(p);
}
void* realloc(void* p, size_t size) {
  const int64_t before = p != nullptr ? int64_t(malloc_usable_size(p)) : 0;
  void* q = __libc_realloc(p, size);
  // A failed realloc keeps the old block; a realloc to 0 may free it.
  if (q != nullptr) {
    vxtest::counted(int64_t(malloc_usable_size(q)) - before);
  } else if (size == 0) {
    vxtest::counted(-before);
  }
  return q;
}
void* memalign(size_t alignment, size_t size) { return vxtest::taken(__libc_memalign(alignment, size)); }
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
void* valloc(size_t size) { return memalign(size_t(sysconf(_SC_PAGESIZE)), size); }
void* pvalloc(size_t size) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  return memalign(page, (size + page - 1) / page * page);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = memalign(alignment, size);
  if (p == nullptr && size != 0) return ENOMEM;
  *out = p;
  return 0;
}
}
#endif

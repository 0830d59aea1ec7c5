#pragma once

#include <cstdint>

namespace vxtest {

// The most heap bytes held at once, above the level when it was made, while
// it lives: every allocation of every thread counts, the libraries' too.
// Under AddressSanitizer it measures through the allocator's hooks, at the
// size asked for (red zones are not counted); in the ordinary build the
// test program's own malloc family stands in for the C library's and
// counts each block at its usable size. Under ThreadSanitizer nothing is
// measured and available() is false. One at a time.
class PeakHeap {
 public:
  PeakHeap();
  PeakHeap(const PeakHeap&) = delete;
  PeakHeap& operator=(const PeakHeap&) = delete;

  static bool available();
  uint64_t peakBytes() const;
  // The blocks handed out while it lives, whatever their size.
  uint64_t allocations() const;

 private:
  int64_t m_start = 0;
  uint64_t m_startBlocks = 0;
};

// The most the process held resident at once, above its level when it was
// made: every page touched counts, whoever touched it. It resets the
// kernel's high-water mark (Linux), so available() is false where that
// cannot be done. Where PeakHeap measures, it is the better measure: freed
// blocks stay resident in AddressSanitizer's quarantine. One at a time.
class PeakResident {
 public:
  PeakResident();
  PeakResident(const PeakResident&) = delete;
  PeakResident& operator=(const PeakResident&) = delete;

  bool available() const { return m_available; }
  uint64_t peakBytes() const;

 private:
  bool m_available = false;
  uint64_t m_start = 0;
};

// The process's resident memory now, and whether freed memory can go back
// to the system in this build: false under the sanitizers, whose allocator
// keeps freed blocks in quarantine.
uint64_t residentBytes();
bool freedMemoryReturns();

// This test program stands in for the C library's mallopt and malloc_trim,
// passing each call on, and counts them: how often the process has set
// its allocator's settings, and given its free memory back. A library
// must set none (the allocator is its program's); giving back sets
// nothing.
uint64_t allocatorSettingCalls();
uint64_t allocatorTrimCalls();
// Gives what the process holds free back to the system (malloc_trim), so
// that a measure of resident memory that follows starts from none free.
void giveBackFreeMemory();

}  // namespace vxtest

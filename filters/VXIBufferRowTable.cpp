/*
 * Builds, for each band of a borrowed scene buffer, an array of row pointers stepped by the
 * buffer's total column count times the sample size, and frees them again. A countdown shared by
 * every table lets tests make a chosen allocation return null, so the failure path of a build can
 * be driven without exhausting memory.
 */
#include "filters/VXIBufferRowTable.h"

#include <atomic>
#include <new>

#include "foundation/model/VXISceneBuffer.h"

namespace Vantrel {

namespace {

// Allocations left before the forced failure; 0 or below disables it. Being atomic, it is shared
// by all tables and threads.
std::atomic<int32_t> g_failAt{0};

template <typename T>
std::unique_ptr<T[]> allocate(std::size_t n) {
  const int32_t failAt = g_failAt.load(std::memory_order_relaxed);
  // With failAt = 2, the first call sees fetch_sub return 2 and allocates. The second sees it
  // return 1 and yields null, leaving the counter at 0, so later calls allocate normally.
  if (failAt > 0 && g_failAt.fetch_sub(1, std::memory_order_relaxed) == 1) return nullptr;
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

}  // namespace

void VXIBufferRowTable::failAllocationForTesting(int32_t n) { g_failAt.store(n, std::memory_order_relaxed); }

VXIBufferRowTable::~VXIBufferRowTable() = default;

void VXIBufferRowTable::freeRows(int32_t count) {
  if (!m_rows) return;
  for (int32_t b = 0; b < count; ++b) m_rows[static_cast<std::size_t>(b)].reset();
  m_rows.reset();
}

VXStatus VXIBufferRowTable::buildRows(std::size_t sampleBytes) {
  // Drops any earlier table first, so a second build keeps no stale row arrays.
  freeRows(m_buffer.getNumBands());
  const std::size_t bands = m_buffer.getNumBands();
  const std::size_t height = static_cast<std::size_t>(m_buffer.getNumRows() > 0 ? m_buffer.getNumRows() : 0);
  const std::ptrdiff_t step =
      static_cast<std::ptrdiff_t>(m_buffer.getTotalNumCols()) * static_cast<std::ptrdiff_t>(sampleBytes);
  auto table = allocate<std::unique_ptr<void*[]>>(bands);
  if (!table) return VX_ERR_ROW_TABLE;
  for (std::size_t b = 0; b < bands; ++b) {
    // A buffer without rows still gets one entry, so every band has a row 0.
    auto rows = allocate<void*>(height > 0 ? height : 1);
    if (!rows) return VX_ERR_ROW_TABLE;  // the rows built so far go with `table`
    uint8_t* p = static_cast<uint8_t*>(m_buffer.getBandData(static_cast<int>(b)));
    rows[0] = p;
    for (std::size_t r = 1; r < height; ++r) {
      p += step;
      rows[r] = p;
    }
    table[b] = std::move(rows);
  }
  m_rows = std::move(table);
  return VX_OK;
}

}  // namespace Vantrel

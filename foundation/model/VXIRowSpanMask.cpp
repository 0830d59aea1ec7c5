/*
 * Implements row-span masks in three layers. A run list is one malloc'd block holding its count
 * followed by its runs, and a builder collects one row's runs in a growing buffer and freezes them
 * into such a block. A mask holds one block pointer per row. Intersecting two masks walks each
 * common row with the builder, copies the result out with toList and hands it to setRow, which
 * takes ownership; rows without runs are stored as null.
 */
#include "foundation/model/VXIRowSpanMask.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/base/VXUtilException.h"

namespace Vantrel {

// ---------------------------------------------------------------------------
// VXIRowSpanList

VXIRowSpanList* VXIRowSpanList::create(int32_t count) noexcept {
  if (count < 0) return nullptr;
  size_t bytes = sizeof(VXIRowSpanList) + sizeof(VXIRowSpan) * size_t(count);
  void* block = std::malloc(bytes);
  if (block == nullptr) return nullptr;
  // Placement new starts the object's lifetime in the raw block, and destroy pairs an explicit
  // destructor call with free, so these lists are never deleted with delete.
  VXIRowSpanList* list = new (block) VXIRowSpanList();
  list->m_count = count;
  return list;
}

VXIRowSpanList* VXIRowSpanList::copy(const VXIRowSpanList& other) noexcept {
  VXIRowSpanList* list = create(other.m_count);
  if (list != nullptr && other.m_count > 0)
    std::memcpy(list->runs(), other.runs(), sizeof(VXIRowSpan) * size_t(other.m_count));
  return list;
}

void VXIRowSpanList::destroy(VXIRowSpanList* list) noexcept {
  if (list == nullptr) return;
  list->~VXIRowSpanList();
  std::free(list);
}

const VXIRowSpan* VXIRowSpanList::lowerBound(int32_t column) const noexcept {
  // Finds the first run whose end is not below column. For runs [0,5] and [10,15], column 5 gives
  // [0,5], and column 7, in the gap, gives [10,15].
  return std::lower_bound(begin(), end(), column,
                          [](const VXIRowSpan& run, int32_t c) { return run.end < c; });
}

// ---------------------------------------------------------------------------
// VXIRowSpanBuilder

VXIRowSpanBuilder::VXIRowSpanBuilder() { reserve(kGrowthStep); }

VXIRowSpanBuilder::~VXIRowSpanBuilder() { std::free(m_runs); }

void VXIRowSpanBuilder::reserve(int32_t n) {
  if (m_capacity >= n) return;
  // Rounds up to a multiple of kGrowthStep, which is a power of two so the mask works: n = 257
  // gives 512.
  int64_t capacity = (int64_t(n) + (kGrowthStep - 1)) & ~int64_t(kGrowthStep - 1);
  if (capacity > INT32_MAX) throw VXUtilException(VX_ERR_NO_MEMORY);
  void* grown = std::realloc(m_runs, sizeof(VXIRowSpan) * size_t(capacity));
  // realloc keeps the old block on failure, so it is freed here and the builder emptied, leaving
  // it consistent after the throw.
  if (grown == nullptr) {
    std::free(m_runs);
    m_runs = nullptr;
    m_count = 0;
    m_capacity = 0;
    throw VXUtilException(VX_ERR_NO_MEMORY);
  }
  m_runs = static_cast<VXIRowSpan*>(grown);
  m_capacity = static_cast<int32_t>(capacity);
}

void VXIRowSpanBuilder::append(int32_t start, int32_t end) {
  reserve(m_count + 1);
  m_runs[m_count].start = start;
  m_runs[m_count].end = end;
  ++m_count;
}

void VXIRowSpanBuilder::appendIntersection(const VXIRowSpanList& a, const VXIRowSpanList& b) {
  const VXIRowSpan* pa = a.begin();
  const VXIRowSpan* pb = b.begin();
  while (pa != a.end() && pb != b.end()) {
    int32_t lo = std::max(pa->start, pb->start);
    int32_t hi = std::min(pa->end, pb->end);
    if (lo <= hi) append(lo, hi);
    // Whichever run ends at hi is used up, and both advance when they end together. For example, a
    // = [0,5],[10,15] and b = [3,12] yield [3,5] (a advances), then [10,12] (b advances and the
    // loop ends).
    bool advanceA = hi == pa->end;
    bool advanceB = hi == pb->end;
    if (advanceA) ++pa;
    if (advanceB) ++pb;
  }
}

VXIRowSpanList* VXIRowSpanBuilder::toList() const noexcept {
  if (m_count == 0) return nullptr;
  VXIRowSpanList* list = VXIRowSpanList::create(m_count);
  if (list != nullptr) std::memcpy(list->runs(), m_runs, sizeof(VXIRowSpan) * size_t(m_count));
  return list;
}

// ---------------------------------------------------------------------------
// VXIRowSpanMask

VXStatus VXIRowSpanMask::init(int32_t n) noexcept {
  clear();
  if (n <= 0) return VX_OK;
  // calloc makes every row null, meaning empty, so clear() can destroy each entry without tracking
  // which rows were set.
  m_rows = static_cast<VXIRowSpanList**>(std::calloc(size_t(n), sizeof(VXIRowSpanList*)));
  if (m_rows == nullptr) return VX_ERR_NO_MEMORY;
  m_numRows = n;
  return VX_OK;
}

void VXIRowSpanMask::clear() noexcept {
  for (int32_t i = 0; i < m_numRows; ++i) VXIRowSpanList::destroy(m_rows[i]);
  std::free(m_rows);
  m_rows = nullptr;
  m_numRows = 0;
}

const VXIRowSpanList* VXIRowSpanMask::getRow(int32_t i) const noexcept {
  if (i < 0 || i >= m_numRows) return nullptr;
  return m_rows[i];
}

void VXIRowSpanMask::setRow(int32_t i, VXIRowSpanList* list) noexcept {
  if (i < 0 || i >= m_numRows) {
    VXIRowSpanList::destroy(list);
    return;
  }
  // The previous list is freed before the new one is stored. Zero-run lists are turned into null
  // so that every empty row reads as null.
  VXIRowSpanList::destroy(m_rows[i]);
  m_rows[i] = nullptr;
  if (list != nullptr && list->getCount() == 0) {
    VXIRowSpanList::destroy(list);
    list = nullptr;
  }
  m_rows[i] = list;
}

VXStatus VXIRowSpanMask::copyFrom(const VXIRowSpanMask& other) noexcept {
  if (&other == this) return VX_OK;
  VXStatus status = init(other.m_numRows);
  if (status != VX_OK) return status;
  for (int32_t i = 0; i < m_numRows; ++i) {
    if (other.m_rows[i] == nullptr) continue;
    m_rows[i] = VXIRowSpanList::copy(*other.m_rows[i]);
    if (m_rows[i] == nullptr) return VX_ERR_NO_MEMORY;
  }
  return VX_OK;
}

VXStatus VXIRowSpanMask::intersect(const VXIRowSpanMask& a, const VXIRowSpanMask& b) {
  if (&a == this || &b == this) {
    // Clearing this mask first would destroy an input; build aside instead.
    VXIRowSpanMask result;
    VXStatus status = result.intersect(a, b);
    if (status != VX_OK) return status;
    clear();
    m_rows = result.m_rows;
    m_numRows = result.m_numRows;
    result.m_rows = nullptr;
    result.m_numRows = 0;
    return VX_OK;
  }
  // Rows past the shorter mask stay null, as do rows where either side is empty.
  int32_t common = std::min(a.m_numRows, b.m_numRows);
  VXStatus status = init(std::max(a.m_numRows, b.m_numRows));
  if (status != VX_OK) return status;
  VXIRowSpanBuilder builder;
  for (int32_t i = 0; i < common; ++i) {
    const VXIRowSpanList* ra = a.m_rows[i];
    const VXIRowSpanList* rb = b.m_rows[i];
    if (ra == nullptr || rb == nullptr || ra->getCount() == 0 || rb->getCount() == 0) continue;
    // The builder keeps its buffer between rows; only its count is reset.
    builder.clear();
    builder.appendIntersection(*ra, *rb);
    setRow(i, builder.toList());
  }
  return VX_OK;
}

}  // namespace Vantrel

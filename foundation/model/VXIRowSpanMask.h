#pragma once

#include <cstdint>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// One inclusive column range of a row.
struct VXIRowSpan {
  int32_t start;
  int32_t end;
};

// The runs of one row: a single heap block holding the run count followed by
// the runs, sorted by column and disjoint. Made only by create() (or
// VXIRowSpanBuilder::toList) and freed only by destroy().
class VXIRowSpanList {
 public:
  // A block with room for count runs (contents undefined), or null when
  // memory runs out.
  static VXIRowSpanList* create(int32_t count) noexcept;
  static VXIRowSpanList* copy(const VXIRowSpanList& other) noexcept;
  static void destroy(VXIRowSpanList* list) noexcept;

  int32_t getCount() const noexcept { return m_count; }
  VXIRowSpan* runs() noexcept { return reinterpret_cast<VXIRowSpan*>(this + 1); }
  const VXIRowSpan* runs() const noexcept { return reinterpret_cast<const VXIRowSpan*>(this + 1); }
  const VXIRowSpan* begin() const noexcept { return runs(); }
  const VXIRowSpan* end() const noexcept { return runs() + m_count; }
  // First run whose end is at or after column, or end().
  const VXIRowSpan* lowerBound(int32_t column) const noexcept;

  VXIRowSpanList(const VXIRowSpanList&) = delete;
  VXIRowSpanList& operator=(const VXIRowSpanList&) = delete;

 private:
  VXIRowSpanList() = default;
  int32_t m_count = 0;
};

// A growable run list in which one row is assembled, then frozen into a
// VXIRowSpanList. Reused row after row; grows in steps of 256 runs.
class VXIRowSpanBuilder {
 public:
  static constexpr int32_t kGrowthStep = 256;

  // Throws VXUtilException(8) when the first block cannot be had.
  VXIRowSpanBuilder();
  ~VXIRowSpanBuilder();
  VXIRowSpanBuilder(const VXIRowSpanBuilder&) = delete;
  VXIRowSpanBuilder& operator=(const VXIRowSpanBuilder&) = delete;

  void clear() noexcept { m_count = 0; }
  // Room for at least n runs; throws VXUtilException(8) when growing fails.
  void reserve(int32_t n);
  // Callers append in ascending column order.
  void append(int32_t start, int32_t end);
  void append(const VXIRowSpan& run) { append(run.start, run.end); }
  // Appends the intersection of two sorted, disjoint run lists.
  void appendIntersection(const VXIRowSpanList& a, const VXIRowSpanList& b);
  // A new list of exactly the runs held (caller owns it); null when there
  // are none or memory runs out.
  VXIRowSpanList* toList() const noexcept;

  int32_t getCount() const noexcept { return m_count; }
  int32_t getCapacity() const noexcept { return m_capacity; }
  const VXIRowSpan* runs() const noexcept { return m_runs; }

 private:
  VXIRowSpan* m_runs = nullptr;
  int32_t m_count = 0;
  int32_t m_capacity = 0;
};

// Which pixels of a window take part in an operation: one run list per row,
// null for a row without pixels. Owns its row array and every list in it.
class VXIRowSpanMask {
 public:
  VXIRowSpanMask() = default;
  ~VXIRowSpanMask() { clear(); }
  VXIRowSpanMask(const VXIRowSpanMask&) = delete;
  VXIRowSpanMask& operator=(const VXIRowSpanMask&) = delete;

  // n empty rows; 8 when the row array cannot be had (the mask then holds
  // no rows).
  VXStatus init(int32_t n) noexcept;
  void clear() noexcept;
  int32_t getNumRows() const noexcept { return m_numRows; }
  // The list of row i, or null when the row is empty or i is out of range.
  const VXIRowSpanList* getRow(int32_t i) const noexcept;
  // Takes ownership; a list of zero runs is freed at once and the row left
  // empty. An index out of range frees the list.
  void setRow(int32_t i, VXIRowSpanList* list) noexcept;
  // Deep copy; 8 when memory runs out (rows not yet copied stay empty).
  VXStatus copyFrom(const VXIRowSpanMask& other) noexcept;
  // This mask (neither a nor b) becomes their row-by-row intersection with
  // as many rows as the larger of the two.
  VXStatus intersect(const VXIRowSpanMask& a, const VXIRowSpanMask& b);

 private:
  VXIRowSpanList** m_rows = nullptr;
  int32_t m_numRows = 0;
};

}  // namespace Vantrel

/*
 * Implements the subblock position table sparsely. Each subband has a row vector that is sized on
 * first use. Each subblock row keeps only the first run added to it, together with a bitmap of the
 * columns added. find starts from that row's run, or from the plane reader's search cache when the
 * cache lies between the row's start and the target column, and asks the reader to seek forward; a
 * hit refreshes the cache. The presence and count queries read only the bitmaps.
 */
#include "rz3/container/RZ3PartialMSPTable.h"

#include <algorithm>
#include <new>

#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3Status.h"

namespace Vantrel {

RZ3PartialMSPTable::RZ3PartialMSPTable(const RZ3ImageInfo& info) : RZ3MSPTable(info) {
  // One row vector per subband, left empty until that subband's first add.
  m_rows.resize(info.subbandTable.size());
}

const RZ3PartialMSPTable::Row* RZ3PartialMSPTable::row(int subband, int32_t r) const {
  // Returns null for an out-of-range subband or row, or for a row that has no entry yet.
  if (subband < 0 || static_cast<size_t>(subband) >= m_rows.size() || r < 0) return nullptr;
  const auto& rows = m_rows[subband];
  if (static_cast<size_t>(r) >= rows.size()) return nullptr;
  return rows[static_cast<size_t>(r)].get();
}

VXStatus RZ3PartialMSPTable::add(const RZ3PlaneDesc& d, const RZ3RunPosition& run) {
  if (d.subband >= m_rows.size() || d.index < 0) return RZ3_ERR_RANGE;
  const RZ3SubbandInfo& sb = m_info.subbandTable[d.subband];
  // The product is taken in 64 bits so it cannot overflow, and zero columns reject everything; 3
  // rows of 10 columns accept indices 0 to 29.
  if (static_cast<uint64_t>(d.index) >= uint64_t{sb.subblockRows} * sb.subblockCols) return RZ3_ERR_RANGE;
  // Row-major: index 23 with 10 columns gives row 2 and column 3.
  const int32_t r = d.index / sb.subblockCols;
  const int32_t c = d.index % sb.subblockCols;
  try {
    auto& rows = m_rows[d.subband];
    if (rows.empty()) rows.resize(sb.subblockRows);
    auto& entry = rows[static_cast<size_t>(r)];
    // Only the first add in a row creates its entry, so the stored run, column, band and plane
    // stay those of that add, and later adds only set their bit; 10 columns need a 2-byte bitmap.
    if (!entry) {
      entry.reset(new Row{run, c, d.band, d.plane, std::vector<uint8_t>((sb.subblockCols + 7u) / 8u, 0)});
      ++m_rowCount;
    }
    entry->bits[static_cast<size_t>(c) >> 3] |= static_cast<uint8_t>(1u << (c & 7));
  } catch (const std::bad_alloc&) {
    return RZ3_ERR_CREATE;
  }
  return VX_OK;
}

VXStatus RZ3PartialMSPTable::find(const RZ3PlaneDesc& d, RZ3PlaneReader& reader, bool& found,
                                  RZ3PlaneDesc& runStart, RZ3RunPosition& run) {
  found = false;
  if (d.subband >= m_rows.size() || d.index < 0) return VX_OK;
  const RZ3SubbandInfo& sb = m_info.subbandTable[d.subband];
  // Guards the division and modulo below.
  if (sb.subblockCols == 0) return VX_OK;
  const int32_t r = d.index / sb.subblockCols;
  const int32_t c = d.index % sb.subblockCols;
  const Row* entry = row(d.subband, r);
  if (entry == nullptr || !bit(*entry, c)) return VX_OK;

  RZ3PlaneDesc start = d;
  // Index of the subblock whose run the row entry holds.
  start.index = r * sb.subblockCols + entry->col;
  start.band = entry->band;
  start.plane = entry->plane;
  RZ3RunPosition startRun = entry->run;
  RZ3SearchCache& cache = reader.searchCache();
  // The cache is used only in the same subband and row with its column between the row entry's
  // column and the target, so the seek starts no earlier than the stored run and no later than the
  // target.
  if (cache.valid && cache.desc.subband == d.subband && cache.row == r && cache.col <= c &&
      cache.col >= entry->col) {
    start = cache.desc;
    startRun = cache.run;
  }
  RZ3PlaneDesc foundDesc = start;
  RZ3RunPosition foundRun = startRun;
  // When the start already is the requested subblock, no seek is made and the cache is left
  // unchanged.
  bool hit = start.index == d.index;
  if (!hit) {
    VXStatus st = reader.seekForward(start, startRun, d.index, hit, foundDesc, foundRun);
    if (st != VX_OK) return st;
    if (hit) {
      cache.valid = true;
      cache.desc = foundDesc;
      cache.row = r;
      cache.col = c;
      cache.run = foundRun;
    }
  }
  // A run that starts after the requested band and plane counts as not found, and the result is
  // still VX_OK.
  if (!hit || !atOrBefore(foundDesc.band, foundDesc.plane, d)) return VX_OK;
  runStart = foundDesc;
  run = foundRun;
  found = true;
  return VX_OK;
}

bool RZ3PartialMSPTable::hasSubblock(int subband, int32_t index) const {
  if (subband < 0 || static_cast<size_t>(subband) >= m_rows.size() || index < 0) return false;
  const RZ3SubbandInfo& sb = m_info.subbandTable[subband];
  if (sb.subblockCols == 0) return false;
  const Row* entry = row(subband, index / sb.subblockCols);
  return entry != nullptr && bit(*entry, index % sb.subblockCols);
}

bool RZ3PartialMSPTable::hasAnyInRange(int subband, int32_t first, int32_t last) const {
  return countInRange(subband, first, last) > 0;
}

uint32_t RZ3PartialMSPTable::countInRange(int subband, int32_t first, int32_t last) const {
  if (subband < 0 || static_cast<size_t>(subband) >= m_rows.size() || first < 0 || last < first) return 0;
  const RZ3SubbandInfo& sb = m_info.subbandTable[subband];
  if (sb.subblockCols == 0) return 0;
  const Row* entry = row(subband, first / sb.subblockCols);
  if (entry == nullptr) return 0;
  const int32_t c0 = first % sb.subblockCols;
  // Counts only within the row of first, clipped at its last column; with 10 columns, first 17 and
  // last 25 give c0 7 and c1 min(15, 9) = 9.
  const int32_t c1 = std::min<int32_t>(c0 + (last - first), sb.subblockCols - 1);
  uint32_t n = 0;
  for (int32_t c = c0; c <= c1; ++c) n += bit(*entry, c) ? 1 : 0;
  return n;
}

size_t RZ3PartialMSPTable::memoryUsed() const {
  size_t bytes = 0;
  for (const auto& rows : m_rows) {
    // Capacity counts every pointer slot, including those of rows that have no entry.
    bytes += rows.capacity() * sizeof(std::unique_ptr<Row>);
    for (const auto& r : rows)
      if (r) bytes += sizeof(Row) + r->bits.capacity();
  }
  return bytes;
}

}  // namespace Vantrel

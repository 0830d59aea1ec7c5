/*
 * Keeps, per subband, pages of 1024 slots made on first use, each slot holding one plus an entry
 * number in a deque pool, so zero means nothing recorded. add keeps only the first run given for a
 * subblock. find answers only when that recorded band and plane pass atOrBefore against the query.
 * Range queries probe each index through lookup.
 */
#include "rz3/container/RZ3FullMSPTable.h"

#include <new>

#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3Status.h"

namespace Vantrel {

RZ3FullMSPTable::RZ3FullMSPTable(const RZ3ImageInfo& info) : RZ3MSPTable(info) {
  // A subband's capacity is its subblock count; its page vector is sized from it only when that
  // subband's first entry arrives.
  m_capacity.resize(info.subbandTable.size());
  m_pages.resize(info.subbandTable.size());
  for (size_t s = 0; s < info.subbandTable.size(); ++s)
    m_capacity[s] = info.subblockCount(static_cast<int>(s));
}

const RZ3FullMSPTable::Entry* RZ3FullMSPTable::lookup(int subband, int32_t index) const {
  if (subband < 0 || static_cast<size_t>(subband) >= m_pages.size() || index < 0 ||
      static_cast<uint64_t>(index) >= m_capacity[subband])
    return nullptr;
  const auto& pages = m_pages[subband];
  // Index 2500 lies on page 2, slot 452.
  const size_t p = static_cast<size_t>(index) / kPageSlots;
  if (p >= pages.size() || !pages[p]) return nullptr;
  const uint32_t e = pages[p][static_cast<size_t>(index) % kPageSlots];
  return e == 0 ? nullptr : &m_entries[e - 1];
}

VXStatus RZ3FullMSPTable::add(const RZ3PlaneDesc& d, const RZ3RunPosition& run) {
  if (d.subband >= m_pages.size() || d.index < 0 || static_cast<uint64_t>(d.index) >= m_capacity[d.subband])
    return RZ3_ERR_RANGE;
  try {
    auto& pages = m_pages[d.subband];
    if (pages.empty())
      pages.resize(static_cast<size_t>((m_capacity[d.subband] + kPageSlots - 1) / kPageSlots));
    const size_t p = static_cast<size_t>(d.index) / kPageSlots;
    if (!pages[p]) {
      // The trailing () zero-fills the page, marking every slot empty.
      pages[p].reset(new uint32_t[kPageSlots]());
      ++m_pageCount;
    }
    uint32_t& slot = pages[p][static_cast<size_t>(d.index) % kPageSlots];
    // A subblock already present keeps its first run, and later adds succeed without change.
    if (slot != 0) return VX_OK;
    // The cap keeps the entry count, stored as the slot value, within uint32_t.
    if (m_entries.size() >= 0xFFFFFFFEu) return RZ3_ERR_CREATE;
    m_entries.push_back({run.headerPosition, run.dataPosition, d.band, d.plane});
    slot = static_cast<uint32_t>(m_entries.size());
  } catch (const std::bad_alloc&) {
    return RZ3_ERR_CREATE;
  }
  return VX_OK;
}

VXStatus RZ3FullMSPTable::find(const RZ3PlaneDesc& d, RZ3PlaneReader&, bool& found, RZ3PlaneDesc& runStart,
                               RZ3RunPosition& run) {
  found = false;
  const Entry* e = lookup(d.subband, d.index);
  // A recorded run start that fails atOrBefore against the query gives found false with VX_OK.
  if (e == nullptr || !atOrBefore(e->band, e->plane, d)) return VX_OK;
  runStart = d;
  runStart.band = e->band;
  runStart.plane = e->plane;
  run = {e->headerPosition, e->dataPosition};
  found = true;
  return VX_OK;
}

bool RZ3FullMSPTable::hasSubblock(int subband, int32_t index) const {
  return lookup(subband, index) != nullptr;
}

bool RZ3FullMSPTable::hasAnyInRange(int subband, int32_t first, int32_t last) const {
  // A negative first ends the loop at once, and lookup rejects indices beyond the subband's
  // capacity.
  for (int32_t i = first; i <= last && i >= 0; ++i)
    if (lookup(subband, i) != nullptr) return true;
  return false;
}

uint32_t RZ3FullMSPTable::countInRange(int subband, int32_t first, int32_t last) const {
  uint32_t n = 0;
  for (int32_t i = first; i <= last && i >= 0; ++i)
    if (lookup(subband, i) != nullptr) ++n;
  return n;
}

size_t RZ3FullMSPTable::memoryUsed() const {
  // The total counts pooled entries, allocated pages, and each subband's page-pointer vector.
  size_t bytes = m_entries.size() * sizeof(Entry) + m_pageCount * kPageSlots * sizeof(uint32_t);
  for (const auto& p : m_pages) bytes += p.capacity() * sizeof(Page);
  return bytes;
}

}  // namespace Vantrel

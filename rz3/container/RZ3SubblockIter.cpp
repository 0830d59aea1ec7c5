/*
 * Creates and drives the subblock iterators. The subband-by-subband walk counts through each
 * subband's subblocks in turn, while the pipelined walk keeps a global position and asks
 * OrderingPipe for the subband, row and column there. Both keep a pointer to the image info given
 * to init, which must outlive them, and report exhaustion as the none descriptor.
 */
#include "rz3/container/RZ3SubblockIter.h"

#include <new>

#include "rz3/container/RZ3ImageInfo.h"

namespace Vantrel {

// Both an unknown kind and an allocation failure give null.
std::unique_ptr<RZ3SubblockIter> RZ3SubblockIter::create(int orderKind) {
  try {
    if (orderKind == kOrderSubbandBySubband) return std::make_unique<SBCPSubblockIter>();
    if (orderKind == kOrderPipelined) return std::make_unique<PipeSubblockIter>();
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

bool SBCPSubblockIter::init(const RZ3ImageInfo& info) {
  if (info.subbandTable.empty()) return false;
  m_info = &info;
  m_subbandCount = static_cast<int>(info.subbandTable.size());
  reset();
  return true;
}

void SBCPSubblockIter::reset() {
  m_desc.index = 0;
  m_desc.subband = 0;
  m_desc.band = 0;
  m_desc.plane = 0;
  // Subbands without subblocks (an extent of 0) hold no position.
  advance(0);
}

// Carries the index across subbands: with subblock counts 4, 0, 6 and index 3 in subband 0,
// advancing 2 lands on index 1 of subband 2.
void SBCPSubblockIter::advance(uint64_t count) {
  if (m_desc.isExhausted() || m_info == nullptr) {
    m_desc = RZ3PlaneDesc::none();
    return;
  }
  uint64_t index = static_cast<uint64_t>(m_desc.index) + count;
  int s = m_desc.subband;
  while (s < m_subbandCount) {
    uint64_t n = m_info->subblockCount(s);
    if (index < n) break;
    index -= n;
    ++s;
  }
  if (s >= m_subbandCount) {
    m_desc = RZ3PlaneDesc::none();
    return;
  }
  m_desc.subband = static_cast<uint8_t>(s);
  m_desc.index = static_cast<int32_t>(index);
}

bool PipeSubblockIter::init(const RZ3ImageInfo& info) {
  m_info = &info;
  m_pipe = OrderingPipe::create(info);
  if (!m_pipe) return false;
  reset();
  return true;
}

void PipeSubblockIter::reset() {
  m_position = 0;
  m_desc.band = 0;
  m_desc.subband = 0;
  m_desc.plane = 0;
  m_desc.index = 0;
  advance(0);
}

void PipeSubblockIter::advance(uint64_t count) {
  if (!m_pipe) {
    m_desc = RZ3PlaneDesc::none();
    return;
  }
  // The sum saturates, so a huge count cannot wrap back into the image.
  m_position = (count > UINT64_MAX - m_position) ? UINT64_MAX : m_position + count;
  int s = 0;
  uint32_t row = 0, col = 0;
  if (m_position < m_pipe->totalSubblocks() && m_pipe->subblockAt(m_position, s, row, col)) {
    m_desc.subband = static_cast<uint8_t>(s);
    // Row-major index: row 2, column 1 with 3 subblock columns gives 7.
    m_desc.index = static_cast<int32_t>(row * m_info->subbandTable[s].subblockCols + col);
    if (m_desc.band == RZ3PlaneDesc::kNoBand) m_desc.band = 0;
    if (m_desc.plane == RZ3PlaneDesc::kNoPlane) m_desc.plane = 0;
  } else {
    m_desc = RZ3PlaneDesc::none();
  }
}

}  // namespace Vantrel

#pragma once

#include <cstdint>

#include "foundation/base/VXStatus.h"
#include "rz3/container/RZ3PlaneDesc.h"
#include "rz3/container/RZ3SubblockPlane.h"

namespace Vantrel {

class RZ3OptAlg;
class RZ3OptCandidate;

// A run of planes of one candidate taken as one rate-distortion step.
struct RZ3OptSegment {
  RZ3OptCandidate* owner = nullptr;
  double slope = 0.0;   // distortion per byte
  uint16_t bucket = 0;  // upper 16 bits of the slope as a float
  uint32_t size = 0;    // bytes
  int16_t endPlane = -1;
};

// One band of one subblock: its 32 plane records and how many of them, as a
// prefix, the algorithm keeps.
class RZ3OptCandidate {
 public:
  static constexpr int kPlanes = 32;

  // records: the band's 32 records, taken over (owned data moved, other data
  // copied). Throws std::bad_alloc when a copy cannot be made.
  RZ3OptCandidate(const RZ3PlaneDesc& desc, RZ3SubblockPlane* records, RZ3OptAlg& alg);
  ~RZ3OptCandidate();
  RZ3OptCandidate(const RZ3OptCandidate&) = delete;
  RZ3OptCandidate& operator=(const RZ3OptCandidate&) = delete;

  // Next plane after p that takes part (request mode: known and not yet
  // received; write mode: known); 32 when none. gap = 1 when a plane was
  // passed over.
  int nextPlane(int after, int& gap) const;
  // Null when no segment fits in limit bytes. The caller owns the segment.
  RZ3OptSegment* nextSegment(int from, int64_t limit);
  RZ3OptSegment* advance(int64_t limit);
  RZ3OptSegment* retry(int64_t limit) { return nextSegment(m_cut, limit); }
  VXStatus emitAll();
  VXStatus emitUpToCut();

  uint64_t ordinal = 0;
  const RZ3PlaneDesc& desc() const { return *m_desc; }
  void setDescStorage(RZ3PlaneDesc* storage) {
    *storage = *m_desc;
    m_desc = storage;
  }
  int16_t cut() const { return m_cut; }
  void setCut(int16_t cut) { m_cut = cut; }
  int16_t nextCut() const { return m_nextCut; }
  uint8_t firstRecordPlane() const { return m_firstRecordPlane; }
  const RZ3SubblockPlane& plane(int p) const { return m_planes[p]; }

 private:
  uint32_t planeCost(int p, int gap) const;

  RZ3PlaneDesc m_ownDesc;
  RZ3PlaneDesc* m_desc;
  RZ3SubblockPlane m_planes[kPlanes];
  RZ3OptAlg& m_alg;
  int16_t m_cut = -1;
  int16_t m_nextCut = -1;
  uint8_t m_firstRecordPlane = kPlanes;
  uint8_t m_recordOverhead = 0;
};

uint16_t rz3SlopeBucket(double slope);

}  // namespace Vantrel

/*
 * Holds one band of one subblock, its 32 plane records, and splits the planes that take part into
 * segments for the optimizer. A segment starts at the next taking plane and grows over later
 * planes while their combined distortion per byte does not fall below its slope or stays in its
 * bucket. advance commits the previous segment's end as the cut and returns the next segment, and
 * emitUpToCut writes planes up to that cut.
 */
#include "rz3/writer/RZ3OptCandidate.h"

#include <cstring>
#include <new>

#include "rz3/container/RZ3Status.h"
#include "rz3/writer/RZ3OptAlg.h"
#include "rz3/writer/RZ3OptFlags.h"

namespace Vantrel {

// Keeps the upper 16 bits of the float, so 1.0 gives 0x3F80; for positive slopes a larger slope
// never gives a smaller bucket.
uint16_t rz3SlopeBucket(double slope) {
  const float f = static_cast<float>(slope);
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof(bits));
  return static_cast<uint16_t>(bits >> 16);
}

RZ3OptCandidate::RZ3OptCandidate(const RZ3PlaneDesc& desc, RZ3SubblockPlane* records, RZ3OptAlg& alg)
    : m_ownDesc(desc), m_desc(&m_ownDesc), m_alg(alg) {
  m_recordOverhead = alg.recordOverhead();
  for (int p = 0; p < kPlanes; ++p) {
    m_planes[p].moveFrom(records[p]);
    // Stays 32 when no record is known.
    if (m_firstRecordPlane == kPlanes && (m_planes[p].flags & kRZ3PlaneKnown))
      m_firstRecordPlane = static_cast<uint8_t>(p);
  }
}

RZ3OptCandidate::~RZ3OptCandidate() {
  for (auto& p : m_planes) p.release();
}

int RZ3OptCandidate::nextPlane(int after, int& gap) const {
  gap = 0;
  const bool request = m_alg.requestMode();
  for (int p = after + 1; p < kPlanes; ++p) {
    const uint8_t f = m_planes[p].flags;
    const bool takes =
        request ? ((f & kRZ3PlaneKnown) && !(f & kRZ3PlanePresent)) : (f & kRZ3PlaneKnown) != 0;
    if (takes) return p;
    gap = 1;
  }
  return kPlanes;
}

uint32_t RZ3OptCandidate::planeCost(int p, int gap) const {
  // Request mode counts only data bytes; write mode adds the length header, the per-record
  // overhead and one byte when a plane was passed over.
  const uint32_t len = m_planes[p].length > 0 ? static_cast<uint32_t>(m_planes[p].length) : 0u;
  if (m_alg.requestMode()) return len;
  return len + rz3HeaderVarintBytes(len) + m_recordOverhead + static_cast<uint32_t>(gap);
}

RZ3OptSegment* RZ3OptCandidate::nextSegment(int from, int64_t limit) {
  int gap = 0;
  int k = nextPlane(from, gap);
  if (k >= kPlanes) return nullptr;
  RZ3PlaneDesc d = *m_desc;
  d.plane = static_cast<uint8_t>(k);
  double D = m_alg.weightedDistortion(m_planes[k].value16, d);
  int64_t S = planeCost(k, gap);
  // A first plane that alone exceeds limit yields no segment.
  if (S > limit) return nullptr;
  double slope = D / static_cast<double>(S);
  uint16_t bucket = rz3SlopeBucket(slope);
  m_nextCut = static_cast<int16_t>(k);
  double pd = 0.0;
  int64_t ps = 0;
  for (int prev = k;;) {
    const int k2 = nextPlane(prev, gap);
    if (k2 >= kPlanes) break;
    d.plane = static_cast<uint8_t>(k2);
    pd += m_alg.weightedDistortion(m_planes[k2].value16, d);
    ps += planeCost(k2, gap);
    if (S + ps > limit) break;
    const double s2 = pd / static_cast<double>(ps);
    // Pending planes merge when their own slope is at least the current one or shares its bucket,
    // so a steeper tail is never left as a separate segment.
    if (s2 >= slope || rz3SlopeBucket(s2) == bucket) {
      m_nextCut = static_cast<int16_t>(k2);
      D += pd;
      S += ps;
      slope = D / static_cast<double>(S);
      bucket = rz3SlopeBucket(slope);
      pd = 0.0;
      ps = 0;
    }
    prev = k2;
  }
  // A negative slope takes in the pending planes and becomes one segment through plane 31 with
  // slope 0 in bucket 0, if it still fits.
  if (slope < 0.0) {
    S += ps;
    if (S > limit) return nullptr;
    slope = 0.0;
    bucket = 0;
    m_nextCut = 31;
  }
  RZ3OptSegment* g = new (std::nothrow) RZ3OptSegment();
  if (g == nullptr) return nullptr;
  g->owner = this;
  g->slope = slope;
  g->bucket = bucket;
  g->size = static_cast<uint32_t>(S);
  g->endPlane = m_nextCut;
  return g;
}

RZ3OptSegment* RZ3OptCandidate::advance(int64_t limit) {
  // The previous segment's end becomes the committed cut; retry recomputes from that same cut with
  // another limit.
  m_cut = m_nextCut;
  return nextSegment(m_cut, limit);
}

VXStatus RZ3OptCandidate::emitAll() {
  RZ3PlaneDesc d = *m_desc;
  for (int p = 0; p < kPlanes; ++p) {
    d.plane = static_cast<uint8_t>(p);
    const VXStatus st =
        (m_planes[p].flags & kRZ3PlaneKnownOrPresent) ? m_alg.writePlane(d, m_planes[p]) : m_alg.skipPlane();
    if (st != VX_OK) return st;
  }
  return VX_OK;
}

VXStatus RZ3OptCandidate::emitUpToCut() {
  RZ3PlaneDesc d = *m_desc;
  for (int p = 0; p < kPlanes; ++p) {
    d.plane = static_cast<uint8_t>(p);
    // Planes past the cut, and those with neither flag, are written as skips, so all 32 positions
    // are accounted for.
    const bool keep = p <= m_cut && (m_planes[p].flags & kRZ3PlaneKnownOrPresent);
    const VXStatus st = keep ? m_alg.writePlane(d, m_planes[p]) : m_alg.skipPlane();
    if (st != VX_OK) return st;
  }
  return VX_OK;
}

}  // namespace Vantrel

/*
 * Picks which plane prefixes of each band-subblock candidate to keep under a byte budget, using
 * two walks over the same subblock order. In the first pass, each candidate is split into
 * rate-distortion segments, and their byte sizes are added to per-slope-bucket counts. When that
 * pass ends, buckets are summed from steepest to shallowest until the budget would be exceeded,
 * which fixes a threshold bucket. In the second pass, steeper segments are kept, threshold-bucket
 * segments are kept while bytes remain, and the first rejected segment ends the candidate.
 * RZ3OptAlgTwoPass also charges skip records between kept planes, while RZ3OptAlgTwoPassPerBand
 * keeps one budget per band group and charges none.
 */
#include "rz3/writer/RZ3OptAlgTwoPass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>

#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/writer/RZ3OptCandidate.h"
#include "rz3/writer/RZ3OptVisitor.h"

namespace Vantrel {

namespace {
// At most this many buckets are looked at for the threshold.
constexpr uint32_t kThresholdSearch = 65530;
}  // namespace

// The bucket becomes the upper half of the float bits with a zero lower half, so bucket 0x3F80
// yields 1.0f; for a positive bucket this is the lowest slope that maps to it.
float RZ3OptAlgTwoPassBase::bucketValue(uint16_t bucket) {
  const uint32_t bits = uint32_t{bucket} << 16;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// A gap of zero or fewer planes needs no skip record; otherwise the cost is whatever
// rz3HeaderVarintBytes gives for g.
int64_t RZ3OptAlgTwoPassBase::skipCost(int64_t g) {
  return g <= 0 ? 0 : static_cast<int64_t>(rz3HeaderVarintBytes(static_cast<uint64_t>(g)));
}

// Two passes make the visitor walk every subblock twice; m_order lists buckets by rank and m_rank
// is its inverse, both fixed for the object's life.
RZ3OptAlgTwoPassBase::RZ3OptAlgTwoPassBase() : m_order(kBuckets), m_rank(kBuckets) {
  m_passCount = 2;
  std::iota(m_order.begin(), m_order.end(), uint16_t{0});
  // Decreasing value; buckets that compare equal (the two zeros) keep their
  // order, and NaN patterns, which compare with nothing, rank last.
  std::stable_sort(m_order.begin(), m_order.end(), [](uint16_t a, uint16_t b) {
    const float fa = bucketValue(a);
    const float fb = bucketValue(b);
    const bool na = std::isnan(fa);
    const bool nb = std::isnan(fb);
    if (na != nb) return nb;
    if (na) return false;
    return fa > fb;
  });
  for (uint32_t r = 0; r < kBuckets; ++r) m_rank[m_order[r]] = static_cast<uint16_t>(r);
}

RZ3OptVisitor* RZ3OptAlgTwoPassBase::createVisitor(uint8_t orderKind, RZ3PlaneStoreClient* client,
                                                   RZ3ProgressCounter* counter) {
  return new (std::nothrow) RZ3OptVisitor(orderKind, this, client, counter);
}

// Every call counts as one unit, even with a null candidate, so ordinals follow the walk position;
// the candidate is owned here and destroyed on return.
VXStatus RZ3OptAlgTwoPassBase::processCandidate(RZ3OptCandidate* candidate) {
  std::unique_ptr<RZ3OptCandidate> c(candidate);
  if (c) c->ordinal = m_unitCounter;
  ++m_unitCounter;
  if (!m_secondPass) {
    VXStatus st = c ? collectCandidate(*c) : VX_OK;
    if (st != VX_OK) return st;
    // After the last first-pass unit the counter restarts, so second-pass ordinals match the first
    // pass, and the threshold is fixed before anything is emitted.
    if (m_unitCounter >= m_unitCount) {
      m_secondPass = true;
      m_unitCounter = 0;
      return endFirstPass();
    }
    return VX_OK;
  }
  return emitCandidate(c.get());
}

// ---------------------------------------------------------------------------

void RZ3OptAlgTwoPass::initialize(const RZ3ImageInfo& info, const RZ3ImageInfo& targetInfo,
                                  RZ3PlaneWriter* writer, int64_t budget) {
  RZ3OptAlg::initialize(info, targetInfo, writer, budget);
  m_counts.assign(kBuckets, 0);
  m_stack.clear();
  // The sentinel at position -1 in the steepest bucket makes the skip before the first kept plane
  // measured from the image start.
  m_stack.push_back(Entry{bucketAt(0), -1});
}

VXStatus RZ3OptAlgTwoPass::collectCandidate(RZ3OptCandidate& c) {
  const int64_t L = limit();
  std::unique_ptr<RZ3OptSegment> g(c.advance(L));
  if (!g) return VX_OK;
  const int64_t ordinal = static_cast<int64_t>(c.ordinal);
  const int64_t start = 32 * ordinal + c.firstRecordPlane();
  int64_t cost = skipCost(start - m_stack.back().position - 1);
  // Popping every top entry shallower than g means that, when g's bucket is within the threshold
  // but a popped one is not, the skip runs from the entry below, and the extra cost is taken from
  // the popped bucket's count.
  while (m_stack.size() > 1 && rankOf(m_stack.back().bucket) > rankOf(g->bucket)) {
    const Entry dropped = m_stack.back();
    m_stack.pop_back();
    const int64_t c2 = skipCost(start - m_stack.back().position - 1);
    // Example: a skip from the popped entry costing 1 and from the one below costing 2 gives the
    // popped bucket -1 and g's bucket 2, so a threshold including both sums to 1 and one including
    // only g sums to 2.
    if (c2 != cost) m_counts[dropped.bucket] -= c2 - cost;
    cost = c2;
  }
  // The minus one matches emitCandidate, where a segment in the same candidate as the last kept
  // one has gap 1 and so adds only its size.
  m_counts[g->bucket] += cost - 1;
  bool overwrite = m_stack.back().bucket == g->bucket;
  int64_t taken = 0;
  try {
    while (g) {
      m_counts[g->bucket] += g->size;
      const Entry e{g->bucket, 32 * ordinal + g->endPlane};
      if (overwrite) {
        m_stack.back() = e;
        overwrite = false;
      } else {
        m_stack.push_back(e);
      }
      taken += g->size;
      // Each further segment is limited to the budget left after the bytes already taken from this
      // candidate.
      g.reset(c.advance(L == kUnlimitedBudget ? L : L - taken));
    }
  } catch (const std::bad_alloc&) {
    return RZ3_ERR_CREATE;
  }
  return VX_OK;
}

VXStatus RZ3OptAlgTwoPass::endFirstPass() {
  const int64_t E = 32 * static_cast<int64_t>(m_unitCount);
  int64_t cost = skipCost(E - m_stack.back().position - 1);
  // The stack is unwound with the same differencing, so the trailing skip to E is charged to the
  // steepest bucket and reduced in each bucket whose kept position would shorten it.
  for (size_t i = m_stack.size() - 1; i-- > 0;) {
    const int64_t c2 = skipCost(E - m_stack[i].position - 1);
    if (c2 != cost) m_counts[m_stack[i + 1].bucket] -= c2 - cost;
    cost = c2;
  }
  m_counts[m_stack.front().bucket] += cost;
  m_stack.clear();
  m_stack.shrink_to_fit();

  m_thresholdBucket = bucketAt(kBuckets - 1);
  // Example: budget 100 and rank-ordered counts 40, 50, 30 give running totals 40 and 90, then 120
  // > 100, so the third bucket is the threshold with m_base 90, leaving 10 bytes for it in the
  // second pass.
  int64_t running = 0;
  bool found = false;
  for (uint32_t r = 0; r < kThresholdSearch; ++r) {
    const uint16_t b = bucketAt(r);
    if (running + m_counts[b] > m_budget) {
      m_thresholdBucket = b;
      found = true;
      break;
    }
    running += m_counts[b];
  }
  m_base = running;
  if (!found) m_thresholdBucket = bucketAt(kBuckets - 1);
  m_thresholdValue = bucketValue(m_thresholdBucket);
  m_taken = 0;
  m_runOpen = false;
  m_lastOrdinal = -1;
  // Plane 31 of ordinal -1 is position -1, the same start as the first-pass sentinel.
  m_lastEnd = 31;
  return VX_OK;
}

VXStatus RZ3OptAlgTwoPass::emitCandidate(RZ3OptCandidate* c) {
  // A unit without a candidate contributes 32 skipped planes.
  if (c == nullptr) return skipPlanes(32);
  const int64_t ordinal = static_cast<int64_t>(c->ordinal);
  const int64_t first = c->firstRecordPlane();
  auto gapFrom = [&](int64_t fromOrdinal, int fromEnd) -> int64_t {
    if (fromOrdinal == ordinal) return 1;
    return skipCost(32 * (ordinal - fromOrdinal) - (fromEnd + 1) + first);
  };
  const int64_t L = limit();
  int64_t sizes = 0;
  for (;;) {
    std::unique_ptr<RZ3OptSegment> g(c->advance(L == kUnlimitedBudget ? L : L - sizes));
    if (!g) break;
    // A run of threshold-bucket segments is measured from the last kept steeper segment when it
    // opens, then from its own latest segment.
    if (g->bucket == m_thresholdBucket) {
      if (!m_runOpen) {
        m_runOrdinal = m_lastOrdinal;
        m_runEnd = m_lastEnd;
      }
      const int64_t skip = gapFrom(m_runOrdinal, m_runEnd);
      // The first threshold segment that does not fit ends the candidate, even if later ones would
      // fit.
      if (m_base + m_taken + g->size + skip - 1 > m_budget) break;
      m_taken += g->size + skip - 1;
      m_runOpen = true;
      m_runOrdinal = ordinal;
      m_runEnd = g->endPlane;
    } else {
      // Other buckets pass only when their slope is not below the threshold bucket's value; the
      // first shallower segment ends the candidate.
      if (m_thresholdValue > g->slope) break;
      if (m_runOpen) {
        const int64_t a = gapFrom(m_runOrdinal, m_runEnd);
        const int64_t b = gapFrom(m_lastOrdinal, m_lastEnd);
        // This steep segment's skip was counted in m_base from the last steep kept segment, but
        // the run moved the last kept plane closer, so the difference is given back.
        if (a != b) m_taken -= b - a;
        m_runOpen = false;
      }
      m_lastOrdinal = ordinal;
      m_lastEnd = g->endPlane;
    }
    sizes += g->size;
  }
  // m_cut is the end of the last accepted segment, because advance commits a segment's end only
  // when asked for the next one.
  return c->emitUpToCut();
}

// ---------------------------------------------------------------------------

VXStatus RZ3OptAlgTwoPassPerBand::initialize(const RZ3ImageInfo& info, const RZ3ImageInfo& targetInfo,
                                             RZ3PlaneWriter* writer, const std::vector<uint16_t>& bandGroups,
                                             const std::vector<uint64_t>& groupTargets) {
  try {
    m_bandGroups = bandGroups;
    m_groups.assign(groupTargets.size(), Group{});
    int64_t total = 0;
    bool unlimited = false;
    for (size_t g = 0; g < groupTargets.size(); ++g) {
      // Zero and oversized targets make a group unlimited; then the overall budget passed on is 0,
      // e.g. {1000, 2000} gives 3000 but {1000, 0} gives 0.
      const int64_t t = groupTargets[g] > uint64_t(kUnlimitedBudget) ? 0 : int64_t(groupTargets[g]);
      m_groups[g].budget = t <= 0 ? kUnlimitedBudget : t;
      m_groups[g].counts.assign(kBuckets, 0);
      if (t <= 0) unlimited = true;
      total = unlimited ? 0 : total + t;
    }
    RZ3OptAlg::initialize(info, targetInfo, writer, unlimited ? 0 : total);
  } catch (const std::bad_alloc&) {
    return RZ3_ERR_CREATE;
  }
  // Checked after the base initialize: each image band needs a group index below the group count.
  if (m_bandGroups.size() < info.bandCount) return RZ3_ERR_RANGE;
  for (uint16_t b = 0; b < info.bandCount; ++b)
    if (m_bandGroups[b] >= m_groups.size()) return RZ3_ERR_RANGE;
  return VX_OK;
}

int64_t RZ3OptAlgTwoPassPerBand::overheadReserve() const {
  const int64_t B = m_budget;
  const RZ3ImageInfo& info = *m_info;
  int64_t v = int64_t{info.bandCount} * info.width * info.height * int64_t(info.bitsForRange()) / 100;
  int64_t u = static_cast<int64_t>(m_unitCount / 8);
  if (v < 1004) {
    v = 1004;
    u = 15;
  }
  // The reserve is piecewise linear in B through these knots; with v = 1004 and u = 15, xs = {0,
  // 1000, 1001, 1004, 7028} and ys = {5, 15, 15, 15, 50}, so B = 500 gives 5 + 500·10/1000 = 10.
  const int64_t xs[5] = {0, 1000, static_cast<int64_t>(std::sqrt(1000.0 * double(v))), v, 7 * v};
  const int64_t ys[5] = {5, 15, static_cast<int64_t>(std::sqrt(15.0 * double(u))), u, 50};
  if (B >= 7 * v) return 50;
  for (int i = 0; i < 4; ++i) {
    if (B < xs[i + 1]) {
      const int64_t dx = xs[i + 1] - xs[i];
      return dx == 0 ? ys[i] : ys[i] + (B - xs[i]) * (ys[i + 1] - ys[i]) / dx;
    }
  }
  return 50;
}

VXStatus RZ3OptAlgTwoPassPerBand::collectCandidate(RZ3OptCandidate& c) {
  Group& grp = m_groups[m_bandGroups[c.desc().band]];
  const int64_t L = grp.budget == kUnlimitedBudget ? grp.budget : grp.budget + 1;
  int64_t taken = 0;
  for (std::unique_ptr<RZ3OptSegment> g(c.advance(L)); g;
       g.reset(c.advance(L == kUnlimitedBudget ? L : L - taken))) {
    // No skip costs: bytes go straight to the group's bucket count.
    grp.counts[g->bucket] += g->size;
    taken += g->size;
  }
  return VX_OK;
}

VXStatus RZ3OptAlgTwoPassPerBand::endFirstPass() {
  const int64_t R = overheadReserve();
  for (Group& g : m_groups) {
    // Each group's search uses its budget minus one shared reserve; counts are freed afterwards
    // because the second pass needs only threshold, base and taken.
    const int64_t limit = g.budget == kUnlimitedBudget ? g.budget : g.budget - R;
    g.thresholdBucket = bucketAt(kBuckets - 1);
    int64_t running = 0;
    for (uint32_t r = 0; r < kThresholdSearch; ++r) {
      const uint16_t b = bucketAt(r);
      if (running + g.counts[b] > limit) {
        g.thresholdBucket = b;
        break;
      }
      running += g.counts[b];
    }
    g.base = running;
    g.thresholdValue = bucketValue(g.thresholdBucket);
    g.taken = 0;
    g.counts.clear();
    g.counts.shrink_to_fit();
  }
  return VX_OK;
}

VXStatus RZ3OptAlgTwoPassPerBand::emitCandidate(RZ3OptCandidate* c) {
  if (c == nullptr) return skipPlanes(32);
  Group& grp = m_groups[m_bandGroups[c->desc().band]];
  const int64_t R = overheadReserve();
  const int64_t limit = grp.budget == kUnlimitedBudget ? grp.budget : grp.budget - R;
  const int64_t L = grp.budget == kUnlimitedBudget ? grp.budget : grp.budget + 1;
  int64_t sizes = 0;
  for (;;) {
    std::unique_ptr<RZ3OptSegment> g(c->advance(L == kUnlimitedBudget ? L : L - sizes));
    if (!g) break;
    if (g->bucket == grp.thresholdBucket) {
      // Threshold-bucket bytes are measured against the same reduced limit the search used.
      if (grp.base + grp.taken + g->size > limit) break;
      grp.taken += g->size;
    } else if (grp.thresholdValue > g->slope) {
      break;
    }
    sizes += g->size;
  }
  return c->emitUpToCut();
}

}  // namespace Vantrel

#include "rz3/writer/RZ3OptAlgOnePass.h"

#include <new>
#include <utility>

#include "foundation/base/VXUtilException.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/writer/RZ3OptCandidate.h"
#include "rz3/writer/RZ3OptVisitor.h"

namespace Vantrel {

namespace {

// Max-heap of segments by slope: 1-based array of (key = -slope, segment);
// equal keys keep their order so that the walk is reproducible.
class SegmentHeap {
 public:
  explicit SegmentHeap(size_t reserve) {
    try {
      m_items.reserve(reserve + 1);
      m_items.emplace_back(0.0, nullptr);
    } catch (const std::bad_alloc&) {
      throw VXUtilException(VX_ERR_NO_MEMORY);
    }
  }
  ~SegmentHeap() {
    for (size_t i = 1; i < m_items.size(); ++i) delete m_items[i].second;
  }
  bool empty() const { return m_items.size() <= 1; }
  void push(RZ3OptSegment* g) {
    try {
      if (m_items.size() == m_items.capacity()) m_items.reserve(m_items.capacity() + 5000);
      m_items.emplace_back(-g->slope, g);
    } catch (const std::bad_alloc&) {
      delete g;
      throw VXUtilException(VX_ERR_NO_MEMORY);
    }
    size_t i = m_items.size() - 1;
    while (i > 1 && m_items[i].first < m_items[i / 2].first) {
      std::swap(m_items[i], m_items[i / 2]);
      i /= 2;
    }
  }
  RZ3OptSegment* pop() {
    RZ3OptSegment* top = m_items[1].second;
    m_items[1] = m_items.back();
    m_items.pop_back();
    const size_t n = m_items.size() - 1;
    size_t i = 1;
    for (;;) {
      const size_t l = 2 * i;
      if (l > n) break;
      size_t c = l;
      if (l + 1 <= n && m_items[l].first > m_items[l + 1].first) c = l + 1;
      if (!(m_items[i].first > m_items[c].first)) break;
      std::swap(m_items[i], m_items[c]);
      i = c;
    }
    return top;
  }

 private:
  std::vector<std::pair<double, RZ3OptSegment*>> m_items;
};

}  // namespace

RZ3OptAlgOnePass::~RZ3OptAlgOnePass() { freeAll(); }

void RZ3OptAlgOnePass::initialize(const RZ3ImageInfo& info, const RZ3ImageInfo& targetInfo,
                                  RZ3PlaneWriter* writer, RZ3PlaneStoreClient* client, int64_t budget) {
  RZ3OptAlg::initialize(info, targetInfo, writer, budget);
  m_client = client;
}

RZ3OptVisitor* RZ3OptAlgOnePass::createVisitor(uint8_t orderKind, RZ3PlaneStoreClient* client,
                                               RZ3ProgressCounter* counter) {
  return new (std::nothrow) RZ3OptVisitor(orderKind, this, client, counter);
}

void RZ3OptAlgOnePass::freeAll() {
  for (RZ3OptCandidate* c : m_slots) delete c;
  m_slots.clear();
  m_slots.shrink_to_fit();
  m_descs.clear();
  m_descs.shrink_to_fit();
  m_allocated = false;
}

VXStatus RZ3OptAlgOnePass::processCandidate(RZ3OptCandidate* candidate) {
  if (!m_allocated) {
    try {
      m_slots.assign(m_unitCount, nullptr);
      m_descs.assign(m_unitCount, RZ3PlaneDesc::none());
    } catch (const std::bad_alloc&) {
      delete candidate;
      freeAll();
      return RZ3_ERR_CREATE;
    }
    m_allocated = true;
  }
  if (m_unitCounter >= m_unitCount) {
    delete candidate;
    return RZ3_ERR_RANGE;
  }
  if (candidate != nullptr) {
    candidate->ordinal = m_unitCounter;
    candidate->setDescStorage(&m_descs[m_unitCounter]);
    m_slots[m_unitCounter] = candidate;
  }
  if (++m_unitCounter < m_unitCount) return VX_OK;
  VXStatus st = VX_OK;
  try {
    optimize();
  } catch (...) {
    freeAll();
    throw;
  }
  st = emit();
  freeAll();
  return st;
}

VXStatus RZ3OptAlgOnePass::emit() {
  for (RZ3OptCandidate* c : m_slots) {
    const VXStatus st = c != nullptr ? c->emitUpToCut() : skipPlanes(32);
    if (st != VX_OK) return st;
  }
  return VX_OK;
}

void RZ3OptAlgOnePass::optimize() {
  const int64_t n = static_cast<int64_t>(m_slots.size());
  const int64_t B = m_budget;
  SegmentHeap heap(static_cast<size_t>(n));
  for (RZ3OptCandidate* c : m_slots) {
    if (c == nullptr) continue;
    RZ3OptSegment* g = c->advance(B == kUnlimitedBudget ? B : B + 1);
    if (g != nullptr) heap.push(g);
  }
  // q over -1 .. n, stored shifted by one. For a kept candidate i, q[i] is
  // the next kept one (n when none); for any other i, q[i] < i leads toward
  // the nearest kept candidate before it.
  std::vector<int64_t> qs;
  try {
    qs.assign(static_cast<size_t>(n + 2), 0);
  } catch (const std::bad_alloc&) {
    throw VXUtilException(VX_ERR_NO_MEMORY);
  }
  auto q = [&](int64_t i) -> int64_t& { return qs[static_cast<size_t>(i + 1)]; };
  q(-1) = n;
  for (int64_t i = 1; i < n; ++i) q(i) = i & (i - 1);
  if (n > 0) q(0) = -1;
  q(n) = n + 1;
  std::vector<bool> kept(static_cast<size_t>(n), false);

  auto first = [&](int64_t x) -> int64_t {
    if (x >= n) return 0;
    const RZ3OptCandidate* c = m_slots[static_cast<size_t>(x)];
    return c != nullptr ? c->firstRecordPlane() : 32;
  };
  auto cutOf = [&](int64_t p) -> int64_t {
    if (p < 0) return 31;
    return m_slots[static_cast<size_t>(p)]->cut();
  };
  auto vb = [](int64_t g) -> int64_t { return g != 0 ? rz3HeaderVarintBytes(static_cast<uint64_t>(g)) : 0; };

  // The single skip record of an empty planeset is paid for up front. The
  // remaining budget is compared signed: a budget smaller than that record
  // keeps nothing.
  int64_t R = B == kUnlimitedBudget ? B : B - vb(32 * n);

  while (!heap.empty()) {
    std::unique_ptr<RZ3OptSegment> G(heap.pop());
    RZ3OptCandidate* C = G->owner;
    const int64_t c = static_cast<int64_t>(C->ordinal);
    int64_t i = c;
    while (q(i) < i) i = q(i);
    const int64_t p = i;
    const int64_t x = q(p);
    const bool isKept = p == c;
    int64_t cost = G->size;
    const int64_t gapAfter = 32 * (x - c) - G->endPlane + first(x) - 1;
    cost += vb(gapAfter);
    if (!isKept) {
      // The segment's first plane was charged one byte for the planes passed
      // over before it; the skip record before the candidate replaces that
      // byte. A candidate that starts at plane 0 was charged nothing.
      if (!m_requestMode && C->firstRecordPlane() > 0) cost -= 1;
      const int64_t gapBefore = 32 * (c - p) + C->firstRecordPlane() - cutOf(p) - 1;
      cost += vb(gapBefore);
    }
    const int64_t gapOld = 32 * (x - p) - cutOf(p) + first(x) - 1;
    cost -= vb(gapOld);
    if (R != kUnlimitedBudget && cost > R) {
      RZ3OptSegment* r = G->size > 0 ? C->retry(static_cast<int64_t>(G->size) - 1) : nullptr;
      if (r != nullptr) heap.push(r);
      continue;
    }
    if (R != kUnlimitedBudget) R -= cost;
    C->setCut(G->endPlane);
    if (!isKept) {
      kept[static_cast<size_t>(c)] = true;
      q(p) = c;
      q(c) = x;
      for (int64_t j = c + 1; j < x; j = (j | (j - 1)) + 1) q(j) = c;
    }
    RZ3OptSegment* next = C->advance(R);
    if (next != nullptr) heap.push(next);
  }
}

}  // namespace Vantrel

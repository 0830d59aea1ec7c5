/*
 * Maps a rectangle at one level down through the decomposition levels to one rectangle per
 * subband, then answers for a subblock whether, and how much, it falls inside its subband's
 * rectangle. setRect must run first: until then the table is empty and no subblock overlaps.
 */
#include "rz3/container/RZ3SubblockLocator.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3Status.h"

namespace Vantrel {

namespace {
// Rounds toward negative infinity: -3 gives -2, and 3 gives 1.
int64_t floorDiv2(int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// Synthesis filter support: a high-pass sample reaches one more sample on
// either side than a low-pass one.
void highRange(int64_t a, int64_t b, int64_t n, int32_t& lo, int32_t& hi) {
  // For samples 5 to 9 of 20, this gives high-pass 1 to 5, while lowRange gives 2 to 5.
  lo = static_cast<int32_t>(floorDiv2(std::max<int64_t>(0, a - ((a & 1) ? 2 : 1))));
  hi = static_cast<int32_t>(floorDiv2(std::min<int64_t>(b + ((b & 1) ? 2 : 1), n - 2)));
}
void lowRange(int64_t a, int64_t b, int64_t n, int32_t& lo, int32_t& hi) {
  lo = static_cast<int32_t>(floorDiv2(a));
  hi = static_cast<int32_t>(floorDiv2(std::min<int64_t>(b + ((b & 1) ? 2 : 1), n - 1)));
}
}  // namespace

RZ3SubblockLocator::RZ3SubblockLocator(const RZ3ImageInfo& info)
    : m_info(info),
      m_rect{0, 0, info.width - 1, info.height - 1},
      m_firstLevel(0),
      m_lastLevel(info.levelCount) {}

bool RZ3SubblockLocator::inLevelRange(int s) const {
  const int L = m_info.levelCount;
  // k is 0 for subband 0, 1 for subbands 1 to 4 and 2 for 5 to 8. With 3 levels, subbands 0 and 1
  // map to 3, subbands 2 to 4 to 2, subband 5 to 2, and subband 9 stays 0 because its k equals the
  // level count.
  int k = (s + 3) >> 2;
  int e = L - k;
  if (s % 4 == 1 && k != L) e += 1;
  if (m_lastLevel == L) return e >= m_firstLevel;
  return m_firstLevel <= e && e < m_lastLevel;
}

VXStatus RZ3SubblockRectLocator::setRect(const RZ3IntRect& rect, int a, int b) {
  if (rect.x0 < 0 || rect.y0 < 0) return RZ3_ERR_RANGE;
  RZ3IntRect valid;
  VXStatus st = m_info.mapImageRect(a, true, true, valid);
  if (st != VX_OK) return st;
  // The rectangle is relative to the valid area of level a: with that area starting at x 10, x 0
  // to 5 becomes 10 to 15.
  RZ3IntRect r{rect.x0 + valid.x0, rect.y0 + valid.y0, rect.x1 + valid.x0, rect.y1 + valid.y0};
  if (r.x1 > valid.x1 || r.y1 > valid.y1) return RZ3_ERR_RANGE;
  const int L = m_info.levelCount;
  int first = m_info.levelOffset + a;
  int last = m_info.levelOffset + b;
  if (first > L || last > L || first < 0 || last < 0) return RZ3_ERR_RANGE;
  try {
    // The table holds one entry for subband 0 plus four per level.
    m_subbandRects.assign(static_cast<size_t>(4 * L + 1), RZ3IntRect{});
  } catch (const std::bad_alloc&) {
    return RZ3_ERR_CREATE;
  }
  m_rect = r;
  m_firstLevel = first;
  m_lastLevel = last;

  int64_t w = m_info.width;
  int64_t h = m_info.height;
  RZ3IntRect cur{0, 0, static_cast<int32_t>(w - 1), static_cast<int32_t>(h - 1)};
  // Walks from the finest level (k = L) to the coarsest. Levels outside first..last use the whole
  // level, level first uses the mapped rectangle, and later levels use the low-low rectangle of
  // the step before.
  for (int step = 0, k = L; k >= 1; ++step, --k) {
    RZ3IntRect whole{0, 0, static_cast<int32_t>(w - 1), static_cast<int32_t>(h - 1)};
    RZ3IntRect in;
    if (step < first || step >= last)
      in = whole;
    else if (step == first)
      in = r;
    else
      in = cur;
    int32_t hx0, hx1, hy0, hy1, lx0, lx1, ly0, ly1;
    highRange(in.x0, in.x1, w, hx0, hx1);
    highRange(in.y0, in.y1, h, hy0, hy1);
    lowRange(in.x0, in.x1, w, lx0, lx1);
    lowRange(in.y0, in.y1, h, ly0, ly1);
    m_subbandRects[4 * k] = {hx0, hy0, hx1, hy1};
    m_subbandRects[4 * k - 1] = {lx0, hy0, lx1, hy1};
    m_subbandRects[4 * k - 2] = {hx0, ly0, hx1, ly1};
    m_subbandRects[4 * k - 3] = {lx0, ly0, lx1, ly1};
    cur = m_subbandRects[4 * k - 3];
    // Level extents halve, rounding up: 7 becomes 4.
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  // Subband 0 takes the rectangle that the walk arrives with; a rectangle
  // given at the coarsest level itself applies to subband 0 directly.
  m_subbandRects[0] = (first >= L) ? r : cur;
  return VX_OK;
}

bool RZ3SubblockRectLocator::overlap(const RZ3PlaneDesc& d, RZ3IntRect& block, RZ3IntRect& inter) const {
  if (d.subband >= m_subbandRects.size() || !inLevelRange(d.subband)) return false;
  block = m_info.subblockRect(d.subband, d.index);
  const RZ3IntRect& sr = m_subbandRects[d.subband];
  inter = {std::max(block.x0, sr.x0), std::max(block.y0, sr.y0), std::min(block.x1, sr.x1),
           std::min(block.y1, sr.y1)};
  return !inter.isEmpty();
}

bool RZ3SubblockRectLocator::intersects(const RZ3PlaneDesc& d) const {
  RZ3IntRect b, i;
  return overlap(d, b, i);
}

bool RZ3SubblockRectLocator::isPartial(const RZ3PlaneDesc& d) const {
  RZ3IntRect b, i;
  return overlap(d, b, i) && !(i == b);
}

double RZ3SubblockRectLocator::coverage(const RZ3PlaneDesc& d) const {
  RZ3IntRect b, i;
  if (!overlap(d, b, i)) return 0.0;
  if (i == b) return 1.0;
  // Coordinates are inclusive: a block 0..7 by 0..7 meeting the rectangle over 0..3 by 0..7 gives
  // 32/64 = 0.5.
  double ai = double(i.x1 - i.x0 + 1) * double(i.y1 - i.y0 + 1);
  double ab = double(b.x1 - b.x0 + 1) * double(b.y1 - b.y0 + 1);
  return ai / ab;
}

void RZ3SubblockRectLocator::copyWindow(const RZ3PlaneDesc& d, int32_t* const* dst, const int32_t* const* src,
                                        int32_t x0, int32_t x1, int32_t y0, int32_t y1, int bandCount) const {
  int32_t w, h;
  m_info.subblockExtent(d.subband, d.index, w, h);
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  // The window is clamped to the subblock's extent, and rows are strided by its width in both
  // buffers.
  x1 = std::min(x1, w - 1);
  y1 = std::min(y1, h - 1);
  if (x1 < x0 || y1 < y0) return;
  for (int b = 0; b < bandCount; ++b)
    for (int32_t y = y0; y <= y1; ++y)
      std::memcpy(dst[b] + static_cast<size_t>(y) * w + x0, src[b] + static_cast<size_t>(y) * w + x0,
                  static_cast<size_t>(x1 - x0 + 1) * sizeof(int32_t));
}

}  // namespace Vantrel

/*
 * Decodes the wavelet coefficients a strip of the image needs and synthesises them into pixels,
 * reporting every failure as a thrown VXUtilException. create builds a subband tree for a
 * rectangle and numbers its leaves in the database's subband order. decodeTree first checks for
 * damage recorded earlier, then decodeLeaf fills each leaf's planes block by block (Huffman
 * decode, dequantise, optional dither). synthesize then merges children into their parent from the
 * deepest level upward, freeing the children as it goes. overlap, difference and copyInto let
 * consecutive strips reuse coefficients: overlap keeps the rows both trees need, difference gives
 * the rows still to decode, and copyInto moves kept rows into the new tree.
 */
#include "rz2/RZ2Subband.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIInterruptDelegate.h"
#include "rz2/RZ2DBInfo.h"
#include "rz2/RZ2Wavelet.h"

namespace Vantrel {

namespace {

// Consistency checks of the strip merge; well-formed trees never trip them.
constexpr VXStatus kErrMergeShape = 8011;
constexpr VXStatus kErrOverlapBands = 8012;
constexpr VXStatus kErrOverlapShape = 8013;
constexpr VXStatus kErrOverlapRect = 8014;
constexpr VXStatus kErrDifferenceBands = 8015;
constexpr VXStatus kErrDifferenceShape = 8016;
constexpr VXStatus kErrLowXRange = 8024;
constexpr VXStatus kErrLowXStride = 8025;
constexpr VXStatus kErrHighXRange = 8026;
constexpr VXStatus kErrHighXStride = 8027;

// Every error in this file leaves through this throw; callers read the status with getCode.
[[noreturn]] void fail(VXStatus code) { throw VXUtilException(code); }

// A nonzero interrupt status ends the decode with VX_ERR_RZ2_STREAM_END; decodeLeaf polls before
// and after each block's entropy decode, and synthesizeNode polls after each vertical pass.
void pollInterrupt(VXIInterruptDelegate* interrupt) {
  if (interrupt != nullptr && interrupt->getInterruptStatus() != 0) fail(VX_ERR_RZ2_STREAM_END);
}

std::array<float, kRZ2DitherSize * kRZ2DitherSize> makeDitherTable() {
  std::array<float, kRZ2DitherSize * kRZ2DitherSize> t{};
  // A fixed xorshift sequence: 24 bits per value, spread over [-0.25, 0.25].
  uint32_t s = 0x2545F491u;
  for (float& v : t) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    // s >> 8 keeps the top 24 bits (0..16777215); dividing by 16777215 maps them to [0, 1], so 0
    // becomes -0.25 and the maximum becomes 0.25.
    v = float(double(s >> 8) / 16777215.0 * 0.5 - 0.25);
  }
  static constexpr float kRow0[8] = {-0.164586f, 0.124951f, -0.201814f, 0.185233f,
                                     0.038652f,  0.142900f, 0.096097f,  -0.065617f};
  static constexpr float kRow1[8] = {0.178876f, 0.144467f, 0.039238f, -0.200255f,
                                     0.164084f, 0.123598f, 0.204186f, 0.006071f};
  // The first eight entries of rows 0 and 1 are replaced with fixed values, and the rest of the
  // table keeps the generated sequence.
  std::copy(std::begin(kRow0), std::end(kRow0), t.begin());
  std::copy(std::begin(kRow1), std::end(kRow1), t.begin() + kRZ2DitherSize);
  return t;
}

}  // namespace

const float* rz2DitherTable() {
  // Built once, on first use, as a function-local static, and then shared by every dequantizer.
  static const std::array<float, kRZ2DitherSize* kRZ2DitherSize> table = makeDitherTable();
  return table.data();
}

float RZ2Scale::rootGain(int64_t e) {
  // For a non-negative e the gain is multiplied up one factor at a time; a negative e uses
  // square-and-multiply on -e and then takes the reciprocal.
  if (e >= 0) {
    float g = 1.0f;
    for (int64_t i = 0; i < e; ++i) g = g * kK2;
    return g;
  }
  float result = 1.0f, base = kK2;
  for (int64_t n = -e; n > 0; n >>= 1) {
    if (n & 1) result = result * base;
    base = base * base;
  }
  return 1.0f / result;
}

double RZ2Scale::levelScale(int64_t level) {
  double result = 1.0, base = kS;
  // Square-and-multiply on |level|; for level 5 (binary 101) the result is S times S^4, and a
  // negative level returns the reciprocal.
  for (int64_t n = level < 0 ? -level : level; n > 0; n >>= 1) {
    if (n & 1) result = result * base;
    base = base * base;
  }
  return level < 0 ? 1.0 / result : result;
}

float RZ2Scale::stepFactor(int64_t level, float gain, float step) {
  const float scale = float(levelScale(level));
  // The float operations run in this order: 1 / scale, then divide by gain, then multiply by step.
  return ((1.0f / scale) / gain) * step;
}

float RZ2Dequantizer::value(int32_t i, float x) {
  constexpr float kDeadZone = 0.44f, kHalf = 0.5f;
  if (i == 0) return 0.0f;
  // Positive codes reconstruct at (i - 0.44 + 0.5) * x; for example, i = 3 and x = 2 give 5.12 + 1
  // = 6.12. Negative codes mirror this, and 0 stays 0.
  if (i > 0) return (float(i) - kDeadZone) * x + kHalf * x;
  return (float(i) + kDeadZone) * x - kHalf * x;
}

void RZ2Dequantizer::dequantize(const int32_t* ints, float* out, float x) const {
  const int64_t w = m_rect.width(), h = m_rect.height();
  // A zero factor zeroes the block and skips dithering as well.
  if (x == 0.0f) {
    std::fill(out, out + w * h, 0.0f);
    return;
  }
  // Most coefficients are small: their values come from a table made once
  // per block with the same formula.
  constexpr int kTableHalf = 45;
  float table[2 * kTableHalf + 1];
  for (int i = -kTableHalf; i <= kTableHalf; ++i) table[i + kTableHalf] = value(i, x);
  for (int64_t n = 0; n < w * h; ++n) {
    const int32_t i = ints[n];
    out[n] = (i >= -kTableHalf && i <= kTableHalf) ? table[i + kTableHalf] : value(i, x);
  }
  // Dither is indexed by subband coordinates plus the grid's offsets, modulo 128, so a coefficient
  // gets the same dither whichever block part it is decoded in.
  if (!m_dither) return;
  const float* t = rz2DitherTable();
  const float negX = -x;
  for (int64_t r = 0; r < h; ++r) {
    // For example, y0 = 130, r = 0 and dy = 3 select table row 133 % 128 = 5.
    const float* tRow = t + ((m_rect.y0 + r + m_dy) % kRZ2DitherSize) * kRZ2DitherSize;
    float* row = out + r * w;
    int64_t col = (m_rect.x0 + m_dx) % kRZ2DitherSize;
    for (int64_t c = 0; c < w; ++c) {
      // The table value is scaled by the step factor and subtracted.
      row[c] = row[c] + negX * tRow[col];
      if (++col == kRZ2DitherSize) col = 0;
    }
  }
}

const RZ2BlockResumeState* RZ2BlockResumeList::find(const Key& key) const {
  auto it = m_states.find(key);
  // Null means the block has no saved state and decodes from its first byte.
  return it == m_states.end() ? nullptr : it->second.get();
}

void RZ2BlockResumeList::set(const Key& key, std::unique_ptr<RZ2BlockResumeState> state) {
  // A null state removes the key, so a block whose decode returns no state loses any state it had.
  if (state) {
    m_states[key] = std::move(state);
  } else {
    m_states.erase(key);
  }
}

void RZ2Subband::childRange(int64_t a, int64_t b, bool high, int64_t levelSize, int64_t& start,
                            int64_t& end) {
  // The low child holds ceil(n / 2) samples and the high child floor(n / 2); for n = 11 these are
  // 6 and 5.
  const int64_t childSize = high ? levelSize / 2 : (levelSize + 1) / 2;
  start = high ? RZ2Wavelet::firstHigh(a) : RZ2Wavelet::firstLow(a);
  end = (b + 3) / 2;
  // The end lies at least four past the start, and then both ends are clamped to the child's
  // samples; for b = 10 and start 2, end = max(6, 6) = 6.
  end = std::max(end, start + 4);
  start = std::max<int64_t>(start, 0);
  end = std::min(end, childSize - 1);
}

RZ2Subband::RZ2Subband(int64_t width, int64_t height, int bands, int64_t levels, int64_t level,
                       const RZ2Rect& rect, RZ2Subband* parent, bool xHigh, bool yHigh)
    : m_rect(rect), m_level(level), m_bands(bands), m_parent(parent) {
  // A root takes its sizes and gain from the image and level; a child halves its parent's sizes
  // and multiplies the gain by kK for each low direction and kInvK for each high one, in double,
  // before rounding to float.
  if (parent == nullptr) {
    m_levelWidth = RZ2Geometry::lowSizeAtLevel(width, level);
    m_levelHeight = RZ2Geometry::lowSizeAtLevel(height, level);
    m_gain = RZ2Scale::rootGain(level);
  } else {
    m_levelWidth = xHigh ? parent->m_levelWidth / 2 : (parent->m_levelWidth + 1) / 2;
    m_levelHeight = yHigh ? parent->m_levelHeight / 2 : (parent->m_levelHeight + 1) / 2;
    m_gain = float(double(parent->m_gain) * (xHigh ? RZ2Scale::kInvK : RZ2Scale::kK) *
                   (yHigh ? RZ2Scale::kInvK : RZ2Scale::kK));
  }
  // A level past the tree's last level is a position error.
  if (levels < level) fail(VX_ERR_RZ2_BLOCK_POSITION_2);
  // A detail band of a level one sample long has no coefficients in that
  // dimension: its rectangle is empty, which is not an error.
  if (m_levelWidth == 0 || m_levelHeight == 0) {
    m_rect = RZ2Rect();
  } else if (rect.x0 < 0 || rect.y0 < 0 || rect.x1 >= m_levelWidth || rect.y1 >= m_levelHeight ||
             rect.empty()) {
    fail(VX_ERR_RZ2_BLOCK_POSITION);
  }
  // Nodes at the last level are leaves.
  if (level >= levels) return;
  for (int xh = 0; xh < 2; ++xh) {
    for (int yh = 0; yh < 2; ++yh) {
      const int64_t childW = xh ? m_levelWidth / 2 : (m_levelWidth + 1) / 2;
      const int64_t childH = yh ? m_levelHeight / 2 : (m_levelHeight + 1) / 2;
      RZ2Rect r;
      // A child with zero samples in either dimension keeps an empty rectangle and takes no range.
      if (childW > 0 && childH > 0) {
        childRange(m_rect.x0, m_rect.x1, xh, m_levelWidth, r.x0, r.x1);
        childRange(m_rect.y0, m_rect.y1, yh, m_levelHeight, r.y0, r.y1);
      }
      // High-pass children are placed at the last level, so they are leaves; only the low-pass
      // child recurses one level down.
      const int64_t childLevel = (xh || yh) ? levels : level + 1;
      m_children[xh][yh] =
          std::make_unique<RZ2Subband>(width, height, bands, levels, childLevel, r, this, xh, yh);
    }
  }
}

std::unique_ptr<RZ2Subband> RZ2Subband::create(const RZ2DBInfo& db, const RZ2Rect& rect, int64_t level) {
  auto root = std::make_unique<RZ2Subband>(db.width(), db.height(), db.bands(), db.levels(), level, rect,
                                           nullptr, false, false);
  // Numbering needs the finished tree, so it follows construction.
  root->numberLeaves(db.levels());
  return root;
}

std::vector<RZ2Subband*> RZ2Subband::leaves() {
  std::vector<RZ2Subband*> chain{this};
  while (!chain.back()->isLeaf()) chain.push_back(chain.back()->child(0, 0));
  std::vector<RZ2Subband*> out{chain.back()};
  // Going from the deepest inner node up, each adds its (1, 0), (0, 1) and (1, 1) children; two
  // levels give 1 + 3 + 3 = 7 leaves, the 3L + 1 database subbands.
  for (size_t i = chain.size() - 1; i-- > 0;) {
    out.push_back(chain[i]->child(1, 0));
    out.push_back(chain[i]->child(0, 1));
    out.push_back(chain[i]->child(1, 1));
  }
  return out;
}

void RZ2Subband::numberLeaves(int64_t) {
  int64_t n = 0;
  // The levels argument is not used; numbers follow leaves() order.
  for (RZ2Subband* leaf : leaves()) leaf->m_leafNumber = n++;
}

void RZ2Subband::decodeTree(RZ2Subband& root, RZ2DecodeContext& context) {
  const std::vector<RZ2Subband*> leaves = root.leaves();
  // Damage an earlier read met fails this one before any block is decoded.
  for (const RZ2Subband* leaf : leaves)
    if (VXStatus st = context.db.damageMet(leaf->m_leafNumber, leaf->m_rect); st != VX_OK) fail(st);
  for (RZ2Subband* leaf : leaves) decodeLeaf(*leaf, context);
}

void RZ2Subband::decodeLeaf(RZ2Subband& leaf, RZ2DecodeContext& cx) {
  const RZ2Rect& R = leaf.m_rect;
  if (R.empty()) return;
  // Planes are allocated or zeroed first, so a missing band, an absent block or a subband with no
  // info reads as zeros.
  if (!leaf.hasPlanes()) {
    leaf.allocate(leaf.m_bands, R.width(), R.height());
  } else {
    leaf.zero();
  }
  RZ2DBInfo& db = cx.db;
  const int64_t N = leaf.m_leafNumber;
  // A leaf number outside the database's 3L + 1 subbands keeps its zeros.
  if (N < 0 || N >= 3 * db.levels() + 1) return;
  RZ2SubbandInfo* info = db.subbandInfo(N);
  if (info == nullptr) return;
  if (leaf.numPlanes() != db.bands()) fail(VX_ERR_RZ2_BOUNDS_2);

  RZ2GroupIterator groups(*info);
  VXStatus st = groups.start(R);
  RZ2HuffmanTable table;
  // The loop stops at the first non-OK status from start or next; that status is thrown after the
  // loop.
  for (; st == VX_OK && groups.current() != nullptr; st = groups.next()) {
    const RZ2BlockGroup& group = *groups.current();
    const RZ2Rect& G = group.rect();
    for (int b = 0; b < group.numBands(); ++b) {
      RZ2Band* band = group.band(b);
      if (band == nullptr || band->isMissing()) continue;
      try {
        // Each band has its own Huffman table, so the table is rebuilt for every band of every
        // group.
        table.build(band->huffmanCounts(), band->huffmanSymbols());
      } catch (const VXUtilException& e) {
        // A band table that does not parse fails every read of the group.
        db.noteDamage(N, info->cellRect(group.index()), 0, e.getCode());
        throw;
      }
      const float x = RZ2Scale::stepFactor(cx.level, leaf.m_gain, band->quantStep());
      int64_t bw = 0, bh = 0;
      band->blockSize(bw, bh);
      if (bw <= 0 || bh <= 0) fail(VX_ERR_RZ2_HEADER);
      // Blocks per row of the group, rounded up: a 100-wide group with 32-wide blocks gives 4.
      const int64_t nx = (G.width() + bw - 1) / bw;
      const RZ2Rect part = G.intersect(R);
      if (part.empty()) continue;
      // Only the block rows and columns that meet the strip are visited; for example, part.y0 -
      // G.y0 = 40 with bh = 32 starts at block row 1.
      for (int64_t by = (part.y0 - G.y0) / bh; by <= (part.y1 - G.y0) / bh; ++by) {
        for (int64_t bx = (part.x0 - G.x0) / bw; bx <= (part.x1 - G.x0) / bw; ++bx) {
          // Blocks are numbered row-major within the group, and the number must stay below the
          // band's block count.
          const int64_t k = by * nx + bx;
          if (k >= band->blockCount()) fail(VX_ERR_RZ2_BOUNDS);
          // The block's rectangle is clipped to the group's edge: with G.x0 = 0, G.x1 = 99 and bw
          // = 32, block column 3 spans 96..99.
          const RZ2Rect B(G.x0 + bw * bx, G.y0 + bh * by, std::min(G.x1, G.x0 + bw * (bx + 1) - 1),
                          std::min(G.y1, G.y0 + bh * (by + 1) - 1));
          const RZ2Rect P = B.intersect(R);
          if (P.empty()) continue;
          const uint8_t* bytes = nullptr;
          if (VXStatus bs = band->blockData(k, bytes); bs != VX_OK) {
            // A failing block lookup is recorded as damage at position 0 of that block, then
            // thrown.
            db.noteDamage(N, B, 0, bs);
            fail(bs);
          }
          // A block the database does not hold leaves its coefficients at zero.
          if (bytes == nullptr) continue;
          const int64_t count = P.width() * P.height();
          cx.ints.assign(size_t(count), 0);
          pollInterrupt(cx.interrupt);
          // The key uses the leaf number as its subband; a state saved under it by an earlier
          // strip lets the decode continue instead of restarting.
          const RZ2BlockResumeList::Key key{b, group.index(), N, k};
          const RZ2BlockResumeState* resume = cx.resume.find(key);
          if (cx.stats != nullptr) {
            if (resume != nullptr) {
              ++cx.stats->blockResumes;
            } else {
              ++cx.stats->blockStarts;
              // With tracking on, a key already in the scene's started set counts as a repeated
              // start.
              if (cx.stats->trackStarts && !cx.stats->started.insert(key).second) ++cx.stats->repeatedStarts;
            }
          }
          // failedAt starts at 0 and is passed to decodeBlock; when decoding throws, its value is
          // the position recorded with the damage.
          int64_t failedAt = 0;
          try {
            // The state decodeBlock returns replaces the saved one; a null return removes it.
            cx.resume.set(key, table.decodeBlock(bytes, band->blockByteCount(k), cx.ints.data(), B, P, resume,
                                                 &failedAt));
          } catch (const VXUtilException& e) {
            db.noteDamage(N, B, failedAt, e.getCode());
            throw;
          }
          pollInterrupt(cx.interrupt);
          // The float buffer only grows and is reused across blocks.
          if (cx.floats.size() < size_t(count)) cx.floats.resize(size_t(count));
          float* values = cx.floats.data();
          // Only band 0 is dithered, and only while the database's dither flag is set.
          const bool dither = db.ditherFlag() && b == 0;
          RZ2Dequantizer(P, dither, info->ditherX(), info->ditherY()).dequantize(cx.ints.data(), values, x);
          if (P.x0 < R.x0 || P.y0 < R.y0 || P.x1 > R.x1 || P.y1 > R.y1) fail(VX_ERR_RZ2_BOUNDS);
          float* plane = leaf.plane(b);
          // Rows are copied to offsets relative to the leaf's rectangle, using the plane's stride.
          for (int64_t r = 0; r < P.height(); ++r)
            std::memcpy(plane + (P.y0 - R.y0 + r) * leaf.stride() + (P.x0 - R.x0), values + r * P.width(),
                        size_t(P.width()) * sizeof(float));
        }
      }
    }
  }
  // A group that fails to load fails the strip; it does not end the walk as
  // if the subband were over.
  if (st != VX_OK) fail(st);
}

void RZ2Subband::synthesizeNode(RZ2Subband& node, VXIInterruptDelegate* interrupt) {
  RZ2Subband& ll = *node.child(0, 0);
  RZ2Subband& lh = *node.child(0, 1);
  RZ2Subband& hl = *node.child(1, 0);
  RZ2Subband& hh = *node.child(1, 1);
  // The vertical passes write the low and high buffers at one width, so LL and LH must share an x
  // range and stride, and so must HL and HH.
  if (!lh.m_rect.empty() && (ll.m_rect.x0 != lh.m_rect.x0 || ll.m_rect.x1 != lh.m_rect.x1))
    fail(kErrLowXRange);
  if (ll.hasPlanes() && lh.hasPlanes() && ll.stride() != lh.stride()) fail(kErrLowXStride);
  if (!hh.m_rect.empty() && !hl.m_rect.empty() &&
      (hl.m_rect.x0 != hh.m_rect.x0 || hl.m_rect.x1 != hh.m_rect.x1))
    fail(kErrHighXRange);
  if (hl.hasPlanes() && hh.hasPlanes() && hl.stride() != hh.stride()) fail(kErrHighXStride);

  const RZ2Rect& r = node.m_rect;
  const int64_t h = r.height(), w = r.width();
  const int64_t lw = ll.m_rect.width(), hw = hl.m_rect.width();
  node.allocate(node.m_bands, w, h);
  // Both buffers hold at least one element, so data() is usable even when a child is empty.
  std::vector<float> low(size_t(std::max<int64_t>(h * lw, 1))), high(size_t(std::max<int64_t>(h * hw, 1)));
  std::vector<float> scratch;
  // An absent plane or an empty rectangle gives null lanes; vertical lanes put the stride first
  // and horizontal lanes put it second, each with the rectangle's start and extent in that
  // direction.
  auto lanesOf = [](const RZ2Subband& s, int band, bool vertical) {
    const float* p = s.plane(band);
    if (p == nullptr || s.m_rect.empty()) return RZ2Wavelet::Lanes{nullptr, 0, 0, 0, 0};
    return vertical ? RZ2Wavelet::Lanes{p, ptrdiff_t(s.stride()), 1, s.m_rect.y0, s.m_rect.height()}
                    : RZ2Wavelet::Lanes{p, 1, ptrdiff_t(s.stride()), s.m_rect.x0, s.m_rect.width()};
  };
  for (int b = 0; b < node.m_bands; ++b) {
    // The vertical pass first combines LL and LH into h rows of lw values covering the node's rows
    // r.y0..r.y1; HL and HH follow only when there is high-pass width.
    RZ2Wavelet::synthesizeLanes(low.data(), lw, 1, r.y0, r.y1, lanesOf(ll, b, true), lanesOf(lh, b, true),
                                ll.m_levelHeight, lh.m_levelHeight, lw, scratch);
    pollInterrupt(interrupt);
    if (hw > 0) {
      RZ2Wavelet::synthesizeLanes(high.data(), hw, 1, r.y0, r.y1, lanesOf(hl, b, true), lanesOf(hh, b, true),
                                  hl.m_levelHeight, hh.m_levelHeight, hw, scratch);
      pollInterrupt(interrupt);
    }
    // Rows one by one: each reads two contiguous rows and writes one.
    for (int64_t row = 0; row < h; ++row) {
      const RZ2Wavelet::Lanes lo{low.data() + row * lw, 1, 1, ll.m_rect.x0, lw};
      const RZ2Wavelet::Lanes hi{hw > 0 ? high.data() + row * hw : nullptr, 1, 1, hl.m_rect.x0, hw};
      // Each row of the low and high buffers is then combined horizontally into one row of the
      // node's plane.
      RZ2Wavelet::synthesizeLanes(node.plane(b) + row * node.stride(), 1, 1, r.x0, r.x1, lo, hi,
                                  ll.m_levelWidth, hl.m_levelWidth, 1, scratch);
    }
  }
  // Freeing the children turns the node into a leaf that holds the synthesised planes.
  for (auto& pair : node.m_children)
    for (auto& c : pair) c.reset();
}

void RZ2Subband::synthesize(RZ2Subband& root, VXIInterruptDelegate* interrupt) {
  std::vector<RZ2Subband*> chain{&root};
  while (!chain.back()->isLeaf()) chain.push_back(chain.back()->child(0, 0));
  // Deepest inner node first: each node needs its low-pass child's planes.
  for (size_t i = chain.size() - 1; i-- > 0;) synthesizeNode(*chain[i], interrupt);
}

// Copies the geometry, level sizes, gain, leaf number and band count of every node, but no planes;
// parent pointers are set to the new nodes.
std::unique_ptr<RZ2Subband> RZ2Subband::shapeCopy(const RZ2Subband& from, RZ2Subband* parent) {
  std::unique_ptr<RZ2Subband> out(new RZ2Subband());
  out->m_rect = from.m_rect;
  out->m_levelWidth = from.m_levelWidth;
  out->m_levelHeight = from.m_levelHeight;
  out->m_level = from.m_level;
  out->m_gain = from.m_gain;
  out->m_leafNumber = from.m_leafNumber;
  out->m_bands = from.m_bands;
  out->m_parent = parent;
  for (int xh = 0; xh < 2; ++xh)
    for (int yh = 0; yh < 2; ++yh)
      if (from.m_children[xh][yh]) out->m_children[xh][yh] = shapeCopy(*from.m_children[xh][yh], out.get());
  return out;
}

void RZ2Subband::overlapInto(const RZ2Subband& cur, const RZ2Subband& next, RZ2Subband& out) {
  if (cur.m_bands != next.m_bands) fail(kErrOverlapBands);
  if (cur.isLeaf() != next.isLeaf()) fail(kErrOverlapShape);
  // Every node, inner ones included, takes the intersection of the two rectangles.
  out.m_rect = cur.m_rect.intersect(next.m_rect);
  if (!cur.isLeaf()) {
    for (int xh = 0; xh < 2; ++xh)
      for (int yh = 0; yh < 2; ++yh) overlapInto(*cur.child(xh, yh), *next.child(xh, yh), *out.child(xh, yh));
    return;
  }
  if (out.m_rect.empty()) {
    // Two non-empty, non-root leaves that do not meet break the strip-merge invariant; at the
    // root, or when either leaf is empty, it is simply nothing to keep.
    if (cur.m_parent != nullptr && !cur.m_rect.empty() && !next.m_rect.empty()) fail(kErrOverlapRect);
    return;
  }
  const RZ2Rect& o = out.m_rect;
  out.allocate(out.m_bands, o.width(), o.height());
  // The overlap gets planes even when cur has none; they are copied from cur only if cur has
  // planes.
  if (!cur.hasPlanes()) return;
  for (int b = 0; b < out.m_bands; ++b)
    for (int64_t r = 0; r < o.height(); ++r)
      std::memcpy(out.plane(b) + r * out.stride(),
                  cur.plane(b) + (o.y0 - cur.m_rect.y0 + r) * cur.stride() + (o.x0 - cur.m_rect.x0),
                  size_t(o.width()) * sizeof(float));
}

std::unique_ptr<RZ2Subband> RZ2Subband::overlap(const RZ2Subband& current, const RZ2Subband& next) {
  std::unique_ptr<RZ2Subband> out = shapeCopy(current, nullptr);
  overlapInto(current, next, *out);
  const RZ2Subband* deepest = out.get();
  while (!deepest->isLeaf()) deepest = deepest->child(0, 0);
  // No overlap is returned when the coarsest low band shares nothing.
  if (deepest->m_rect.empty()) return nullptr;
  return out;
}

void RZ2Subband::differenceInto(const RZ2Subband& tree, const RZ2Subband& ov, RZ2Subband& out) {
  if (tree.m_bands != ov.m_bands) fail(kErrDifferenceBands);
  if (tree.isLeaf() != ov.isLeaf()) fail(kErrDifferenceShape);
  const RZ2Rect& t = tree.m_rect;
  const RZ2Rect& o = ov.m_rect;
  if (o.empty()) {
    out.m_rect = t;
  } else {
    // The overlap must span the tree's columns and start at its first row; the rows left are those
    // below it, for example t rows 0..99 minus o rows 0..39 leaves 40..99.
    if (o.x0 != t.x0 || o.x1 != t.x1 || o.y0 != t.y0 || o.y1 > t.y1) fail(kErrOverlapRect);
    // An overlap reaching the tree's last row leaves nothing to decode.
    out.m_rect = o.y1 == t.y1 ? RZ2Rect() : RZ2Rect(t.x0, o.y1 + 1, t.x1, t.y1);
  }
  if (!tree.isLeaf())
    for (int xh = 0; xh < 2; ++xh)
      for (int yh = 0; yh < 2; ++yh)
        differenceInto(*tree.child(xh, yh), *ov.child(xh, yh), *out.child(xh, yh));
}

std::unique_ptr<RZ2Subband> RZ2Subband::difference(const RZ2Subband& tree, const RZ2Subband& overlap) {
  std::unique_ptr<RZ2Subband> out = shapeCopy(tree, nullptr);
  differenceInto(tree, overlap, *out);
  return out;
}

void RZ2Subband::copyInto(RZ2Subband& dest, RZ2Subband* src) {
  // A null source means nothing is copied.
  if (src == nullptr) return;
  if (dest.isLeaf() != src->isLeaf()) fail(kErrMergeShape);
  if (!dest.isLeaf()) {
    for (int xh = 0; xh < 2; ++xh)
      for (int yh = 0; yh < 2; ++yh) copyInto(*dest.child(xh, yh), src->child(xh, yh));
    return;
  }
  const RZ2Rect& s = src->m_rect;
  const RZ2Rect& d = dest.m_rect;
  if (s.empty()) return;
  // Source rows must fit inside the destination with the same columns; copying starts at row s.y0
  // - d.y0.
  if (s.x0 != d.x0 || s.x1 != d.x1 || s.y0 < d.y0 || s.y1 > d.y1) fail(VX_ERR_RZ2_SUBBAND_EXTENT);
  if (!dest.hasPlanes()) dest.allocate(dest.m_bands, d.width(), d.height());
  if (src->hasPlanes()) {
    for (int b = 0; b < dest.m_bands; ++b)
      for (int64_t r = 0; r < s.height(); ++r)
        std::memcpy(dest.plane(b) + (s.y0 - d.y0 + r) * dest.stride(), src->plane(b) + r * src->stride(),
                    size_t(s.width()) * sizeof(float));
  }
  // The source's planes are freed even when it had none to copy.
  src->freePlanes();
}

}  // namespace Vantrel

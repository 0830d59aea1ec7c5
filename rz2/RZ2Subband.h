#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "rz2/RZ2Array2D.h"
#include "rz2/RZ2Geometry.h"
#include "rz2/RZ2HuffmanTable.h"

namespace Vantrel {

class RZ2DBInfo;
class VXIInterruptDelegate;

namespace RZ2Scale {
inline constexpr double kK = 1.1496044397354126;
inline constexpr float kK2 = 1.3215904f;
inline constexpr double kInvK = 0.8698644206960049;
inline constexpr double kS = 1.5133281569763917;

// Gain of the root of a tree at level e.
float rootGain(int64_t e);
// S^level in double precision by square-and-multiply (1 / S^-level below 0).
double levelScale(int64_t level);
// The dequantiser's factor: ((1 / (float) S^L) / gain) * step.
float stepFactor(int64_t level, float gain, float step);
}  // namespace RZ2Scale

// 128 x 128 values, uniform in [-0.25, 0.25], fixed for every decode.
const float* rz2DitherTable();
inline constexpr int kRZ2DitherSize = 128;

// Converts one block's integers to floats.
class RZ2Dequantizer {
 public:
  // rect: the block part's coefficients in subband coordinates; dither
  // offsets (dx, dy) or none.
  RZ2Dequantizer(const RZ2Rect& rect, bool dither, int dx, int dy)
      : m_rect(rect), m_dither(dither), m_dx(dx), m_dy(dy) {}
  void dequantize(const int32_t* ints, float* out, float x) const;
  // The value of one integer (no dither).
  static float value(int32_t i, float x);

 private:
  RZ2Rect m_rect;
  bool m_dither;
  int m_dx, m_dy;
};

// Resume states of unfinished blocks, keyed by (band, group, subband,
// block).
class RZ2BlockResumeList {
 public:
  using Key = std::tuple<int, int64_t, int64_t, int64_t>;
  const RZ2BlockResumeState* find(const Key& key) const;
  // Replaces, adds or (for null) removes the state of key.
  void set(const Key& key, std::unique_ptr<RZ2BlockResumeState> state);
  void clear() { m_states.clear(); }
  size_t size() const { return m_states.size(); }

 private:
  std::map<Key, std::unique_ptr<RZ2BlockResumeState>> m_states;
};

// How often blocks were entropy-decoded, for the decoder's callers to
// check that the strip merge decodes every block once per scene.
struct RZ2DecodeStats {
  int64_t blockStarts = 0;     // decodes from a block's first byte
  int64_t blockResumes = 0;    // decodes that continued a saved state
  int64_t repeatedStarts = 0;  // starts of a block already started this scene
  // The blocks started in this scene, kept only when asked for (tests).
  bool trackStarts = false;
  std::set<RZ2BlockResumeList::Key> started;
  void clearScene() { started.clear(); }
};

// Everything one tree decode needs besides the tree.
struct RZ2DecodeContext {
  RZ2DBInfo& db;
  int64_t level;
  RZ2BlockResumeList& resume;
  VXIInterruptDelegate* interrupt;
  RZ2DecodeStats* stats;  // may be null
  std::vector<int32_t> ints;
  std::vector<float> floats;
};

// One node of the subband tree of a strip: the rectangle of coefficients
// the synthesis needs at its level, with four children down to the
// coarsest level (only the low-pass child [0][0] has children of its own).
// Failures are raised as VXUtilException.
class RZ2Subband : public Array2D<float> {
 public:
  RZ2Subband(int64_t width, int64_t height, int bands, int64_t levels, int64_t level, const RZ2Rect& rect,
             RZ2Subband* parent, bool xHigh, bool yHigh);

  // The tree of a rectangle of the image at database level `level`.
  static std::unique_ptr<RZ2Subband> create(const RZ2DBInfo& db, const RZ2Rect& rect, int64_t level);

  static void decodeTree(RZ2Subband& root, RZ2DecodeContext& context);
  static void decodeLeaf(RZ2Subband& leaf, RZ2DecodeContext& context);

  // Turns the tree into the root's planes, consuming the children.
  static void synthesize(RZ2Subband& root, VXIInterruptDelegate* interrupt);
  // The coefficients of `current` that `next` also needs; null when none.
  static std::unique_ptr<RZ2Subband> overlap(const RZ2Subband& current, const RZ2Subband& next);
  // The part of `tree` below `overlap`, as a tree to decode.
  static std::unique_ptr<RZ2Subband> difference(const RZ2Subband& tree, const RZ2Subband& overlap);
  // Moves the source's coefficients into the matching rows of destination.
  static void copyInto(RZ2Subband& destination, RZ2Subband* source);

  // The child ranges along one dimension.
  static void childRange(int64_t a, int64_t b, bool high, int64_t levelSize, int64_t& start, int64_t& end);

  const RZ2Rect& rect() const { return m_rect; }
  int64_t levelWidth() const { return m_levelWidth; }
  int64_t levelHeight() const { return m_levelHeight; }
  float gain() const { return m_gain; }
  int64_t leafNumber() const { return m_leafNumber; }
  bool isLeaf() const { return !m_children[0][0]; }
  RZ2Subband* child(int xHigh, int yHigh) const { return m_children[xHigh][yHigh].get(); }
  RZ2Subband* parent() const { return m_parent; }
  int bands() const { return m_bands; }
  // Leaves in leaf-number order.
  std::vector<RZ2Subband*> leaves();

 private:
  RZ2Subband() = default;
  static std::unique_ptr<RZ2Subband> shapeCopy(const RZ2Subband& from, RZ2Subband* parent);
  static void synthesizeNode(RZ2Subband& node, VXIInterruptDelegate* interrupt);
  static void overlapInto(const RZ2Subband& current, const RZ2Subband& next, RZ2Subband& out);
  static void differenceInto(const RZ2Subband& tree, const RZ2Subband& overlap, RZ2Subband& out);
  void numberLeaves(int64_t levels);

  RZ2Rect m_rect;
  int64_t m_levelWidth = 0, m_levelHeight = 0;
  int64_t m_level = 0;
  float m_gain = 1.0f;
  int64_t m_leafNumber = -1;
  int m_bands = 0;
  std::unique_ptr<RZ2Subband> m_children[2][2];
  RZ2Subband* m_parent = nullptr;
};

}  // namespace Vantrel

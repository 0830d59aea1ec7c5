/*
 * Integer helpers for moving sizes and rectangles between resolution levels, where a positive
 * level or shift divides by a power of two and a negative one multiplies. shiftRoundUp and
 * shiftFloor give the size and origin rules, shiftOverflows tells callers when a left shift would
 * leave int32, and the rectangle functions build on these three. fitsIn32Bits checks whether a
 * range counted in steps fits 32 bits with spare bits left.
 */
#include "rz3/container/RZ3LevelMath.h"

#include <algorithm>
#include <cmath>

#include "rz3/container/RZ3Status.h"

namespace Vantrel::RZ3LevelMath {

namespace {
// Left shifts go through 64 bits so that a negative value never shifts
// (undefined before C++20 semantics) and the result can be clamped.
int32_t shiftLeft(int32_t n, int s) {
  // Other results are truncated to 32 bits, so callers check shiftOverflows first.
  if (s >= 32) return 0;
  int64_t v = static_cast<int64_t>(n) * (int64_t{1} << s);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}
}  // namespace

int32_t shiftRoundUp(int32_t n, int s) {
  if (s < 1) return shiftLeft(n, -s);
  // Such shifts keep only the sign: any positive size rounds up to 1.
  if (s >= 32) return n > 0 ? 1 : (n < 0 ? -1 : 0);
  // Ceiling division by 2^s: 5 at s 1 gives (4 >> 1) + 1 = 3, and -5 gives -3, rounding away from
  // zero.
  if (n >= 0) return n == 0 ? 0 : static_cast<int32_t>(((static_cast<int64_t>(n) - 1) >> s) + 1);
  return static_cast<int32_t>(-((((-static_cast<int64_t>(n)) - 1) >> s) + 1));
}

int32_t shiftFloor(int32_t n, int s) {
  if (s < 1) return shiftLeft(n, -s);
  if (s >= 32) return n < 0 ? -1 : 0;
  // The arithmetic shift floors negatives too: -3 at s 1 gives -2.
  return n >> s;
}

bool shiftOverflows(int32_t n, int s) {
  if (s >= 0) return false;
  // A left shift by a = -s needs |n| below 2^(31 - a); at a 2, 2^29 overflows and 2^29 - 1 does
  // not.
  if (-s >= 31) return n != 0;
  int64_t mag = n < 0 ? -static_cast<int64_t>(n) : n;
  return mag >= (int64_t{1} << (31 + s));
}

// The rectangle is only shrunk to fit the image at level, and may end up empty.
VXStatus clipRectToLevel(int32_t width, int32_t height, RZ3IntRect& rect, int8_t level) {
  if (shiftOverflows(width, level) || shiftOverflows(height, level)) return RZ3_ERR_OVERFLOW;
  int32_t w = shiftRoundUp(width, level);
  int32_t h = shiftRoundUp(height, level);
  rect.x0 = std::max(rect.x0, 0);
  rect.y0 = std::max(rect.y0, 0);
  rect.x1 = std::min(rect.x1, w - 1);
  rect.y1 = std::min(rect.y1, h - 1);
  return VX_OK;
}

bool isRectInsideLevel(int32_t width, int32_t height, const RZ3IntRect& rect, int8_t level) {
  if (rect.x0 < 0 || rect.y0 < 0) return false;
  if (shiftOverflows(width, level) || shiftOverflows(height, level)) return false;
  int32_t w = shiftRoundUp(width, level);
  int32_t h = shiftRoundUp(height, level);
  return !(rect.x1 >= w || rect.y1 >= h);
}

VXStatus dimsAtLevel(int32_t width, int32_t height, int8_t level, int32_t& outW, int32_t& outH) {
  if (shiftOverflows(width, level) || shiftOverflows(height, level)) return RZ3_ERR_OVERFLOW;
  outW = shiftRoundUp(width, level);
  outH = shiftRoundUp(height, level);
  return VX_OK;
}

void scaleRect(const RZ3IntRect& rect, int shift, RZ3IntRect& out) {
  if (shift == 0) {
    out = rect;
    return;
  }
  int32_t w = rect.x1 - rect.x0 + 1;
  int32_t h = rect.y1 - rect.y0 + 1;
  RZ3IntRect r;
  r.x0 = shiftFloor(rect.x0, shift);
  r.y0 = shiftFloor(rect.y0, shift);
  r.x1 = r.x0 + shiftRoundUp(w, shift) - 1;
  r.y1 = r.y0 + shiftRoundUp(h, shift) - 1;
  out = r;
}

int scaleRectIfInside(const RZ3IntRect& rect, int shift, const RZ3IntRect& bounds, RZ3IntRect& out) {
  // Returns 1 without touching out when rect leaves bounds.
  if (rect.x0 < bounds.x0 || rect.y0 < bounds.y0 || rect.x1 > bounds.x1 || rect.y1 > bounds.y1) return 1;
  scaleRect(rect, shift, out);
  return 0;
}

VXStatus mapRectBetweenLevels(const RZ3IntRect& rect, int step, int32_t width, int32_t height,
                              int8_t targetLevel, RZ3IntRect& out) {
  // rect lies at level targetLevel - step and must fit inside the image there.
  int sourceLevel = targetLevel - step;
  if (sourceLevel < -128 || sourceLevel > 127) return RZ3_ERR_RANGE;
  if (!isRectInsideLevel(width, height, rect, static_cast<int8_t>(sourceLevel))) return RZ3_ERR_RANGE;
  if (shiftOverflows(width, targetLevel) || shiftOverflows(height, targetLevel)) return RZ3_ERR_OVERFLOW;
  int32_t w = shiftRoundUp(width, targetLevel);
  int32_t h = shiftRoundUp(height, targetLevel);
  RZ3IntRect r = rect;
  if (step < 0) {
    int a = -step;
    int32_t ws = shiftRoundUp(width, sourceLevel);
    int32_t hs = shiftRoundUp(height, sourceLevel);
    RZ3IntRect o;
    o.x0 = shiftLeft(r.x0, a);
    o.y0 = shiftLeft(r.y0, a);
    // A far edge on the source image's border snaps to the target's border, so rows and columns
    // left over by the shift are covered.
    o.x1 = (r.x1 == ws - 1) ? w - 1 : shiftLeft(r.x1, a);
    o.y1 = (r.y1 == hs - 1) ? h - 1 : shiftLeft(r.y1, a);
    r = o;
  } else if (step > 0) {
    // Far corners round up by adding 2^a - 1 in 64 bits, then the result is clamped to the target
    // image.
    int a = std::min(step, 31);
    int64_t add = (int64_t{1} << a) - 1;
    r.x0 = r.x0 >> a;
    r.y0 = r.y0 >> a;
    r.x1 = static_cast<int32_t>((r.x1 + add) >> a);
    r.y1 = static_cast<int32_t>((r.y1 + add) >> a);
    r.x0 = std::max(r.x0, 0);
    r.y0 = std::max(r.y0, 0);
    r.x1 = std::min(r.x1, w - 1);
    r.y1 = std::min(r.y1, h - 1);
  }
  out = r;
  return VX_OK;
}

bool fitsIn32Bits(double step, double minimum, double maximum, bool extended) {
  // The negated test also refuses NaN bounds.
  if (!(minimum <= maximum)) return false;
  // n is the step count rounded to nearest; 0 to 100 in steps of 1 gives n 100, 7 bits, 11 with
  // the 4 spare.
  double n = std::floor((maximum - minimum) / step + 0.5);
  if (!std::isfinite(n)) return false;
  double bits = n <= 0 ? 0.0 : std::ceil(std::log(n) / std::log(2.0));
  return bits + (extended ? 6 : 4) <= 32;
}

}  // namespace Vantrel::RZ3LevelMath

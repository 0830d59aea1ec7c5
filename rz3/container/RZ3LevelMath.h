#pragma once

#include <cstdint>

#include "foundation/base/VXStatus.h"
#include "rz3/container/RZ3IntRect.h"

namespace Vantrel {

// Level and rectangle arithmetic shared by the whole codec. A level is a
// signed 8-bit value; a negative level is a magnification above 1. A value
// scaled to level s is n / 2^s rounded away from zero (n * 2^-s for s < 0).
namespace RZ3LevelMath {

int32_t shiftRoundUp(int32_t n, int s);
int32_t shiftFloor(int32_t n, int s);
bool shiftOverflows(int32_t n, int s);

VXStatus clipRectToLevel(int32_t width, int32_t height, RZ3IntRect& rect, int8_t level);
bool isRectInsideLevel(int32_t width, int32_t height, const RZ3IntRect& rect, int8_t level);
VXStatus dimsAtLevel(int32_t width, int32_t height, int8_t level, int32_t& outW, int32_t& outH);
void scaleRect(const RZ3IntRect& rect, int shift, RZ3IntRect& out);
int scaleRectIfInside(const RZ3IntRect& rect, int shift, const RZ3IntRect& bounds, RZ3IntRect& out);
VXStatus mapRectBetweenLevels(const RZ3IntRect& rect, int step, int32_t width, int32_t height,
                              int8_t targetLevel, RZ3IntRect& out);
bool fitsIn32Bits(double step, double minimum, double maximum, bool extended);

}  // namespace RZ3LevelMath
}  // namespace Vantrel

/*
 * Clips a rectangle to another by keeping the larger low corners and smaller high corners, falling
 * back to the canonical empty rectangle when they cross.
 */
#include "foundation/model/VXIIntRect.h"

#include <algorithm>

namespace Vantrel {

void VXIIntRect::intersect(const VXIIntRect& other) noexcept {
  x0 = std::max(x0, other.x0);
  y0 = std::max(y0, other.y0);
  x1 = std::min(x1, other.x1);
  y1 = std::min(y1, other.y1);
  if (x1 < x0 || y1 < y0) *this = VXIIntRect();
}

VXIIntRect VXIIntRect::intersection(const VXIIntRect& a, const VXIIntRect& b) noexcept {
  VXIIntRect r = a;
  r.intersect(b);
  return r;
}

}  // namespace Vantrel

/*
 * Maps a scene's fractional edges to pixel columns and rows. The first column is the rounded left
 * edge, the last is the rounded right edge minus one, and each count is a difference of rounded
 * edges, so scenes sharing an edge split its pixels between them. Rounding runs in 64 bits and is
 * narrowed to int only at the end.
 */
#include "foundation/model/VXIScene.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vantrel {

namespace {

// E.g. 2.5 gives 3 and -2.5 gives floor(-2.0) = -2, so halves always round up.
int64_t round64(double v) noexcept {
  // Saturated well inside int64 so that differences of two values cannot
  // overflow; NaN counts as 0.
  constexpr double kLimit = 4.0e18;
  if (std::isnan(v)) return 0;
  const double r = std::floor(v + 0.5);
  if (r >= kLimit) return static_cast<int64_t>(kLimit);
  if (r <= -kLimit) return -static_cast<int64_t>(kLimit);
  return static_cast<int64_t>(r);
}

int clampInt(int64_t v) noexcept {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

}  // namespace

VXIScene::VXIScene(const VXIIntRect& rect, double magnification) noexcept
    : m_x(rect.x0),
      m_y(rect.y0),
      m_width(static_cast<double>(rect.getWidth())),
      m_height(static_cast<double>(rect.getHeight())),
      m_mag(magnification) {}

int VXIScene::roundToPixel(double v) noexcept { return clampInt(round64(v)); }

int VXIScene::getFirstCol() const noexcept { return roundToPixel(m_x); }
int VXIScene::getFirstRow() const noexcept { return roundToPixel(m_y); }
int VXIScene::getLastCol() const noexcept { return clampInt(round64(m_x + m_width) - 1); }
int VXIScene::getLastRow() const noexcept { return clampInt(round64(m_y + m_height) - 1); }
// E.g. x 0.4, width 1.2: right edge 1.6 rounds to 2 and left to 0, giving 2 columns, first 0 and
// last 1; x 0.6, width 0.8 gives 1 - 1 = 0 columns.
int VXIScene::getNumCols() const noexcept { return clampInt(round64(m_x + m_width) - round64(m_x)); }
int VXIScene::getNumRows() const noexcept { return clampInt(round64(m_y + m_height) - round64(m_y)); }

void VXIScene::getIntCorners(int& firstCol, int& firstRow, int& lastCol, int& lastRow) const noexcept {
  firstCol = getFirstCol();
  firstRow = getFirstRow();
  lastCol = getLastCol();
  lastRow = getLastRow();
}

VXIIntRect VXIScene::toIntRect() const noexcept {
  return VXIIntRect(getFirstCol(), getFirstRow(), getLastCol(), getLastRow());
}

// The origin moves to 0 but the far edge stays the scene's own unless it passes the limit: x -3,
// width 10, limit 5 gives x 0 and width min(5, 7) - 0 = 5; a scene wholly outside gets width 0.
VXIScene VXIScene::clipToDims(double widthLimit, double heightLimit) const noexcept {
  const double x = std::max(m_x, 0.0);
  const double y = std::max(m_y, 0.0);
  const double w = std::max(std::min(widthLimit, m_x + m_width) - x, 0.0);
  const double h = std::max(std::min(heightLimit, m_y + m_height) - y, 0.0);
  return VXIScene(x, y, w, h, m_mag);
}

}  // namespace Vantrel

#pragma once

#include "foundation/model/VXIIntRect.h"

namespace Vantrel {

// A rectangle of an image at a magnification, in pixels of the image at that
// magnification. Values stay fractional so filters can map scenes between
// resolutions; they become columns and rows only through r(v) = floor(v +
// 0.5), the one rounding rule of the image model, so adjacent scenes neither
// overlap nor leave a gap. A negative magnification means "no scene".
class VXIScene {
 public:
  // The empty scene (0, 0, 0, 0, -1).
  constexpr VXIScene() noexcept = default;
  constexpr VXIScene(double x, double y, double width, double height, double magnification) noexcept
      : m_x(x), m_y(y), m_width(width), m_height(height), m_mag(magnification) {}
  VXIScene(const VXIIntRect& rect, double magnification) noexcept;

  void assign(const VXIScene& other) noexcept { *this = other; }
  bool operator==(const VXIScene& o) const noexcept {
    return m_x == o.m_x && m_y == o.m_y && m_width == o.m_width && m_height == o.m_height && m_mag == o.m_mag;
  }
  bool operator!=(const VXIScene& o) const noexcept { return !(*this == o); }

  double getX() const noexcept { return m_x; }
  double getY() const noexcept { return m_y; }
  double getWidth() const noexcept { return m_width; }
  double getHeight() const noexcept { return m_height; }
  double getMagnification() const noexcept { return m_mag; }
  double getRight() const noexcept { return m_x + m_width; }
  double getBottom() const noexcept { return m_y + m_height; }
  double getCenterX() const noexcept { return m_x + m_width * 0.5; }
  double getCenterY() const noexcept { return m_y + m_height * 0.5; }

  int getFirstCol() const noexcept;
  int getFirstRow() const noexcept;
  int getLastCol() const noexcept;
  int getLastRow() const noexcept;
  int getNumCols() const noexcept;
  int getNumRows() const noexcept;
  void getIntCorners(int& firstCol, int& firstRow, int& lastCol, int& lastRow) const noexcept;
  VXIIntRect toIntRect() const noexcept;

  // Clipped to [0, widthLimit) x [0, heightLimit), same magnification.
  VXIScene clipToDims(double widthLimit, double heightLimit) const noexcept;

  // r(v) = floor(v + 0.5) as an int, saturated to the int range.
  static int roundToPixel(double v) noexcept;

 private:
  double m_x = 0.0;
  double m_y = 0.0;
  double m_width = 0.0;
  double m_height = 0.0;
  double m_mag = -1.0;
};

}  // namespace Vantrel

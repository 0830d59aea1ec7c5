#include "foundation/model/VXIGeoCoord.h"

#include <cstdlib>
#include <cstring>

#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIScene.h"

namespace Vantrel {

namespace {

char* copyText(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

}  // namespace

VXIGeoCoord::VXIGeoCoord() = default;

VXIGeoCoord::VXIGeoCoord(double x, double y, double xRes, double yRes, double xRot, double yRot,
                         const char* wkt)
    : m_x(x), m_y(y), m_xRes(xRes), m_yRes(yRes), m_xRot(xRot), m_yRot(yRot) {
  setWKT(wkt);
}

VXIGeoCoord::VXIGeoCoord(const VXIGeoCoord& other)
    : m_x(other.m_x),
      m_y(other.m_y),
      m_xRes(other.m_xRes),
      m_yRes(other.m_yRes),
      m_xRot(other.m_xRot),
      m_yRot(other.m_yRot) {
  setWKT(other.m_wkt);
}

VXIGeoCoord& VXIGeoCoord::operator=(const VXIGeoCoord& other) {
  if (this != &other) {
    setWKT(other.m_wkt);
    set(other.m_x, other.m_y, other.m_xRes, other.m_yRes, other.m_xRot, other.m_yRot);
  }
  return *this;
}

VXIGeoCoord::~VXIGeoCoord() { std::free(m_wkt); }

void VXIGeoCoord::set(double x, double y, double xRes, double yRes, double xRot, double yRot) {
  m_x = x;
  m_y = y;
  m_xRes = xRes;
  m_yRes = yRes;
  m_xRot = xRot;
  m_yRot = yRot;
}

void VXIGeoCoord::setWKT(const char* wkt) {
  // Copy before freeing: the text handed in may be our own.
  char* copy = copyText(wkt);
  std::free(m_wkt);
  m_wkt = copy;
  if (wkt != nullptr && copy == nullptr) throw VXUtilException(VX_ERR_NO_MEMORY);
}

VXStatus VXIGeoCoord::pixelToGeo(double column, double row, double mag, double& geoX,
                                 double& geoY) const {
  double k = 1.0 / mag;
  geoX = (m_xRes * column + m_xRot * row) * k + m_x;
  geoY = (m_yRot * column + m_yRes * row) * k + m_y;
  return VX_OK;
}

VXStatus VXIGeoCoord::geoToPixel(double geoX, double geoY, double mag, double& column,
                                 double& row) const {
  double d = m_xRes * m_yRes - m_yRot * m_xRot;
  if (d == 0.0) return VX_ERR_FAILURE;
  double dx = geoX - m_x;
  double dy = geoY - m_y;
  double k = mag / d;
  column = (m_yRes * dx - m_xRot * dy) * k;
  row = k * (m_xRes * dy - m_yRot * dx);
  return VX_OK;
}

VXIGeoCoord VXIGeoCoord::getGeoCoordAtScene(const VXIScene& scene) const {
  double c = scene.getFirstCol();
  double r = scene.getFirstRow();
  double k = 1.0 / scene.getMagnification();
  VXIGeoCoord out(*this);
  out.set((m_xRes * c + m_xRot * r) * k + m_x, (m_yRes * r + m_yRot * c) * k + m_y, k * m_xRes,
          k * m_yRes, k * m_xRot, k * m_yRot);
  return out;
}

}  // namespace Vantrel

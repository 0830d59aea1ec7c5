#include "foundation/geo/VXGeoReadout.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/geo/VXGdalLibrary.h"
#include "foundation/geo/VXGeoLock.h"
#include "foundation/geo/VXMgrs.h"
#include "foundation/geo/VXSpatialReference.h"

namespace Vantrel {

namespace {

// EPSG 4326 in its standard form; geographic results come out in degrees,
// x the longitude and y the latitude.
constexpr const char* kWgs84Wkt =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,"
    "AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0,"
    "AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\",0.01745329251994328,AUTHORITY[\"EPSG\",\"9122\"]],"
    "AUTHORITY[\"EPSG\",\"4326\"]]";

constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr int kMgrsPrecision = 5;
constexpr double kPoleLatitude = 90.0;
constexpr double kAntimeridian = 180.0;

}  // namespace

VXGeoReadout::VXGeoReadout() = default;

VXGeoReadout::~VXGeoReadout() {
  std::free(imageWkt_);
  if (!wgs84Transformer_ && !utmTransformer_) return;
  VXGeoScope scope;
  dropTransformers();
}

void VXGeoReadout::dropTransformers() {
  wgs84Transformer_.reset();
  utmTransformer_.reset();
}

int32_t VXGeoReadout::zoneOf(double longitude, double latitude) {
  double v = longitude + 180.0;
  if (!std::isfinite(v)) v = 0.0;
  v = std::fmod(v, 360.0);
  if (v < 0) v += 360.0;
  int32_t n = static_cast<int32_t>(v) / 6 + 1;
  if (n > 60) n = 60;  // fmod of a value just below 360 can round up to it
  return latitude >= 0 ? n : -n;
}

bool VXGeoReadout::wgs84Position(double* x, double* y) const {
  double lon = *x, lat = *y;
  if (!wgs84Transformer_->transform(&lon, &lat)) return false;
  // A geographic image system passes positions off the image through as
  // they are: past a pole there is nothing, past the antimeridian the same
  // meridians come round again.
  if (std::fabs(lat) > kPoleLatitude) return false;
  if (std::fabs(lon) > kAntimeridian) {
    lon = std::fmod(lon + kAntimeridian, 2 * kAntimeridian);
    if (lon < 0) lon += 2 * kAntimeridian;
    lon -= kAntimeridian;
  }
  *x = lon;
  *y = lat;
  return true;
}

VXStatus VXGeoReadout::init(const char* imageWkt) {
  VXStatus status = checkProjSupport();
  if (status != VX_OK) return status;
  if (!imageWkt) return VX_ERR_NULL_ARG;
  VXGdalModule* gdal = gdalModule();
  if (!gdal) return VX_ERR_GDAL_UNAVAILABLE;

  VXGeoScope scope;
  size_t n = std::strlen(imageWkt) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (!copy) return VX_ERR_NO_MEMORY;
  std::memcpy(copy, imageWkt, n);
  std::free(imageWkt_);
  imageWkt_ = copy;

  // A readout set up again forgets the transformers of its old system.
  dropTransformers();
  utmZone_ = 0;
  wgs84Transformer_ = gdal->transformation(imageWkt_, kWgs84Wkt);
  if (!wgs84Transformer_) return VX_ERR_SRS_TRANSFORMER;

  bool geographic = false;
  std::string unit;
  double size = 0.0;
  if (!gdal->units(imageWkt_, &geographic, &unit, &size)) return VX_ERR_SRS_PARSE;
  angularUnits_ = geographic ? size : 0.0;
  linearUnits_ = geographic ? 0.0 : size;
  return VX_OK;
}

VXStatus VXGeoReadout::setUtmZone(int32_t zone) {
  if (zone == utmZone_ && (zone == 0 || utmTransformer_)) return VX_OK;
  if (zone == 0 || zone > 60 || zone < -60) return VX_ERR_BAD_PARAM;
  VXGdalModule* gdal = gdalModule();
  if (!gdal) return VX_ERR_GDAL_UNAVAILABLE;

  VXGeoScope scope;
  utmTransformer_.reset();
  utmZone_ = 0;
  if (!imageWkt_) return VX_ERR_SRS_TRANSFORMER;

  // The zone's transverse Mercator on the WGS 84 ellipsoid: the system the
  // readout reports UTM and MGRS in.
  std::string utmWkt;
  if (gdal->utmWkt(std::abs(zone), zone >= 0, &utmWkt))
    utmTransformer_ = gdal->transformation(imageWkt_, utmWkt.c_str());
  if (!utmTransformer_) return VX_ERR_SRS_TRANSFORMER;
  utmZone_ = zone;
  return VX_OK;
}

VXStatus VXGeoReadout::toUtm(double* x, double* y) {
  if (!x || !y) return VX_ERR_NULL_ARG;
  if (!wgs84Transformer_) return VX_ERR_NOT_INITIALIZED;
  VXGeoScope scope;
  double lon = *x, lat = *y;
  if (!wgs84Position(&lon, &lat)) return VX_ERR_SRS_TRANSFORM;
  VXStatus status = setUtmZone(zoneOf(lon, lat));
  if (status != VX_OK) return status;
  double e = *x, n = *y;
  if (!utmTransformer_->transform(&e, &n)) return VX_ERR_SRS_TRANSFORM;
  *x = e;
  *y = n;
  return VX_OK;
}

VXStatus VXGeoReadout::toMgrs(double x, double y, double* latitude, double* longitude, char* text) {
  if (!latitude || !longitude || !text) return VX_ERR_NULL_ARG;
  if (!wgs84Transformer_) return VX_ERR_NOT_INITIALIZED;
  VXGeoScope scope;
  double lon = x, lat = y;
  if (!wgs84Position(&lon, &lat)) return VX_ERR_SRS_TRANSFORM;
  *longitude = lon;
  *latitude = lat;

  int32_t zone = zoneOf(lon, lat);
  VXStatus status = setUtmZone(zone);
  if (status != VX_OK) return status;
  double e = x, n = y;
  if (!utmTransformer_->transform(&e, &n)) return VX_ERR_SRS_TRANSFORM;
  // Outside the UTM part of MGRS the encoder writes nothing; that is not a
  // failure of the readout.
  encodeMgrs(std::abs(zone), lat * kRadiansPerDegree, e, n, kMgrsPrecision, text);
  return VX_OK;
}

VXStatus VXGeoReadout::toLatLon(double x, double y, double* latitude, double* longitude) {
  if (!latitude || !longitude) return VX_ERR_NULL_ARG;
  if (!wgs84Transformer_) return VX_ERR_NOT_INITIALIZED;
  VXGeoScope scope;
  if (!wgs84Position(&x, &y)) return VX_ERR_SRS_TRANSFORM;
  *longitude = x;
  *latitude = y;
  return VX_OK;
}

}  // namespace Vantrel

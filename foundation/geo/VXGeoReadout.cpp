#include "foundation/geo/VXGeoReadout.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/geo/VXGdalApi.h"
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
  if (wgs84Transformer_) GDALDestroyReprojectionTransformer(wgs84Transformer_);
  if (utmTransformer_) GDALDestroyReprojectionTransformer(utmTransformer_);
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

bool VXGeoReadout::transformPoint(void* transformer, double* x, double* y) {
  double px = *x, py = *y, pz = 0.0;
  int ok = 0;
  // The call reports success even when the point failed; the point's own
  // flag and a finite result are what count.
  if (!GDALReprojectionTransform(transformer, FALSE, 1, &px, &py, &pz, &ok) || !ok) return false;
  if (!std::isfinite(px) || !std::isfinite(py)) return false;
  *x = px;
  *y = py;
  return true;
}

bool VXGeoReadout::wgs84Position(double* x, double* y) const {
  double lon = *x, lat = *y;
  if (!transformPoint(wgs84Transformer_, &lon, &lat)) return false;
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
  if (!loadGdal()) return VX_ERR_SRS_TRANSFORMER;

  VXGeoScope scope;
  size_t n = std::strlen(imageWkt) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (!copy) return VX_ERR_NO_MEMORY;
  std::memcpy(copy, imageWkt, n);
  std::free(imageWkt_);
  imageWkt_ = copy;

  // A readout set up again forgets the transformers of its old system.
  if (utmTransformer_) GDALDestroyReprojectionTransformer(utmTransformer_);
  utmTransformer_ = nullptr;
  utmZone_ = 0;
  if (wgs84Transformer_) GDALDestroyReprojectionTransformer(wgs84Transformer_);
  wgs84Transformer_ = GDALCreateReprojectionTransformer(imageWkt_, kWgs84Wkt);
  if (!wgs84Transformer_) return VX_ERR_SRS_TRANSFORMER;

  OGRSpatialReferenceH srs = OSRNewSpatialReference(imageWkt_);
  if (!srs) return VX_ERR_SRS_PARSE;
  angularUnits_ = 0.0;
  linearUnits_ = 0.0;
  if (OSRIsGeographic(srs))
    angularUnits_ = OSRGetAngularUnits(srs, nullptr);
  else
    linearUnits_ = OSRGetLinearUnits(srs, nullptr);
  OSRDestroySpatialReference(srs);
  return VX_OK;
}

VXStatus VXGeoReadout::setUtmZone(int32_t zone) {
  if (zone == utmZone_ && (zone == 0 || utmTransformer_)) return VX_OK;
  if (zone == 0 || zone > 60 || zone < -60) return VX_ERR_BAD_PARAM;
  if (!loadGdal()) return VX_ERR_SRS_TRANSFORMER;

  VXGeoScope scope;
  if (utmTransformer_) {
    GDALDestroyReprojectionTransformer(utmTransformer_);
    utmTransformer_ = nullptr;
  }
  utmZone_ = 0;
  if (!imageWkt_) return VX_ERR_SRS_TRANSFORMER;

  // The zone's transverse Mercator on the WGS 84 ellipsoid: the system the
  // readout reports UTM and MGRS in.
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  if (srs) {
    if (OSRSetWellKnownGeogCS(srs, "WGS84") == OGRERR_NONE &&
        OSRSetUTM(srs, std::abs(zone), zone >= 0) == OGRERR_NONE) {
      char* utmWkt = nullptr;
      if (OSRExportToWkt(srs, &utmWkt) == OGRERR_NONE && utmWkt)
        utmTransformer_ = GDALCreateReprojectionTransformer(imageWkt_, utmWkt);
      VSIFree(utmWkt);
    }
    OSRDestroySpatialReference(srs);
  }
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
  if (!transformPoint(utmTransformer_, &e, &n)) return VX_ERR_SRS_TRANSFORM;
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
  if (!transformPoint(utmTransformer_, &e, &n)) return VX_ERR_SRS_TRANSFORM;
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

#pragma once

#include <cstdint>
#include <memory>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

class VXGdalTransform;

// Reads positions of an image's coordinate system out as WGS 84 longitude and
// latitude, UTM easting and northing, and MGRS text. Keeps one transformer to
// WGS 84 and one to the UTM zone of the last position asked for; the second
// is rebuilt only when a position falls into another zone or hemisphere.
// Single owner, used from one thread; every GDAL call runs under the geo lock.
class VXGeoReadout {
 public:
  VXGeoReadout();
  ~VXGeoReadout();
  VXGeoReadout(const VXGeoReadout&) = delete;
  VXGeoReadout& operator=(const VXGeoReadout&) = delete;

  // Prepares the WGS 84 transformer and the unit fields. Called once.
  // VX_ERR_GDAL_UNAVAILABLE when GDAL cannot be loaded.
  VXStatus init(const char* imageWkt);

  // In: a position in the image system; out: easting and northing in metres
  // in the UTM zone that contains it. The outputs change only on success.
  VXStatus toUtm(double* x, double* y);

  // Latitude and longitude in degrees of the image position, and its MGRS
  // text at 1 m written into text (at least kMgrsTextCapacity bytes). Outside
  // the UTM part of MGRS the text stays as passed. Latitude and longitude are
  // written once the WGS 84 transform succeeded, the text once the UTM one
  // did; a failed transform never leaves a result in them.
  VXStatus toMgrs(double x, double y, double* latitude, double* longitude, char* text);

  // Latitude and longitude in degrees of the image position, written only on
  // success. The longitude is given in -180..180, as the MGRS zone counts
  // it, however far past the antimeridian the image system runs; a latitude
  // past a pole is no position, and fails like any other transform.
  VXStatus toLatLon(double x, double y, double* latitude, double* longitude);

  // Makes the UTM transformer that of the signed zone (1..60 north,
  // -1..-60 south).
  VXStatus setUtmZone(int32_t zone);

  // Radians per angular unit of a geographic image system, else 0.
  double getAngularUnits() const { return angularUnits_; }
  // Metres per linear unit of a projected or local image system, else 0.
  double getLinearUnits() const { return linearUnits_; }
  int32_t getUtmZone() const { return utmZone_; }

  // Signed UTM zone of a WGS 84 position, without the Norway and Svalbard
  // exceptions; a latitude that is not a number counts as southern.
  static int32_t zoneOf(double longitude, double latitude);

 private:
  // Drops both transformers; under the caller's geo scope.
  void dropTransformers();
  // The WGS 84 position of an image position (x longitude, y latitude), in
  // range; false when it has none. Runs under the caller's geo scope.
  bool wgs84Position(double* x, double* y) const;

  char* imageWkt_ = nullptr;
  std::unique_ptr<VXGdalTransform> wgs84Transformer_;
  int32_t utmZone_ = 0;
  std::unique_ptr<VXGdalTransform> utmTransformer_;
  double angularUnits_ = 0.0;
  double linearUnits_ = 0.0;
};

}  // namespace Vantrel

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "viewer/VXIViewer.h"

namespace Vantrel {

class VXGeoReadout;
class VXIGeoCoord;

// Measurement unit codes shared by the settings, the overlay and the
// Coordinate Options dialog.
enum MeasureUnit : int32_t {
  kUnitFeet = 0,
  kUnitPixels = 1,
  kUnitKilometres = 2,
  kUnitMetres = 3,
  kUnitMiles = 4,
  kUnitNative = 5,
};

// The conversion factor from one unit to another (0 to 4 each), as the
// read-out has always used it (the table is not exactly reciprocal); 1.0
// outside the table.
double unitFactor(int32_t from, int32_t to);

// The degree character of the read-out: 0xB0 when the user's locale names
// the Windows Latin-1 code page ("1252"), else '-'. Reads the locale's name
// from the environment only, so the library's number formatting stays C.
char degreeCharacter();

// "Lat/Long %d%c%d'%.2f\"%c %d%c%d'%.2f\"%c". Seconds are rounded to
// hundredths first and carried into minutes and degrees, so no text shows
// 60.00 seconds. 'N' only for a latitude above 0, 'E' only for a longitude
// above 0.
std::string formatLatLon(double latitude, double longitude, char degree);

// Length in metres of a polyline in the image's coordinates: the sum of the
// WGS 84 geodesics between consecutive points, each segment measured the way
// round the world it is drawn (one that turns through half the world or more
// is cut into pieces of at most a quarter turn along the drawn line); -1.0
// when any point, or a place a segment is cut at, has no geographic position.
double geoLength(VXGeoReadout& readout, const std::vector<VXIGeoPoint>& points);
// Plain Euclidean sum, in the units of the points, for images without a
// readout.
double planarLength(const std::vector<VXIGeoPoint>& points);
// Full-resolution pixel length through the inverse of the geo coord; -1.0
// when the geo coord cannot be inverted.
double pixelLength(const VXIGeoCoord& geo, const std::vector<VXIGeoPoint>& points);

struct MeasuredLength {
  double length = -1.0;
  int32_t unitKind = kUnitMetres;
};
// An image whose spatial reference the readout could not take (no support
// files, say): whether the reference's unit still has a name.
enum class UnreadReference { kNone, kNamedUnit, kUnnamedUnit };
// The length shown for the unit preferences. geoLengthValue is geoLength's
// metres when there is a readout, else planarLength's sum in the image's geo
// units; pixelLengthValue is pixelLength's. Only the one needed is used
// (pass -1.0 when not computed). linearUnits: metres per native unit of a
// projected system, 0 for a geographic one.
MeasuredLength chooseMeasuredLength(bool havePoints, int32_t displayUnits, int32_t geoUnits, bool haveReadout,
                                    double linearUnits, double geoLengthValue, double pixelLengthValue,
                                    UnreadReference unread = UnreadReference::kNone);
// Whether the length must be measured in pixels for these preferences.
bool measuresInPixels(int32_t displayUnits, int32_t geoUnits, bool haveReadout, UnreadReference unread);

// The widest text "Native %.3f %.3f" can give for a position inside an
// image of width x height full-resolution pixels with this geo coord,
// written with `digit` for every digit: with a font's widest digit it is as
// wide as the text of any such position.
std::string widestNativeText(const VXIGeoCoord& geo, uint32_t width, uint32_t height, char digit);

}  // namespace Vantrel

#pragma once

namespace Vantrel {

// Shortest text buffer that encodeMgrs needs: zone, band, square, 2 x 5
// digits and the terminator.
inline constexpr int kMgrsTextCapacity = 16;

// MGRS grid reference without blanks of a UTM position: the zone as two
// digits, the latitude-band letter, the two letters of the 100 km square and
// `precision` (0..5) digits each of easting and northing inside the square.
// Easting and northing are rounded to the nearest unit of the precision (at
// 5, metres) before the square is chosen. The hemisphere is that of the
// latitude. Nothing is written, and false returned, outside the UTM part of
// MGRS (latitudes below -80.5 or above 84.5 degrees, which use the polar
// grid), for a zone outside 1..60, or for a position outside the grid.
bool encodeMgrs(int zone, double latitudeRadians, double easting, double northing, int precision, char* text);

}  // namespace Vantrel

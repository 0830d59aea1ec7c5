#pragma once

#include <cstdint>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

class VXIMetadataDatabase;

// GCTP projection numbers that the conversion knows.
inline constexpr int32_t VX_GCTP_GEOGRAPHIC = 0;
inline constexpr int32_t VX_GCTP_UTM = 1;
inline constexpr int32_t VX_GCTP_STATE_PLANE = 2;
inline constexpr int32_t VX_GCTP_ALBERS = 3;
inline constexpr int32_t VX_GCTP_LAMBERT_CONFORMAL = 4;
inline constexpr int32_t VX_GCTP_MERCATOR = 5;
inline constexpr int32_t VX_GCTP_POLAR_STEREOGRAPHIC = 6;
inline constexpr int32_t VX_GCTP_POLYCONIC = 7;
inline constexpr int32_t VX_GCTP_EQUIDISTANT_CONIC = 8;
inline constexpr int32_t VX_GCTP_TRANSVERSE_MERCATOR = 9;
inline constexpr int32_t VX_GCTP_STEREOGRAPHIC = 10;
inline constexpr int32_t VX_GCTP_LAMBERT_AZIMUTHAL = 11;
inline constexpr int32_t VX_GCTP_AZIMUTHAL_EQUIDISTANT = 12;
inline constexpr int32_t VX_GCTP_GNOMONIC = 13;
inline constexpr int32_t VX_GCTP_ORTHOGRAPHIC = 14;
inline constexpr int32_t VX_GCTP_GENERAL_VERTICAL = 15;
inline constexpr int32_t VX_GCTP_SINUSOIDAL = 16;
inline constexpr int32_t VX_GCTP_EQUIRECTANGULAR = 17;
inline constexpr int32_t VX_GCTP_MILLER = 18;
inline constexpr int32_t VX_GCTP_VAN_DER_GRINTEN = 19;
inline constexpr int32_t VX_GCTP_HOTINE = 20;

inline constexpr int VX_GCTP_PARAMETER_COUNT = 15;

// The spheroid of a projection record; texts are borrowed.
struct VXGctpSpheroid {
  const char* name = nullptr;
  double semiMajorAxis = 0.0;  // metres; 0 means unknown
  double semiMinorAxis = 0.0;
  double eccentricitySquared = 0.0;  // carried, not used
  double radius = 0.0;               // carried, not used
};

// A projection record of the "IMG::" metadata; texts are borrowed.
struct VXGctpProjection {
  int32_t type = 0;  // 0 internal, 1 external
  int32_t number = 0;
  const char* name = nullptr;
  int32_t zone = 0;
  double parameters[VX_GCTP_PARAMETER_COUNT] = {};  // GCTP order; angles in radians
  VXGctpSpheroid spheroid;
};

// Map information: projection name and unit name; texts are borrowed.
struct VXGctpMapInfo {
  const char* projectionName = nullptr;
  const char* unitName = nullptr;
};

// Metres per unit of a unit name (case ignored); false when unknown.
bool gctpUnitFactor(const char* unitName, double* metresPerUnit);
// USGS State Plane zone code of a zone code as such files store it: a
// negative zone is already a USGS code; unknown codes give 0.
int32_t gctpStatePlaneZone(int32_t zone);

// True when records 403 and 401 both exist, or all of 404, 416, 417, 405,
// 406 and 408-411.
bool hasGctpMetadata(const VXIMetadataDatabase* database);

// WKT of the "IMG::" projection records. wkt is written only when a WKT
// results (malloc'ed, the caller frees it); callers pass it null.
VXStatus wktFromGctpMetadata(const VXIMetadataDatabase* database, char** wkt);

// 0 with a new WKT, 1 when no coordinate system results, 8,
// VX_ERR_SRS_GDAL_DATA or VX_ERR_GDAL_UNAVAILABLE. projection may be null
// (map information only).
VXStatus gctpProjectionToWkt(const VXGctpProjection* projection, const VXGctpMapInfo& info, char** wkt);

}  // namespace Vantrel

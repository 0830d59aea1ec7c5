#include "foundation/geo/VXGctpProjection.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/geo/VXGdalApi.h"
#include "foundation/geo/VXGeoLock.h"
#include "foundation/geo/VXSpatialReference.h"
#include "foundation/model/VXIMetadataAccessor.h"
#include "foundation/model/VXIMetadataDatabase.h"

namespace Vantrel {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kDefaultSemiMajor = 6378137.0;
constexpr double kDefaultSemiMinor = 6356752.3;

// Metadata tags of the projection records.
constexpr int32_t kTagUnits = 401;
constexpr int32_t kTagProjectionName = 403;
constexpr int32_t kTagProjectionType = 404;
constexpr int32_t kTagParameters = 405;
constexpr int32_t kTagSpheroidName = 406;
constexpr int32_t kTagSemiMajor = 408;
constexpr int32_t kTagSemiMinor = 409;
constexpr int32_t kTagEccentricitySquared = 410;
constexpr int32_t kTagRadius = 411;
constexpr int32_t kTagProjectionNumber = 416;
constexpr int32_t kTagZone = 417;

struct UnitRow {
  const char* name;
  double metres;
};

constexpr UnitRow kUnits[] = {
    {"meters", 1.0},
    {"meter", 1.0},
    {"m", 1.0},
    {"centimeters", 0.01},
    {"centimeter", 0.01},
    {"cm", 0.01},
    {"millimeters", 0.001},
    {"millimeter", 0.001},
    {"mm", 0.001},
    {"kilometers", 1000.0},
    {"kilometer", 1000.0},
    {"km", 1000.0},
    {"us_survey_feet", 0.3048006096012192},
    {"us_survey_foot", 0.3048006096012192},
    {"feet", 0.3048006096012192},
    {"foot", 0.3048006096012192},
    {"ft", 0.3048006096012192},
    {"international_feet", 0.3048},
    {"international_foot", 0.3048},
    {"inches", 0.0254000508001},
    {"inch", 0.0254000508001},
    {"in", 0.0254000508001},
    {"yards", 0.9144},
    {"yard", 0.9144},
    {"yd", 0.9144},
    {"miles", 1609.344},
    {"mile", 1609.344},
    {"mi", 1609.344},
    {"modified_american_feet", 0.304812253},
    {"modified_american_foot", 0.304812253},
    {"clarke_feet", 0.3047972651},
    {"clarke_foot", 0.3047972651},
    {"indian_feet", 0.3047995142},
    {"indian_foot", 0.3047995142},
};

// ESRI-style zone code as such files store it -> USGS State Plane zone code,
// searched in order; the first match wins. Rows with code 0 stand for zones
// that have no ESRI code.
struct ZoneRow {
  int32_t esri;
  int32_t usgs;
};

constexpr ZoneRow kStatePlaneZones[] = {
    {3101, 101},  {3126, 102},  {3151, 201},  {3176, 202},  {3201, 203},  {3226, 301},  {3251, 302},
    {3276, 401},  {3301, 402},  {3326, 403},  {3351, 404},  {3376, 405},  {3401, 406},  {3426, 407},
    {3451, 501},  {3476, 502},  {3501, 503},  {3526, 600},  {3551, 700},  {3601, 901},  {3626, 902},
    {3576, 903},  {3651, 1001}, {3676, 1002}, {3701, 1101}, {3726, 1102}, {3751, 1103}, {3776, 1201},
    {3801, 1202}, {3826, 1301}, {3851, 1302}, {3876, 1401}, {3901, 1402}, {3926, 1501}, {3951, 1502},
    {3976, 1601}, {4001, 1602}, {4026, 1701}, {4051, 1702}, {6426, 1703}, {4076, 1801}, {4101, 1802},
    {4126, 1900}, {4151, 2001}, {4176, 2002}, {4201, 2101}, {4226, 2102}, {4251, 2103}, {6351, 2111},
    {6376, 2112}, {6401, 2113}, {4276, 2201}, {4301, 2202}, {4326, 2203}, {4351, 2301}, {4376, 2302},
    {4401, 2401}, {4426, 2402}, {4451, 2403}, {0, 2500},    {4476, 2501}, {4501, 2502}, {4526, 2503},
    {0, 2600},    {4551, 2601}, {4576, 2602}, {4601, 2701}, {4626, 2702}, {4651, 2703}, {4676, 2800},
    {4701, 2900}, {4726, 3001}, {4751, 3002}, {4776, 3003}, {4801, 3101}, {4826, 3102}, {4851, 3103},
    {4876, 3104}, {4901, 3200}, {4926, 3301}, {4951, 3302}, {4976, 3401}, {5001, 3402}, {5026, 3501},
    {5051, 3502}, {5076, 3601}, {5101, 3602}, {5126, 3701}, {5151, 3702}, {5176, 3800}, {0, 3900},
    {5201, 3901}, {5226, 3902}, {5251, 4001}, {5276, 4002}, {5301, 4100}, {5326, 4201}, {5351, 4202},
    {5376, 4203}, {5401, 4204}, {5426, 4205}, {5451, 4301}, {5476, 4302}, {5501, 4303}, {5526, 4400},
    {5551, 4501}, {5576, 4502}, {5601, 4601}, {5626, 4602}, {5651, 4701}, {5676, 4702}, {5701, 4801},
    {5726, 4802}, {5751, 4803}, {5776, 4901}, {5801, 4902}, {5826, 4903}, {5851, 4904}, {6101, 5001},
    {6126, 5002}, {6151, 5003}, {6176, 5004}, {6201, 5005}, {6226, 5006}, {6251, 5007}, {6276, 5008},
    {6301, 5009}, {6326, 5010}, {5876, 5101}, {5901, 5102}, {5926, 5103}, {5951, 5104}, {5976, 5105},
    {6001, 5201}, {6026, 5200}, {6076, 5200}, {6051, 5201}, {6051, 5202}, {0, 5300},    {0, 5400}};

// Typed reads of the projection records: a record that is missing or of
// another type or shape leaves the field as it was.
const char* textRecord(const VXIMetadataAccessor& accessor, int32_t tag) {
  const char* text = nullptr;
  return accessor.getString(tag, text) == VX_OK ? text : nullptr;
}

void parameterRecord(const VXIMetadataAccessor& accessor, double* parameters) {
  const double* values = nullptr;
  uint32_t count = 0;
  if (accessor.getFloat64Vector(kTagParameters, values, count) != VX_OK || !values) return;
  if (count > VX_GCTP_PARAMETER_COUNT) count = VX_GCTP_PARAMETER_COUNT;
  std::memcpy(parameters, values, count * sizeof(double));
}

bool isLocalNumber(int32_t number) { return number == VX_GCTP_GENERAL_VERTICAL || number > VX_GCTP_HOTINE; }

// The projection of a record onto S. Returns whether the setter brought a
// geographic base of its own (State Plane does; every other setter keeps
// the base that the projected system started with).
bool applyProjection(OGRSpatialReferenceH s, const VXGctpProjection& p, double semiMajor) {
  const double* q = p.parameters;
  auto deg = [q](int i) { return q[i] * kDegreesPerRadian; };
  const double fe = q[6], fn = q[7];
  switch (p.number) {
    case VX_GCTP_UTM:
      OSRSetUTM(s, p.zone, q[3] >= 0);
      break;
    case VX_GCTP_STATE_PLANE: {
      char* unitName = nullptr;
      const double factor = OSRGetLinearUnits(s, &unitName);
      const std::string unit = unitName ? unitName : "Meter";
      const bool nad83 = std::fabs(semiMajor - kDefaultSemiMajor) < 1.0;
      OSRSetStatePlaneWithUnits(s, gctpStatePlaneZone(p.zone), nad83, unit.c_str(), factor);
      return OSRGetAttrValue(s, "GEOGCS", 0) != nullptr;
    }
    case VX_GCTP_ALBERS:
      OSRSetACEA(s, deg(2), deg(3), deg(5), deg(4), fe, fn);
      break;
    case VX_GCTP_LAMBERT_CONFORMAL:
      OSRSetLCC(s, deg(2), deg(3), deg(5), deg(4), fe, fn);
      break;
    case VX_GCTP_MERCATOR:
      OSRSetMercator(s, deg(5), deg(4), 1.0, fe, fn);
      break;
    case VX_GCTP_POLAR_STEREOGRAPHIC:
      OSRSetPS(s, deg(5), deg(4), 1.0, fe, fn);
      break;
    case VX_GCTP_POLYCONIC:
      OSRSetPolyconic(s, deg(5), deg(4), fe, fn);
      break;
    case VX_GCTP_EQUIDISTANT_CONIC:
      OSRSetEC(s, deg(2), q[8] == 0 ? deg(2) : deg(3), deg(5), deg(4), fe, fn);
      break;
    case VX_GCTP_TRANSVERSE_MERCATOR:
      OSRSetTM(s, deg(5), deg(4), q[2], fe, fn);
      break;
    case VX_GCTP_STEREOGRAPHIC:
      OSRSetStereographic(s, deg(5), deg(4), 1.0, fe, fn);
      break;
    case VX_GCTP_LAMBERT_AZIMUTHAL:
      OSRSetLAEA(s, deg(5), deg(4), fe, fn);
      break;
    case VX_GCTP_AZIMUTHAL_EQUIDISTANT:
      OSRSetAE(s, deg(5), deg(4), fe, fn);
      break;
    case VX_GCTP_GNOMONIC:
      OSRSetGnomonic(s, deg(5), deg(4), fe, fn);
      break;
    case VX_GCTP_ORTHOGRAPHIC:
      OSRSetOrthographic(s, deg(5), deg(4), fe, fn);
      break;
    case VX_GCTP_SINUSOIDAL:
      OSRSetSinusoidal(s, deg(4), fe, fn);
      break;
    case VX_GCTP_EQUIRECTANGULAR:
      OSRSetEquirectangular(s, deg(5), deg(4), fe, fn);
      break;
    case VX_GCTP_MILLER:
      OSRSetMC(s, 0.0, deg(4), fe, fn);
      break;
    case VX_GCTP_VAN_DER_GRINTEN:
      OSRSetVDG(s, deg(4), fe, fn);
      break;
    case VX_GCTP_HOTINE:
      if (q[12] > 0) OSRSetHOM(s, deg(5), deg(4), deg(3), 0.0, q[2], fe, fn);
      break;
    default:
      break;  // geographic: the base alone
  }
  return false;
}

}  // namespace

bool gctpUnitFactor(const char* unitName, double* metresPerUnit) {
  if (!unitName) return false;
  for (const UnitRow& row : kUnits) {
    if (EQUAL(unitName, row.name)) {
      *metresPerUnit = row.metres;
      return true;
    }
  }
  return false;
}

int32_t gctpStatePlaneZone(int32_t zone) {
  if (zone < 0) return -zone;
  // Zone 0 is "no zone": the placeholder rows must not turn it into a real one.
  if (zone == 0) return 0;
  for (const ZoneRow& row : kStatePlaneZones)
    if (row.esri == zone) return row.usgs;
  return 0;
}

bool hasGctpMetadata(const VXIMetadataDatabase* db) {
  if (!db) return false;
  if (db->hasTag(kTagProjectionName) && db->hasTag(kTagUnits)) return true;
  for (int32_t tag : {kTagProjectionType, kTagProjectionNumber, kTagZone, kTagParameters, kTagSpheroidName,
                      kTagSemiMajor, kTagSemiMinor, kTagEccentricitySquared, kTagRadius})
    if (!db->hasTag(tag)) return false;
  return true;
}

VXStatus wktFromGctpMetadata(const VXIMetadataDatabase* db, char** wkt) {
  if (!db || !wkt) return VX_ERR_NULL_ARG;
  const VXIMetadataAccessor accessor(db);
  VXGctpMapInfo info;
  info.projectionName = textRecord(accessor, kTagProjectionName);
  info.unitName = textRecord(accessor, kTagUnits);
  if (!db->hasTag(kTagProjectionType)) return gctpProjectionToWkt(nullptr, info, wkt);

  VXGctpProjection p;
  const char* type = textRecord(accessor, kTagProjectionType);
  p.type = type && std::strcmp(type, "Internal") == 0 ? 0 : 1;
  // Each record is optional: an absent one leaves its field at the default.
  (void)accessor.getIntByTag(kTagProjectionNumber, p.number);
  (void)accessor.getIntByTag(kTagZone, p.zone);
  p.name = info.projectionName;
  parameterRecord(accessor, p.parameters);
  p.spheroid.name = textRecord(accessor, kTagSpheroidName);
  (void)accessor.getFloat64(kTagSemiMajor, p.spheroid.semiMajorAxis);                  // optional, as above
  (void)accessor.getFloat64(kTagSemiMinor, p.spheroid.semiMinorAxis);                  // optional
  (void)accessor.getFloat64(kTagEccentricitySquared, p.spheroid.eccentricitySquared);  // optional
  (void)accessor.getFloat64(kTagRadius, p.spheroid.radius);                            // optional
  return gctpProjectionToWkt(&p, info, wkt);
}

VXStatus gctpProjectionToWkt(const VXGctpProjection* p, const VXGctpMapInfo& info, char** wkt) {
  if (!wkt) return VX_ERR_NULL_ARG;
  VXStatus status = checkGdalData();
  if (status != VX_OK) return status;
  if (!loadGdal()) return VX_ERR_SRS_GDAL_DATA;

  VXGeoScope scope;
  OGRSpatialReferenceH s = OSRNewSpatialReference(nullptr);
  if (!s) return VX_ERR_NO_MEMORY;

  // Naming. A projected system cannot be turned into a local one later, so
  // the projection numbers that give a local system are named local at once.
  const bool local = !p || p->type != 0 || isLocalNumber(p->number);
  if (!p)
    OSRSetLocalCS(s, info.projectionName ? info.projectionName : "");
  else if (local)
    OSRSetLocalCS(s, p->name ? p->name : "");
  else if (p->number != VX_GCTP_GEOGRAPHIC)
    OSRSetProjCS(s, p->name ? p->name : "");

  if (OSRIsProjected(s) || OSRIsLocal(s)) {
    double factor = 1.0;
    if (info.unitName) gctpUnitFactor(info.unitName, &factor);
    OSRSetLinearUnits(s, info.unitName ? info.unitName : "Meter", factor);
  }

  bool exportIt = true;
  if (!p) {
    exportIt = OSRIsLocal(s) != 0;
  } else if (!local) {
    const double a = p->spheroid.semiMajorAxis != 0 ? p->spheroid.semiMajorAxis : kDefaultSemiMajor;
    const double b = p->spheroid.semiMinorAxis != 0 ? p->spheroid.semiMinorAxis : kDefaultSemiMinor;
    // A sphere (b = a) has no flattening: GDAL writes that as an inverse
    // flattening of 0, where 1 / (1 - b / a) would be infinite.
    double inverseFlattening = b < a ? 1.0 / (1.0 - b / a) : 0.0;
    if (!std::isfinite(inverseFlattening) || inverseFlattening < 0) inverseFlattening = 0.0;

    const bool ownBase = applyProjection(s, *p, a);
    // A projected system starts on a WGS 84 base of GDAL's choosing; the
    // record's own datum and spheroid replace it unless the projection
    // brought its datum (State Plane picks NAD27 or NAD83 itself).
    if (!ownBase && !OSRIsLocal(s)) {
      const char* datum = p->spheroid.name ? p->spheroid.name : "unnamed";
      OSRSetGeogCS(s, datum, datum, datum, a, inverseFlattening, nullptr, 0.0, nullptr, 0.0);
    }
  }

  char* out = nullptr;
  status = VX_ERR_FAILURE;
  if (exportIt && OSRExportToWkt(s, &out) == OGRERR_NONE && out && *out) {
    *wkt = takeGdalText(out);
    status = *wkt ? VX_OK : VX_ERR_NO_MEMORY;
  } else {
    VSIFree(out);
  }
  OSRDestroySpatialReference(s);
  return status;
}

}  // namespace Vantrel

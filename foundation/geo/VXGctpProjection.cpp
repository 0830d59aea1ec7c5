/*
 * Turns the "IMG::" projection records of a metadata database into WKT text. wktFromGctpMetadata
 * reads the records through an accessor into a VXGctpMapInfo and, when a projection type record
 * exists, a VXGctpProjection. It then hands both to gctpProjectionToWkt, which checks GDAL's data,
 * gets the loaded GDAL module, works out the metres per unit and the USGS State Plane zone from
 * the two tables, and asks the module for the WKT. The text is built inside a VXGeoScope and then
 * copied into a malloc'ed buffer that the caller frees.
 */
#include "foundation/geo/VXGctpProjection.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/geo/VXGdalLibrary.h"
#include "foundation/geo/VXGeoLock.h"
#include "foundation/geo/VXSpatialReference.h"
#include "foundation/model/VXIMetadataAccessor.h"
#include "foundation/model/VXIMetadataDatabase.h"

namespace Vantrel {

namespace {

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

// Searched case-insensitively by gctpUnitFactor; the plain "feet", "foot" and "ft" names take the
// US survey foot, and only the "international_" names take 0.3048.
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
  // Null whenever getString does not report VX_OK, so a missing or mistyped record reads as
  // absent.
  const char* text = nullptr;
  return accessor.getString(tag, text) == VX_OK ? text : nullptr;
}

void parameterRecord(const VXIMetadataAccessor& accessor, double* parameters) {
  const double* values = nullptr;
  uint32_t count = 0;
  // A failed read or a null vector returns at once, which leaves every parameter at its zero
  // default.
  if (accessor.getFloat64Vector(kTagParameters, values, count) != VX_OK || !values) return;
  // Clamps to the array's 15 slots; a shorter vector fills only the leading ones, e.g. a count of
  // 8 copies parameters[0..7] and leaves slots 8 to 14 at 0.
  if (count > VX_GCTP_PARAMETER_COUNT) count = VX_GCTP_PARAMETER_COUNT;
  std::memcpy(parameters, values, count * sizeof(double));
}

}  // namespace

// Leaves metresPerUnit untouched on a null or unknown name, so the caller presets the default it
// wants (gctpProjectionToWkt presets 1.0).
bool gctpUnitFactor(const char* unitName, double* metresPerUnit) {
  if (!unitName) return false;
  for (const UnitRow& row : kUnits) {
    if (strcasecmp(unitName, row.name) == 0) {
      *metresPerUnit = row.metres;
      return true;
    }
  }
  return false;
}

int32_t gctpStatePlaneZone(int32_t zone) {
  // -3301 gives 3301 directly, with no table search.
  if (zone < 0) return -zone;
  // Zone 0 is "no zone": the placeholder rows must not turn it into a real one.
  if (zone == 0) return 0;
  // Linear search on the ESRI code, e.g. 3126 gives 102; a code found in no row, e.g. 9999, gives
  // 0.
  for (const ZoneRow& row : kStatePlaneZones)
    if (row.esri == zone) return row.usgs;
  return 0;
}

bool hasGctpMetadata(const VXIMetadataDatabase* db) {
  if (!db) return false;
  // The name and units pair suffices by itself; otherwise the full set of nine projection records
  // is needed, and a single missing record returns false.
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
  // With no type record only the map information is converted: the projection is passed as null.
  if (!db->hasTag(kTagProjectionType)) return gctpProjectionToWkt(nullptr, info, wkt);

  VXGctpProjection p;
  const char* type = textRecord(accessor, kTagProjectionType);
  // Only the exact text "Internal" gives 0; a missing record or any other text, even one differing
  // in case, gives 1.
  p.type = type && std::strcmp(type, "Internal") == 0 ? 0 : 1;
  // Each record is optional: an absent one leaves its field at the default.
  (void)accessor.getIntByTag(kTagProjectionNumber, p.number);
  (void)accessor.getIntByTag(kTagZone, p.zone);
  // Shares the pointer already read for the map information rather than reading record 403 again.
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
  // The GDAL data check runs before the module is fetched, so its status is returned even when the
  // module could not be loaded.
  VXStatus status = checkGdalData();
  if (status != VX_OK) return status;
  // Loads the module at its first use; null means it could not be loaded.
  VXGdalModule* gdal = gdalModule();
  if (!gdal) return VX_ERR_GDAL_UNAVAILABLE;

  double metresPerUnit = 1.0;
  // An unknown unit name keeps the factor at 1.0, i.e. metres.
  if (info.unitName) gctpUnitFactor(info.unitName, &metresPerUnit);
  // The zone is converted only for State Plane projections; any other projection, or none, passes
  // 0.
  const int32_t usgsZone = p && p->number == VX_GCTP_STATE_PLANE ? gctpStatePlaneZone(p->zone) : 0;
  std::string text;
  {
    // The scope covers only the module call and closes before the allocation below; an empty
    // result counts as a failure, just as a false return does.
    VXGeoScope scope;
    if (!gdal->wktFromGctp(p, info, metresPerUnit, usgsZone, &text) || text.empty()) return VX_ERR_FAILURE;
  }
  *wkt = static_cast<char*>(std::malloc(text.size() + 1));
  if (!*wkt) return VX_ERR_NO_MEMORY;
  std::memcpy(*wkt, text.c_str(), text.size() + 1);
  return VX_OK;
}

}  // namespace Vantrel

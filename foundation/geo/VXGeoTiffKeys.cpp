/*
 * Converts coordinate-system information between the GeoTIFF tags of a VXTiffTagDirectory, the
 * records of a metadata database, and WKT text. Conversions between tags and WKT run through GDAL
 * on a libgeotiff handle built over the directory, inside a VXGeoScope. Tags and records are moved
 * into each other with VXGeoKeyList and the metadata writer and accessor. The georeference
 * (origin, resolutions, rotations) travels apart from the keys, either as pixel-scale plus
 * tiepoint tags or as a 4x4 transformation matrix, and is shifted by half a pixel when the raster
 * type is pixel-is-area. The metadata-to-WKT paths go through a temporary tag directory, and
 * wktFromGeoRecords tries key records, classic records and GCTP records in turn.
 */
#include "foundation/geo/VXGeoTiffKeys.h"

#include <geotiff.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "foundation/base/VXUtilException.h"
#include "foundation/geo/VXGctpProjection.h"
#include "foundation/geo/VXGdalLibrary.h"
#include "foundation/geo/VXGeoKeyList.h"
#include "foundation/geo/VXGeoLock.h"
#include "foundation/geo/VXIMetadataWriter.h"
#include "foundation/geo/VXSpatialReference.h"
#include "foundation/geo/VXTiffTagDirectory.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIMetadataAccessor.h"
#include "foundation/model/VXIMetadataDatabase.h"

namespace Vantrel {

namespace {

// A key record is named with this prefix, the decimal key id, "::" and libgeotiff's key name;
// metadataToGeoTiffTags reads back only the id.
constexpr const char* kKeyRecordPrefix = "GEOTIFF_NUM::";
// These records hold the value name of single-value short keys; metadataToGeoTiffTags never turns
// them back into keys.
constexpr const char* kValueRecordPrefix = "GEOTIFF_CHAR::";
// The raster type may be stored under either name; when both exist, rasterTypeOf keeps the long
// one because it reads it second.
constexpr const char* kRasterTypeShort = "GEOTIFF_NUM::1025";
constexpr const char* kRasterTypeLong = "GEOTIFF_NUM::1025::GTRasterTypeGeoKey";

// Maps a classic record name to the GeoKey id it is stored under when tags are rebuilt from
// metadata.
struct ClassicKey {
  const char* name;
  uint16_t keyId;
};
constexpr ClassicKey kClassicKeys[] = {
    {"GEO::ModelTypeGeoKey", VX_GEOKEY_MODEL_TYPE},
    {"GEO::ProjectedCSTypeGeoKey", VX_GEOKEY_PROJECTED_CS_TYPE},
    {"GEO::PCSCitationGeoKey", VX_GEOKEY_PCS_CITATION},
};

// hasClassicGeoKeys needs only one of these tags, while classicGeoKeysToWkt needs the projected
// system, datum and unit records all to be readable.
constexpr uint16_t kUnitsTag = 131;
constexpr uint16_t kDatumTag = 201;
constexpr uint16_t kProjectedCsTag = 203;

// A model transformation is a 4x4 matrix stored row by row; only tags with exactly this many
// doubles are read.
constexpr size_t kTransformValues = 16;

// A null text never matches, so record names need no check before the call.
bool startsWith(const char* text, const char* prefix) {
  return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// In each function the handle is declared after its VXGeoScope, so it is destroyed first and
// GTIFFree also runs under the geo lock.
struct GtifDeleter {
  void operator()(GTIF* g) const {
    if (g) GTIFFree(g);
  }
};
using GtifHandle = std::unique_ptr<GTIF, GtifDeleter>;

// Returns the tag only when it holds doubles, at least minimum of them, and a value pointer, so
// callers may index up to minimum - 1 without further checks.
const VXTiffTag* doubleTag(const VXTiffTagDirectory* d, uint16_t tag, uint64_t minimum) {
  const VXTiffTag* t = d->find(tag);
  return t && t->getType() == VX_TIFF_DOUBLE && t->getCount() >= minimum && t->getValues() ? t : nullptr;
}

}  // namespace

// On VXGdalKeysSystem::None, *wkt is not written, so callers set it to null beforehand, as
// geoTiffTagsToMetadata and wktFromGeoRecords do.
VXStatus wktFromGeoTiffTags(VXTiffTagDirectory* directory, char** wkt) {
  if (!directory || !wkt) return VX_ERR_NULL_ARG;
  VXStatus status = checkGdalData();
  if (status != VX_OK) return status;
  VXGdalModule* gdal = gdalModule();
  if (!gdal) return VX_ERR_GDAL_UNAVAILABLE;

  // The text is collected inside the block and copied out after it, so the lock and the handle are
  // released before the allocation.
  std::string text;
  {
    VXGeoScope scope;
    GtifHandle gtif(newGeoTiffHandle(directory));
    if (!gtif) return VX_ERR_FAILURE;
    switch (gdal->wktFromGeoTiffKeys(gtif.get(), &text)) {
      case VXGdalKeysSystem::Failed:
        return VX_ERR_FAILURE;
      case VXGdalKeysSystem::None:
        return VX_OK;
      case VXGdalKeysSystem::Wkt:
        break;
    }
  }
  *wkt = static_cast<char*>(std::malloc(text.size() + 1));
  if (!*wkt) return VX_ERR_NO_MEMORY;
  // The copy includes the terminating null; the caller frees the result with free().
  std::memcpy(*wkt, text.c_str(), text.size() + 1);
  return VX_OK;
}

VXStatus wktToGeoTiffTags(const char* wkt, VXTiffTagDirectory* directory) {
  if (!wkt || !directory) return VX_ERR_NULL_ARG;
  VXStatus status = checkGdalData();
  if (status != VX_OK) return status;
  VXGdalModule* gdal = gdalModule();
  if (!gdal) return VX_ERR_GDAL_UNAVAILABLE;
  VXGeoScope scope;
  GtifHandle gtif(newGeoTiffHandle(directory));
  if (!gtif) return VX_ERR_FAILURE;
  // GTIFWriteKeys runs only when GDAL has set the keys; it stores them in the directory through
  // geoTiffTagSet.
  return gdal->setGeoTiffKeys(gtif.get(), wkt) && GTIFWriteKeys(gtif.get()) ? VX_OK : VX_ERR_FAILURE;
}

// Pixel-is-area (1) is the answer when no record states a type; an unreadable record keeps the
// earlier value.
int32_t rasterTypeOf(const VXIMetadataDatabase* database) {
  VXIMetadataAccessor accessor(database);
  int32_t type = VX_RASTER_PIXEL_IS_AREA;
  int32_t value = 0;
  if (accessor.getIntByName(kRasterTypeShort, value) == VX_OK) type = value;
  if (accessor.getIntByName(kRasterTypeLong, value) == VX_OK) type = value;
  return type;
}

// Each key becomes one record. A failed write stops the function, and the records written so far
// stay in the database.
VXStatus geoTiffTagsToMetadata(VXTiffTagDirectory* directory, VXIMetadataDatabase* database) {
  if (!directory || !database) return VX_ERR_NULL_ARG;
  VXGeoKeyList keys;
  VXStatus status = keys.readFromTags(directory);
  if (status != VX_OK) return status;

  VXIMetadataWriter writer(database);
  for (const VXGeoKeyEntry* key = keys.first(); key; key = key->getNext()) {
    std::string keyName, valueName;
    {
      VXGeoScope scope;  // libgeotiff's name tables
      const char* name = GTIFKeyName(static_cast<geokey_t>(key->getKeyId()));
      keyName = name ? name : "";
      if (key->getType() == VX_TIFF_SHORT && key->getCount() == 1) {
        const uint16_t v = *static_cast<const uint16_t*>(key->getValues());
        const char* value = GTIFValueName(static_cast<geokey_t>(key->getKeyId()), v);
        valueName = value ? value : "";
      }
    }
    // Example: key 1025, named GTRasterTypeGeoKey, gives "GEOTIFF_NUM::1025::GTRasterTypeGeoKey",
    // the long name that rasterTypeOf reads. A key name libgeotiff does not know leaves nothing
    // after the last "::".
    const std::string recordName = kKeyRecordPrefix + std::to_string(key->getKeyId()) + "::" + keyName;
    switch (key->getType()) {
      case VX_TIFF_ASCII:
        status = writer.putStringByName(recordName.c_str(), static_cast<const char*>(key->getValues()));
        break;
      case VX_TIFF_SHORT:
        status = writer.putUint16VectorByName(
            recordName.c_str(), static_cast<const uint16_t*>(key->getValues()), key->getCount());
        // The value-name record is named by the key name alone, without the id.
        if (status == VX_OK && key->getCount() == 1)
          status = writer.putStringByName((kValueRecordPrefix + keyName).c_str(), valueName.c_str());
        break;
      case VX_TIFF_DOUBLE:
        status = writer.putFloat64VectorByName(recordName.c_str(),
                                               static_cast<const double*>(key->getValues()), key->getCount());
        break;
      // Keys of other types are skipped without failing.
      default:
        status = VX_OK;
        break;
    }
    if (status != VX_OK) return status;
  }

  double x = 0, y = 0, xRes = 0, yRes = 0, xRot = 0, yRot = 0;
  const VXTiffTag* scale = doubleTag(directory, VX_TIFFTAG_MODEL_PIXEL_SCALE, 2);
  const double* s = scale ? static_cast<const double*>(scale->getValues()) : nullptr;
  // A zero scale in either direction falls through to the matrix. Rotations stay 0 on this path.
  if (s && s[0] != 0 && s[1] != 0) {
    const VXTiffTag* tie = doubleTag(directory, VX_TIFFTAG_MODEL_TIEPOINT, 6);
    // A scale without a usable tiepoint ends the function successfully, with the keys written but
    // no georeference.
    if (!tie) return VX_OK;
    const double* t = static_cast<const double*>(tie->getValues());
    xRes = s[0];
    // The y step is made negative whatever sign the tag stores.
    yRes = -std::abs(s[1]);
    // Example: tiepoint raster (0.5, 0.5) at model (100, 200) with scale (2, 2) gives xRes 2 and
    // yRes -2. Then x = 100 - 2 * 0.5 = 99 and y = 200 + 2 * 0.5 = 201, the model position of
    // raster (0, 0).
    x = t[3] - xRes * t[0];
    y = t[4] - yRes * t[1];
  } else {
    // Matrix row one holds xRes, xRot and x at indices 0, 1 and 3; row two holds yRot, yRes and y
    // at 4, 5 and 7. The z and perspective terms are not read.
    const VXTiffTag* matrix = directory->find(VX_TIFFTAG_MODEL_TRANSFORMATION);
    if (!matrix || matrix->getType() != VX_TIFF_DOUBLE || matrix->getCount() != kTransformValues ||
        !matrix->getValues())
      return VX_OK;
    const double* m = static_cast<const double*>(matrix->getValues());
    xRes = m[0];
    xRot = m[1];
    x = m[3];
    yRot = m[4];
    yRes = m[5];
    y = m[7];
  }
  // Tiepoints of pixel-is-area rasters give the outer corner of the pixel:
  // its centre lies half a column and half a row further, rotation terms
  // included.
  if (rasterTypeOf(database) == VX_RASTER_PIXEL_IS_AREA) {
    // Continuing the example, a pixel-is-area raster moves x to 99 + 1 = 100 and y to 201 - 1 =
    // 200.
    x += (xRes + xRot) * 0.5;
    y += (yRot + yRes) * 0.5;
  }
  char* wkt = nullptr;
  // The georeference is written without a spatial reference when the keys
  // give none: no text leaves the WKT empty.
  (void)wktFromGeoTiffTags(directory, &wkt);
  VXIGeoCoord geo(x, y, xRes, yRes, xRot, yRot, wkt);
  // free accepts null, so this holds whether or not a WKT was found.
  std::free(wkt);
  return writeGeoCoordToMetadata(geo, database);
}

// The georeference is written first, then the keys. The WKT record is converted through GDAL only
// when no key records exist, so key records take precedence over it.
VXStatus metadataToGeoTiffTags(const VXIMetadataDatabase* database, VXTiffTagDirectory* directory) {
  if (!database || !directory) return VX_ERR_NULL_ARG;
  VXIMetadataAccessor accessor(database);
  VXIGeoCoord geo;
  VXStatus status;
  if (accessor.getGeoCoord(geo) == VX_OK) {
    double x = geo.getX(), y = geo.getY();
    // Reverses the half-pixel shift that geoTiffTagsToMetadata applies, so reading tags and
    // writing them back gives the original tiepoint.
    if (rasterTypeOf(database) == VX_RASTER_PIXEL_IS_AREA) {
      x -= (geo.getXRes() + geo.getXRot()) * 0.5;
      y -= (geo.getYRot() + geo.getYRes()) * 0.5;
    }
    // A pixel scale states a north-up y step (readers take its y value as a
    // size): rows that run south to north need the matrix, as rotation does.
    if (!geo.isNorthUpGrid()) {
      const double m[kTransformValues] = {
          geo.getXRes(), geo.getXRot(), 0, x, geo.getYRot(), geo.getYRes(), 0, y, 0, 0, 0, 0, 0, 0, 0, 1};
      status = directory->insertNew(VX_TIFFTAG_MODEL_TRANSFORMATION, VX_TIFF_DOUBLE, kTransformValues, m);
      if (status != VX_OK) return status;
    } else {
      // The reader takes -|s[1]|, so a north-up y resolution of -2 is written as 2 and read back
      // as -2.
      const double scale[3] = {geo.getXRes(), -geo.getYRes(), 0};
      const double tie[6] = {0, 0, 0, x, y, 0};
      if ((status = directory->insertNew(VX_TIFFTAG_MODEL_PIXEL_SCALE, VX_TIFF_DOUBLE, 3, scale)) != VX_OK ||
          (status = directory->insertNew(VX_TIFFTAG_MODEL_TIEPOINT, VX_TIFF_DOUBLE, 6, tie)) != VX_OK)
        return status;
    }
  }

  VXGeoKeyList keys;
  // Records that are neither prefixed key records nor classic names are ignored, and that includes
  // the "GEOTIFF_CHAR::" value-name records.
  for (uint32_t i = 0; i < database->getCount(); ++i) {
    const VXIMetadataRecord* record = nullptr;
    if (database->getByIndex(i, record) != VX_OK || !record) continue;
    const char* name = record->getTagName();
    long id = -1;
    if (startsWith(name, kKeyRecordPrefix)) {
      char* end = nullptr;
      // strtol stops at the first non-digit, so "GEOTIFF_NUM::1025::GTRasterTypeGeoKey" yields
      // 1025. With no digits after the prefix, end stays at the prefix and the record is skipped.
      id = std::strtol(name + std::strlen(kKeyRecordPrefix), &end, 10);
      if (end == name + std::strlen(kKeyRecordPrefix)) id = -1;
    } else {
      for (const ClassicKey& c : kClassicKeys)
        if (name && std::strcmp(name, c.name) == 0) id = c.keyId;
    }
    // Ids outside the 16-bit range are skipped rather than truncated.
    if (id < 0 || id > 0xFFFF) continue;

    uint32_t count = 0;
    const void* data = record->getVectorData(count);
    const uint16_t keyId = static_cast<uint16_t>(id);
    try {
      switch (record->getDataType()) {
        case VXI_MD_UINT16:
        case VXI_MD_SINT16:
          // Key value counts are 16-bit, so a longer vector fails the whole conversion.
          if (!data || count > 0xFFFF) return VX_ERR_FAILURE;
          keys.insert(new VXGeoKeyEntry(keyId, VX_TIFF_SHORT, static_cast<uint16_t>(count), data));
          break;
        case VXI_MD_FLOAT64:
          if (!data || count > 0xFFFF) return VX_ERR_FAILURE;
          keys.insert(new VXGeoKeyEntry(keyId, VX_TIFF_DOUBLE, static_cast<uint16_t>(count), data));
          break;
        case VXI_MD_ASCII: {
          const char* const* texts = static_cast<const char* const*>(data);
          // ASCII records hold an array of char pointers, the layout putStringByName stores. Only
          // the first one is used, and a missing one becomes the empty string, stored with its
          // terminator as length 1.
          const char* text = texts && count > 0 && texts[0] ? texts[0] : "";
          const size_t length = std::strlen(text) + 1;
          if (length > 0xFFFF) return VX_ERR_FAILURE;
          keys.insert(new VXGeoKeyEntry(keyId, VX_TIFF_ASCII, static_cast<uint16_t>(length), text));
          break;
        }
        default:
          // A record of any other data type under a key name fails the whole conversion.
          return VX_ERR_FAILURE;
      }
    } catch (const VXUtilException& e) {
      return e.getCode();
    } catch (const std::bad_alloc&) {
      return VX_ERR_NO_MEMORY;
    }
  }
  if (keys.getCount() > 0) return keys.writeToTags(directory);
  const char* wkt = nullptr;
  if (accessor.getString(VXI_TAG_WKT, wkt) == VX_OK && wkt) return wktToGeoTiffTags(wkt, directory);
  return VX_OK;
}

VXStatus wktFromGeoTiffMetadata(const VXIMetadataDatabase* database, char** wkt) {
  VXTiffTagDirectory directory;
  VXStatus status = metadataToGeoTiffTags(database, &directory);
  if (status != VX_OK) return status;
  return wktFromGeoTiffTags(&directory, wkt);
}

VXStatus wktToGeoTiffMetadata(const char* wkt, VXIMetadataDatabase* database) {
  VXTiffTagDirectory directory;
  VXStatus status = wktToGeoTiffTags(wkt, &directory);
  if (status != VX_OK) return status;
  return geoTiffTagsToMetadata(&directory, database);
}

namespace {

// wktFromClassicGeoKeys with the status of the conversion (0 when the
// records are incomplete).
VXStatus classicGeoKeysToWkt(const VXIMetadataDatabase* database, char** wkt) {
  // Returns VX_OK with *wkt untouched when any of the three records cannot be read.
  VXIMetadataAccessor accessor(database);
  uint16_t code = 0, datum = 0, units = 0;
  if (accessor.getProjectedCSType(code) != VX_OK || accessor.getHorizontalDatum(datum) != VX_OK ||
      accessor.getHorizontalUnits(units) != VX_OK)
    return VX_OK;
  return wktFromEpsgCode(code, wkt);
}

}  // namespace

void wktFromClassicGeoKeys(const VXIMetadataDatabase* database, char** wkt) {
  if (!database || !wkt) return;
  // An unknown code leaves the WKT empty, which is this function's answer.
  (void)classicGeoKeysToWkt(database, wkt);
}

VXStatus wktFromGeoRecords(const VXIMetadataDatabase* database, char** wkt) {
  if (!database || !wkt) return VX_ERR_NULL_ARG;
  *wkt = nullptr;
  // A set of records that names no system, or one that does not convert,
  // is no WKT; only GDAL's absence is told.
  bool unread = false;
  // Notes whether any attempt failed because GDAL is missing; every other failure is dropped.
  const auto tried = [&](VXStatus status) { unread = unread || status == VX_ERR_GDAL_UNAVAILABLE; };
  if (hasGeoTiffKeyRecords(database)) tried(wktFromGeoTiffMetadata(database, wkt));
  // A later source is tried only while no WKT has been found, so key records win over classic
  // records, and classic records win over GCTP records.
  if (*wkt == nullptr && hasClassicGeoKeys(database)) tried(classicGeoKeysToWkt(database, wkt));
  if (*wkt == nullptr && hasGctpMetadata(database)) tried(wktFromGctpMetadata(database, wkt));
  // A WKT from a later source hides a GDAL error from an earlier one.
  return *wkt == nullptr && unread ? VX_ERR_GDAL_UNAVAILABLE : VX_OK;
}

bool hasGeoTiffTags(const VXTiffTagDirectory* directory) {
  if (!directory) return false;
  for (uint16_t tag : {VX_TIFFTAG_MODEL_PIXEL_SCALE, VX_TIFFTAG_INTERGRAPH_MATRIX, VX_TIFFTAG_MODEL_TIEPOINT,
                       VX_TIFFTAG_MODEL_TRANSFORMATION, VX_TIFFTAG_GEO_KEY_DIRECTORY,
                       VX_TIFFTAG_GEO_DOUBLE_PARAMS, VX_TIFFTAG_GEO_ASCII_PARAMS})
    if (directory->find(tag)) return true;
  return false;
}

bool hasGeoTiffKeyRecords(const VXIMetadataDatabase* database) {
  if (!database) return false;
  for (uint32_t i = 0; i < database->getCount(); ++i) {
    const VXIMetadataRecord* record = nullptr;
    if (database->getByIndex(i, record) != VX_OK || !record) continue;
    if (startsWith(record->getTagName(), kKeyRecordPrefix) ||
        startsWith(record->getTagName(), kValueRecordPrefix))
      return true;
  }
  return false;
}

VXStatus removeGeoTiffKeyRecords(VXIMetadataDatabase* database) {
  if (!database) return VX_ERR_NULL_ARG;
  // Walks from the end, so removing a record does not shift the indices still to be visited.
  for (uint32_t i = database->getCount(); i-- > 0;) {
    const VXIMetadataRecord* record = nullptr;
    if (database->getByIndex(i, record) != VX_OK || !record) continue;
    const char* name = record->getTagName();
    if (!startsWith(name, kKeyRecordPrefix) && !startsWith(name, kValueRecordPrefix)) continue;
    const std::string copy(name);  // the record goes with its name
    const VXStatus status = database->removeByName(copy.c_str());
    if (status != VX_OK) return status;
  }
  return VX_OK;
}

bool hasClassicGeoKeys(const VXIMetadataDatabase* database) {
  return database &&
         (database->hasTag(kProjectedCsTag) || database->hasTag(kDatumTag) || database->hasTag(kUnitsTag));
}

}  // namespace Vantrel

#pragma once

#include <cstdint>

#include "foundation/base/VXStatus.h"

struct gtiff;  // libgeotiff's handle (GTIF)

namespace Vantrel {

class VXIMetadataDatabase;
class VXTiffTagDirectory;

// GeoKey ids with a meaning of their own here.
inline constexpr uint16_t VX_GEOKEY_MODEL_TYPE = 1024;
inline constexpr uint16_t VX_GEOKEY_RASTER_TYPE = 1025;
inline constexpr uint16_t VX_GEOKEY_PROJECTED_CS_TYPE = 3072;
inline constexpr uint16_t VX_GEOKEY_PCS_CITATION = 3073;

// Raster types: tiepoints at the outer corner of a pixel, or at its centre.
inline constexpr int32_t VX_RASTER_PIXEL_IS_AREA = 1;
inline constexpr int32_t VX_RASTER_PIXEL_IS_POINT = 2;

// A libgeotiff handle over the tag directory (which must outlive it): the
// library reads the keys through geoTiffTagGet when it is built and writes
// them through geoTiffTagSet in GTIFWriteKeys. Null on failure; free with
// GTIFFree. Call it under the geo lock.
gtiff* newGeoTiffHandle(VXTiffTagDirectory* directory);

// The three callbacks of the handle; tif is the directory.
int geoTiffTagGet(void* tif, unsigned short tag, int* count, void* values);
int geoTiffTagSet(void* tif, unsigned short tag, int count, void* values);
int geoTiffTagType(void* tif, unsigned short tag);

// Conversions. WKT results are malloc'ed and belong to the caller; they stay
// null when no coordinate system results.
VXStatus wktFromGeoTiffTags(VXTiffTagDirectory* directory, char** wkt);
VXStatus wktToGeoTiffTags(const char* wkt, VXTiffTagDirectory* directory);
VXStatus geoTiffTagsToMetadata(VXTiffTagDirectory* directory, VXIMetadataDatabase* database);
VXStatus metadataToGeoTiffTags(const VXIMetadataDatabase* database, VXTiffTagDirectory* directory);
VXStatus wktFromGeoTiffMetadata(const VXIMetadataDatabase* database, char** wkt);
VXStatus wktToGeoTiffMetadata(const char* wkt, VXIMetadataDatabase* database);
// WKT of the projected-system code of the classic "GEO::" records (the datum
// and unit records must exist too); wkt stays null when any is missing.
void wktFromClassicGeoKeys(const VXIMetadataDatabase* database, char** wkt);
// The coordinate system that the records of a database describe, as the
// wavelet readers take it: GeoTIFF key records, else the classic "GEO::"
// records, else GCTP projection records (wkt null when they describe none
// that converts). VX_ERR_GDAL_UNAVAILABLE, wkt null, when some describe one
// and GDAL, which reads them, cannot be loaded; else 0.
VXStatus wktFromGeoRecords(const VXIMetadataDatabase* database, char** wkt);

bool hasGeoTiffTags(const VXTiffTagDirectory* directory);
bool hasGeoTiffKeyRecords(const VXIMetadataDatabase* database);
// Removes every "GEOTIFF_NUM::" and "GEOTIFF_CHAR::" record.
VXStatus removeGeoTiffKeyRecords(VXIMetadataDatabase* database);
bool hasClassicGeoKeys(const VXIMetadataDatabase* database);

// Raster type of the key records of a database (1 when none says).
int32_t rasterTypeOf(const VXIMetadataDatabase* database);

}  // namespace Vantrel

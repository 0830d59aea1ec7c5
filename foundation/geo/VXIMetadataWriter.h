#pragma once

#include <cstdint>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIMetadataAccessor.h"

namespace Vantrel {

class VXIGeoCoord;
class VXIImage;
class VXIMetadataDatabase;
class VXIPixel;
class VXIPixelLookupTable;

// The writing half of the metadata accessor: stores an image's properties
// as the standard "IMAGE::" records (the layouts, codes and words the
// accessor reads). Every put replaces: a record of the same name is removed
// first, then the new one is added, and the add's status is returned.
// It reads through the accessor it derives from; it does not own the
// database.
class VXIMetadataWriter : public VXIMetadataAccessor {
 public:
  explicit VXIMetadataWriter(VXIMetadataDatabase* database);

  VXStatus putString(int32_t tag, const char* text);
  VXStatus putStringByName(const char* name, const char* text);
  VXStatus putUint16ByName(const char* name, uint16_t value);
  VXStatus putUint16VectorByName(const char* name, const uint16_t* values, uint32_t count);
  VXStatus putUint32(int32_t tag, uint32_t value);
  VXStatus putFloat64(int32_t tag, double value);
  VXStatus putFloat64VectorByName(const char* name, const double* values, uint32_t count);
  VXStatus putUint8Vector(int32_t tag, const uint8_t* values, uint32_t count);

  VXStatus putInputFormat(const char* text);
  VXStatus putInputName(const char* text);
  VXStatus putInputFileSize(double bytes);

  // Dimensions, pixel properties, and whichever of dynamic range, lookup
  // table, background, no-data pixel and georeference the image has, in
  // that order; stops at the first failure (what was written stays).
  VXStatus putImageProperties(const VXIImage& image);
  VXStatus putDimensions(uint32_t width, uint32_t height);
  // Colour scheme, data type, and the precision when it is not the full
  // width of the samples (or a precision record already exists).
  VXStatus putPixelProps(const VXIPixel& pixel);
  // Window and level: scalars when every band has the same, else vectors.
  VXStatus putDynamicRange(const VXIPixel& minimum, const VXIPixel& maximum);
  // Only 3-band uint8 tables (50003 otherwise), as a (3, entries) array.
  VXStatus putLookupTable(const VXIPixelLookupTable& table);
  // Record 103 for uint8 pixels, else 119.
  VXStatus putBackgroundPixel(const VXIPixel& pixel);
  VXStatus putNoDataPixel(const VXIPixel& pixel);
  // Origin and resolutions; rotations when one is not 0 or rows run south
  // to north (a positive y resolution); the WKT when there is one.
  VXStatus putGeoCoord(const VXIGeoCoord& geo);
  // The modification words of the flags ("LOSSLESS" for none).
  VXStatus putModifications(uint32_t flags);

 private:
  VXStatus replace(const char* name, int type, const void* data, uint32_t count);
  VXStatus putPixelRecord(int32_t tag, const VXIPixel& pixel);

  VXIMetadataDatabase* m_database;
};

// Writes a georeference into a metadata database (the geo records of
// VXIMetadataWriter::putGeoCoord).
VXStatus writeGeoCoordToMetadata(const VXIGeoCoord& geo, VXIMetadataDatabase* database);

// The text that putModifications stores for the flags.
void modificationsText(uint32_t flags, char* buffer, uint32_t size);

}  // namespace Vantrel

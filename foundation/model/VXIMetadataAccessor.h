#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIPixelCodes.h"

namespace Vantrel {

class VXIMetadataDatabase;
class VXIPixel;
class VXIPixelLookupTable;
class VXIGeoCoord;

// Typed access to the standard "IMAGE::" records of a metadata database and
// their conversion into image properties. It does not own the database.
//
// Getters find the record (50503 when missing), check its type (50021) and
// its shape (50029), and write their outputs only on success. Borrowed
// outputs stay valid while the record does.
class VXIMetadataAccessor {
 public:
  // Reads and changes the database.
  explicit VXIMetadataAccessor(VXIMetadataDatabase* database);
  // Reads only; the remove operations answer 4 (not set up for the call).
  explicit VXIMetadataAccessor(const VXIMetadataDatabase* database);

  // The text of modification flags as the modifications record holds it:
  // "LOSSLESS" for none, the flags' words in their fixed order, "UNKNOWN"
  // for flags without a word.
  static std::string modificationsText(uint32_t flags);

  VXStatus getString(int32_t tag, const char*& text) const;
  VXStatus getUint8(int32_t tag, uint8_t& value) const;
  VXStatus getUint16(int32_t tag, uint16_t& value) const;
  VXStatus getUint32(int32_t tag, uint32_t& value) const;
  VXStatus getFloat64(int32_t tag, double& value) const;
  VXStatus getFloat64Vector(int32_t tag, const double*& values, uint32_t& count) const;
  VXStatus getUint8Vector(int32_t tag, const uint8_t*& values, uint32_t& count) const;
  // Any integer type up to 32 bits, widened to int32 (uint32 bit for bit).
  // The shape is tested before the type.
  VXStatus getIntByTag(int32_t tag, int32_t& value) const;
  VXStatus getIntByName(const char* name, int32_t& value) const;

  // The records of the linear map from stored samples to the values they
  // stand for (value = sample x scale + offset), one float64 per band, as
  // a file states it (GDAL's band scale and offset). Absent, the samples
  // are the values.
  static constexpr const char* kValueScaleRecord = "IMAGE::VALUE_SCALE";
  static constexpr const char* kValueOffsetRecord = "IMAGE::VALUE_OFFSET";
  // Both, bands values each (a missing one: scale 1, offset 0); 50503 when
  // neither record exists, 50021 or 50029 for a record of another type or
  // length.
  VXStatus getValueScaling(uint16_t bands, std::vector<double>& scale, std::vector<double>& offset) const;

  VXStatus getInputName(const char*& text) const;
  VXStatus getInputFileSize(double& bytes) const;
  VXStatus getHorizontalUnits(uint16_t& units) const;
  VXStatus getHorizontalDatum(uint16_t& datum) const;
  VXStatus getProjectedCSType(uint16_t& code) const;

  // Colour space and data type from the colour-scheme and data-type records,
  // precision from bits-per-sample or the dynamic-range records. The pixel
  // is rebuilt with default samples (keeping its band count) before the
  // precision is read, so a failure there leaves it rebuilt.
  VXStatus getPixelProps(VXIPixel& pixel) const;
  // Every sample of the two pixels from the window and level records (3 when
  // the pixels differ in band count).
  VXStatus getDynamicRange(VXIPixel& minimum, VXIPixel& maximum) const;
  // A new table owned by the caller, or null when the record is absent.
  VXStatus getColorMap(const VXIPixel& imagePixel, VXIPixelLookupTable*& table) const;
  // Sample values from the background record (or, for uint8 pixels without
  // one, the no-data-value record).
  VXStatus getBackgroundPixel(VXIPixel& pixel) const;
  // Sample values from the transparent (no-data) record.
  VXStatus getTransparencyPixel(VXIPixel& pixel) const;
  // The same record's values as numbers, bands of them (0 past the
  // record's length), for a reader that keeps them only where its samples
  // hold them (VXIImageReader::adoptNoDataValues).
  VXStatus getTransparencyValues(uint16_t bands, std::vector<double>& values) const;
  // The six numbers (and the WKT when its record exists) of the georeference
  // records. The y resolution is north-up unless both rotation records
  // exist, which give the map with every sign as written. A step of 0
  // stays 0 (VXIGeoCoord::mapsArea tells such a map).
  VXStatus getGeoCoord(VXIGeoCoord& geo) const;
  // Modification flags parsed from the modifications record.
  VXStatus getModifications(uint32_t& flags) const;

  // Removal of the records that restate image properties, once a reader has
  // taken them over. Each removes those of its records that exist and
  // returns the first failing removal's status.
  VXStatus removeImagePropertyRecords();
  VXStatus removePixelPropsRecords();
  VXStatus removeBackgroundRecords();
  VXStatus removeTransparencyRecord();
  VXStatus removeGeoRecords();

 private:
  VXStatus removeTags(const int32_t* tags, int count);

  const VXIMetadataDatabase* m_read;
  VXIMetadataDatabase* m_write;
};

// Fills the first samples of a pixel from a vector record (50507 when the
// record is not a vector). Elements as wide as the sample are copied byte
// for byte; elements of another width are converted by value, so a narrow
// record is never read past its end.
VXStatus readPixelFromTag(const VXIMetadataDatabase* database, int32_t tag, VXIPixel& pixel);

// Maps between sample data types and metadata element types; 0 when the
// type has no counterpart.
int32_t imageToMetadataDataType(VXIDataType type);
VXIDataType metadataToImageDataType(int32_t type);

// Binary digits of the larger magnitude of the range a window and level
// describe (1 below 2).
int32_t windowLevelToPrecision(double window, double level);

}  // namespace Vantrel

/*
 * Stores an image's properties in a metadata database through VXIMetadataWriter, which derives
 * from the accessor that reads them back. Scalar and vector puts turn a tag into its record name
 * and go through replace, which removes any record of that name before adding the new one. The
 * lookup table and pixel records remove by tag and build their records themselves.
 * putImageProperties chains the individual puts. The free functions writeGeoCoordToMetadata and
 * modificationsText serve callers without a writer. Colour spaces and pixel data types are stored
 * as codes taken from two fixed tables.
 */
#include "foundation/geo/VXIMetadataWriter.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIImage.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXIMetadataAccessor.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIPixelLookupTable.h"
#include "foundation/model/VXISample.h"

namespace Vantrel {

namespace {

// 50003 also names an unexpected pixel layout when writing metadata.
constexpr VXStatus kErrPixelLayout = VX_ERR_MERGE_MODE;
// Buffer size for the modification text; modificationsText cuts a longer text.
constexpr uint32_t kModificationBuffer = 256;
constexpr uint32_t kLutBands = 3;

// Maps each colour space, alpha and premultiplied variants included, to the scheme code stored. A
// space missing from the table writes no scheme record.
struct ColorScheme {
  VXIColorSpace colorSpace;
  uint32_t value;
};
constexpr ColorScheme kColorSchemes[] = {
    {VXI_CS_GRAY, 3},
    {VXI_CS_RGB, 0},
    {VXI_CS_CMYK, 2},
    {VXI_CS_MULTISPECTRAL, 10},
    {VXI_CS_GRAY | VXI_CS_ALPHA, 11},
    {VXI_CS_GRAY | VXI_CS_PREMULTIPLIED, 12},
    {VXI_CS_RGB | VXI_CS_ALPHA, 13},
    {VXI_CS_RGB | VXI_CS_PREMULTIPLIED, 14},
    {VXI_CS_CMYK | VXI_CS_ALPHA, 15},
    {VXI_CS_CMYK | VXI_CS_PREMULTIPLIED, 16},
};

// Maps a pixel data type to its stored code; a type missing here writes no data-type record.
struct DataTypeCode {
  VXIDataType dataType;
  uint32_t value;
};
constexpr DataTypeCode kDataTypes[] = {
    {VXI_DT_UINT8, 0},   {VXI_DT_SINT8, 10},  {VXI_DT_UINT16, 2},  {VXI_DT_SINT16, 11},
    {VXI_DT_UINT32, 14}, {VXI_DT_SINT32, 12}, {VXI_DT_FLOAT32, 1}, {VXI_DT_FLOAT64, 16},
};

const char* tagName(int32_t tag) { return VXIMetadataDatabase::getTagName(tag); }

// Removes the record of that tag when it exists; its failure is returned.
VXStatus removeIfPresent(VXIMetadataDatabase* db, int32_t tag) {
  return db->hasTag(tag) ? db->removeByTag(tag) : VX_OK;
}

}  // namespace

// Copies at most size - 1 characters and adds a terminator whenever size is not 0. Example: a
// 10-character text in a buffer of 4 keeps 3 characters; size 0 writes nothing.
void modificationsText(uint32_t flags, char* buffer, uint32_t size) {
  const std::string text = VXIMetadataAccessor::modificationsText(flags);
  if (size == 0) return;
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.c_str(), n);
  buffer[n] = '\0';
}

VXIMetadataWriter::VXIMetadataWriter(VXIMetadataDatabase* database)
    : VXIMetadataAccessor(database), m_database(database) {}

// Every by-name and by-tag put ends here. A null name fails before anything is removed.
VXStatus VXIMetadataWriter::replace(const char* name, int type, const void* data, uint32_t count) {
  if (!m_database) return VX_ERR_NOT_INITIALIZED;
  if (!name) return VX_ERR_NULL_ARG;
  // Replacing: an absent record (50503) is the usual case.
  (void)m_database->removeByName(name);
  return statusOfCall([&]() -> VXStatus {
    VXIMetadataRecord record(name, type, data, count);
    return m_database->add(record);
  });
}

VXStatus VXIMetadataWriter::putString(int32_t tag, const char* text) {
  return putStringByName(tagName(tag), text);
}

VXStatus VXIMetadataWriter::putStringByName(const char* name, const char* text) {
  // Stored as a one-element array of char pointers, the layout metadataToGeoTiffTags reads back as
  // texts[0].
  return replace(name, VXI_MD_ASCII, &text, 1);
}

VXStatus VXIMetadataWriter::putUint16ByName(const char* name, uint16_t value) {
  return replace(name, VXI_MD_UINT16, &value, 1);
}

VXStatus VXIMetadataWriter::putUint16VectorByName(const char* name, const uint16_t* values, uint32_t count) {
  return replace(name, VXI_MD_UINT16, values, count);
}

VXStatus VXIMetadataWriter::putUint32(int32_t tag, uint32_t value) {
  return replace(tagName(tag), VXI_MD_UINT32, &value, 1);
}

VXStatus VXIMetadataWriter::putFloat64(int32_t tag, double value) {
  return replace(tagName(tag), VXI_MD_FLOAT64, &value, 1);
}

VXStatus VXIMetadataWriter::putFloat64VectorByName(const char* name, const double* values, uint32_t count) {
  return replace(name, VXI_MD_FLOAT64, values, count);
}

VXStatus VXIMetadataWriter::putUint8Vector(int32_t tag, const uint8_t* values, uint32_t count) {
  return replace(tagName(tag), VXI_MD_UINT8, values, count);
}

VXStatus VXIMetadataWriter::putInputFormat(const char* text) { return putString(VXI_TAG_INPUT_FORMAT, text); }
VXStatus VXIMetadataWriter::putInputName(const char* text) { return putString(VXI_TAG_INPUT_NAME, text); }
VXStatus VXIMetadataWriter::putInputFileSize(double bytes) {
  return putFloat64(VXI_TAG_INPUT_FILE_SIZE, bytes);
}

VXStatus VXIMetadataWriter::putDimensions(uint32_t width, uint32_t height) {
  VXStatus status = putUint32(VXI_TAG_WIDTH, width);
  // Height is written only after width succeeds.
  return status != VX_OK ? status : putUint32(VXI_TAG_HEIGHT, height);
}

VXStatus VXIMetadataWriter::putPixelProps(const VXIPixel& pixel) {
  VXStatus status;
  for (const ColorScheme& c : kColorSchemes) {
    if (c.colorSpace == pixel.getColorSpace()) {
      if ((status = putUint32(VXI_TAG_COLOR_SCHEME, c.value)) != VX_OK) return status;
      break;
    }
  }
  for (const DataTypeCode& d : kDataTypes) {
    if (d.dataType == pixel.getDataType()) {
      if ((status = putUint32(VXI_TAG_DATA_TYPE, d.value)) != VX_OK) return status;
      break;
    }
  }
  // Precision is the largest among the bands, width the largest sample size in bits. Example:
  // 12-bit samples in 2-byte slots give 12 and 16, so 12 is recorded; 8-bit samples in 1-byte
  // slots write nothing.
  int32_t precision = 0, width = 0;
  for (int i = 0; i < pixel.getNumBands(); ++i) {
    const VXISample* s = pixel.getSample(i);
    if (s->getPrecision() > precision) precision = s->getPrecision();
    if (8 * s->getBytesPerSample() > width) width = 8 * s->getBytesPerSample();
  }
  // An existing record is overwritten even at full width, so a value left from an earlier image
  // does not remain.
  if (!m_database->hasTag(VXI_TAG_BITS_PER_SAMPLE) && precision == width) return VX_OK;
  const uint16_t bits = static_cast<uint16_t>(precision);
  return replace(tagName(VXI_TAG_BITS_PER_SAMPLE), VXI_MD_UINT16, &bits, 1);
}

VXStatus VXIMetadataWriter::putDynamicRange(const VXIPixel& minimum, const VXIPixel& maximum) {
  // Only the bands that both pixels have are used.
  const int bands =
      minimum.getNumBands() < maximum.getNumBands() ? minimum.getNumBands() : maximum.getNumBands();
  std::vector<double> windows, levels;
  try {
    windows.resize(bands);
    levels.resize(bands);
  } catch (const std::bad_alloc&) {
    return VX_ERR_NO_MEMORY;
  }
  bool same = true;
  for (int i = 0; i < bands; ++i) {
    VXIImageUtils::rangeToWindowLevel(minimum.getSample(i)->getValueAsDouble(),
                                      maximum.getSample(i)->getValueAsDouble(), windows[i], levels[i]);
    // Each band is compared with band 0, so one differing band switches both records to per-band
    // vectors.
    same = same && windows[i] == windows[0] && levels[i] == levels[0];
  }
  // Zero bands is rejected only here, after the empty loop and before anything is written.
  if (bands == 0) return VX_ERR_BAD_PARAM;
  // With count 1, only band 0's window and level are stored.
  const uint32_t count = same ? 1 : static_cast<uint32_t>(bands);
  VXStatus status = replace(tagName(VXI_TAG_DYNAMIC_RANGE_WINDOW), VXI_MD_FLOAT64, windows.data(), count);
  if (status != VX_OK) return status;
  // Window goes before level, so a failure here leaves the new window record in place.
  return replace(tagName(VXI_TAG_DYNAMIC_RANGE_LEVEL), VXI_MD_FLOAT64, levels.data(), count);
}

VXStatus VXIMetadataWriter::putLookupTable(const VXIPixelLookupTable& table) {
  // The layout is checked before the database, so a wrong table returns kErrPixelLayout even from
  // a writer with no database.
  if (table.getDataType() != VXI_DT_UINT8 || table.getNumBands() != kLutBands) return kErrPixelLayout;
  if (!m_database) return VX_ERR_NOT_INITIALIZED;
  VXStatus status = removeIfPresent(m_database, VXI_TAG_INPUT_LUT);
  if (status != VX_OK) return status;
  // A two-dimensional record of 3 rows by the entry count, taken from the table's buffer.
  const uint32_t dims[2] = {kLutBands, static_cast<uint32_t>(table.getNumEntries())};
  try {
    // Only VXUtilException is turned into a status here.
    VXIMetadataRecord record(tagName(VXI_TAG_INPUT_LUT), VXI_MD_UINT8, table.getTable(), 2, dims);
    return m_database->add(record);
  } catch (const VXUtilException& e) {
    return e.getCode();
  }
}

VXStatus VXIMetadataWriter::putPixelRecord(int32_t tag, const VXIPixel& pixel) {
  if (!m_database) return VX_ERR_NOT_INITIALIZED;
  VXStatus status = removeIfPresent(m_database, tag);
  if (status != VX_OK) return status;
  // Band values are packed back to back at their own byte sizes; a 3-band uint16 pixel gives 6
  // bytes and a count of 3.
  std::vector<uint8_t> packed;
  return statusOfCall([&]() -> VXStatus {
    for (int i = 0; i < pixel.getNumBands(); ++i) {
      const VXISample* s = pixel.getSample(i);
      const auto* p = static_cast<const uint8_t*>(s->getValueAddr());
      packed.insert(packed.end(), p, p + s->getBytesPerSample());
    }
    VXIMetadataRecord record(tagName(tag), imageToMetadataDataType(pixel.getDataType()), packed.data(),
                             pixel.getNumBands());
    return m_database->add(record);
  });
}

VXStatus VXIMetadataWriter::putBackgroundPixel(const VXIPixel& pixel) {
  return putPixelRecord(
      pixel.getDataType() == VXI_DT_UINT8 ? VXI_TAG_NO_DATA_VALUE : VXI_TAG_DEFAULT_DATA_VALUE, pixel);
}

VXStatus VXIMetadataWriter::putNoDataPixel(const VXIPixel& pixel) {
  return putPixelRecord(VXI_TAG_TRANSPARENT_DATA_VALUE, pixel);
}

VXStatus VXIMetadataWriter::putGeoCoord(const VXIGeoCoord& geo) {
  // The origin is one two-element vector record, not two scalars.
  const double origin[2] = {geo.getX(), geo.getY()};
  VXStatus status = putFloat64VectorByName(tagName(VXI_TAG_XY_ORIGIN), origin, 2);
  if (status == VX_OK) status = putFloat64(VXI_TAG_X_RESOLUTION, geo.getXRes());
  // The y resolution is stored negated, so a north-up grid with yRes -2 records 2.
  if (status == VX_OK) status = putFloat64(VXI_TAG_Y_RESOLUTION, -geo.getYRes());
  // The rotation records also go with rows that run south to north: only
  // with them is the y resolution record read with its sign.
  if (status == VX_OK && !geo.isNorthUpGrid()) {
    status = putFloat64(VXI_TAG_X_ROTATION, geo.getXRot());
    if (status == VX_OK) status = putFloat64(VXI_TAG_Y_ROTATION, geo.getYRot());
  }
  // Without a WKT no WKT record is written, and an earlier one is left as it was.
  if (status == VX_OK && geo.getWKT()) status = putString(VXI_TAG_WKT, geo.getWKT());
  return status;
}

VXStatus VXIMetadataWriter::putModifications(uint32_t flags) {
  if (!m_database) return VX_ERR_NOT_INITIALIZED;
  // Removing here returns a real removal failure, which replace would ignore.
  VXStatus status = removeIfPresent(m_database, VXI_TAG_MODIFICATIONS);
  if (status != VX_OK) return status;
  // The call is qualified because the unqualified name would find the accessor's inherited
  // modificationsText instead of the free function.
  char text[kModificationBuffer];
  ::Vantrel::modificationsText(flags, text, sizeof text);
  return putString(VXI_TAG_MODIFICATIONS, text);
}

VXStatus VXIMetadataWriter::putImageProperties(const VXIImage& image) {
  VXStatus status = putDimensions(image.getWidth(), image.getHeight());
  if (status != VX_OK) return status;
  if (const VXIPixel* pixel = image.getPixelProps()) {
    if ((status = putPixelProps(*pixel)) != VX_OK) return status;
  }
  // A default dynamic range writes nothing, and both pixels must be present.
  if (!image.hasDefaultDynamicRange() && image.getMinDynamicRange() && image.getMaxDynamicRange()) {
    if ((status = putDynamicRange(*image.getMinDynamicRange(), *image.getMaxDynamicRange())) != VX_OK)
      return status;
  }
  if (const VXIPixelLookupTable* table = image.getPixelLookupTable()) {
    if ((status = putLookupTable(*table)) != VX_OK) return status;
  }
  if (const VXIPixel* background = image.getBackgroundPixel()) {
    if ((status = putBackgroundPixel(*background)) != VX_OK) return status;
  }
  if (const VXIPixel* noData = image.getNoDataPixel()) {
    if ((status = putNoDataPixel(*noData)) != VX_OK) return status;
  }
  // An implicit georeference is not written.
  if (!image.isGeoCoordImplicit() && image.getGeoCoord()) return putGeoCoord(*image.getGeoCoord());
  return VX_OK;
}

// A temporary writer is enough, since each put goes straight to the database.
VXStatus writeGeoCoordToMetadata(const VXIGeoCoord& geo, VXIMetadataDatabase* database) {
  if (!database) return VX_ERR_NULL_ARG;
  return VXIMetadataWriter(database).putGeoCoord(geo);
}

}  // namespace Vantrel

/*
 * Reads and removes the standard image records of a metadata database through an accessor that
 * always holds a read pointer, and holds a write pointer only when built from a non-const
 * database. Every getter goes through findRecord, which turns a null database into the not-found
 * status, and then checks element type and shape before it touches the data. Small tables map
 * stored numbers to colour spaces, sample types and modification words. The pixel getters combine
 * several records; getPixelProps and getDynamicRange share the window and level handling through
 * one helper. The remove functions act only through the write pointer, and the file also defines
 * VXIGeoCoord::readFromMetadata on top of getGeoCoord.
 */
#include "foundation/model/VXIMetadataAccessor.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIImage.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIPixelLookupTable.h"

namespace Vantrel {

namespace {

// Pairs a number as stored in a record with the library code it stands for; searched one entry at
// a time by lookup.
struct CodeMap {
  uint32_t value;
  int32_t code;
};

// "IMAGE::COLOR_SCHEME" values and the colour spaces they stand for.
constexpr CodeMap kColorSchemes[] = {
    {0, VXI_CS_RGB},
    {2, VXI_CS_CMYK},
    {3, VXI_CS_GRAY},
    {10, VXI_CS_MULTISPECTRAL},
    {11, VXI_CS_GRAY | VXI_CS_ALPHA},
    {12, VXI_CS_GRAY | VXI_CS_PREMULTIPLIED},
    {13, VXI_CS_RGB | VXI_CS_ALPHA},
    {14, VXI_CS_RGB | VXI_CS_PREMULTIPLIED},
    {15, VXI_CS_CMYK | VXI_CS_ALPHA},
    {16, VXI_CS_CMYK | VXI_CS_PREMULTIPLIED},
};

// "IMAGE::DATA_TYPE" values and the sample types they stand for.
constexpr CodeMap kDataTypes[] = {
    {0, VXI_DT_UINT8},   {1, VXI_DT_FLOAT32}, {2, VXI_DT_UINT16},  {10, VXI_DT_SINT8},
    {11, VXI_DT_SINT16}, {12, VXI_DT_SINT32}, {14, VXI_DT_UINT32}, {16, VXI_DT_FLOAT64},
};

// On no match, code is left as it was; getPixelProps relies on this to keep the pixel's current
// colour space or data type when a stored value is not listed.
bool lookup(const CodeMap* table, size_t n, uint32_t value, int32_t& code) {
  for (size_t i = 0; i < n; ++i) {
    if (table[i].value == value) {
      code = table[i].code;
      return true;
    }
  }
  return false;
}

struct ModificationWord {
  uint32_t flag;
  const char* word;
};

// The one table of modification words, in the order they are written. When
// read, a word matches only when white space or the end follows it, so
// "COMPRESSED-PER-BAND" is never taken for "COMPRESSED"; a word not in the
// table (the written "UNKNOWN" among them) reads as the unknown flag.
constexpr ModificationWord kModificationWords[] = {
    {VXI_MOD_COMPRESSED, "COMPRESSED"},
    {VXI_MOD_CROPPED, "CROPPED"},
    {VXI_MOD_EMBEDDED, "EMBEDDED"},
    {VXI_MOD_SCALED, "SCALED"},
    {VXI_MOD_MASKED, "MASKED"},
    {VXI_MOD_INTERPRETED_ALPHA, "INTERPRETED-ALPHA"},
    {VXI_MOD_REORDERED_BANDS, "REORDERED-BANDS"},
    {VXI_MOD_TRANSFORMED_COLORSPACE, "TRANSFORMED-COLORSPACE"},
    {VXI_MOD_CHANGED_DATATYPE, "CHANGED-DATATYPE"},
    {VXI_MOD_ALTERED_COLOR, "ALTERED-COLOR"},
    {VXI_MOD_MOSAICKED, "MOSAICKED"},
    {VXI_MOD_REPROJECTED, "REPROJECTED"},
    {VXI_MOD_WATERMARKED, "WATERMARKED"},
    {VXI_MOD_OVERLAID, "OVERLAID"},
    {VXI_MOD_COMPRESSED_PER_BAND, "COMPRESSED-PER-BAND"},
    {VXI_MOD_QUANTIZED, "QUANTIZED"},
};
// Reported for any word outside the table, for a null text, and for text that holds no word at
// all.
constexpr uint32_t kUnknownModification = 0x1;
constexpr const char* kLossless = "LOSSLESS";

// Always sets status: VX_SIG_TAG_NOT_FOUND for a null database, otherwise the database's own
// answer; the record is returned only when that answer is VX_OK.
const VXIMetadataRecord* findRecord(const VXIMetadataDatabase* db, int32_t tag, VXStatus& status) {
  const VXIMetadataRecord* record = nullptr;
  status = db != nullptr ? db->getByTag(tag, record) : VX_SIG_TAG_NOT_FOUND;
  return status == VX_OK ? record : nullptr;
}

// Type is checked before shape, so memcpy copies only the sizeof(T) bytes of a record already
// known to have the matching element type.
template <typename T>
VXStatus getScalar(const VXIMetadataDatabase* db, int32_t tag, int32_t type, T& value) {
  VXStatus status;
  const VXIMetadataRecord* r = findRecord(db, tag, status);
  if (r == nullptr) return status;
  if (r->getDataType() != type) return VX_ERR_METADATA_TYPE;
  if (!r->isScalar()) return VX_ERR_METADATA_SHAPE;
  std::memcpy(&value, r->getScalarData(), sizeof(T));
  return VX_OK;
}

// values points into the record's own storage rather than a copy, so it stays valid only while the
// record does; count is the record's element count.
template <typename T>
VXStatus getVector(const VXIMetadataDatabase* db, int32_t tag, int32_t type, const T*& values,
                   uint32_t& count) {
  VXStatus status;
  const VXIMetadataRecord* r = findRecord(db, tag, status);
  if (r == nullptr) return status;
  if (r->getDataType() != type) return VX_ERR_METADATA_TYPE;
  if (!r->isVector()) return VX_ERR_METADATA_SHAPE;
  uint32_t n = 0;
  const void* data = r->getVectorData(n);
  values = static_cast<const T*>(data);
  count = n;
  return VX_OK;
}

// Widens every integer element type up to 32 bits. A uint32 is copied bit for bit, so 4294967295
// comes back as -1. Float and text records give VX_ERR_METADATA_TYPE.
VXStatus intFromRecord(const VXIMetadataRecord* r, int32_t& value) {
  if (!r->isScalar()) return VX_ERR_METADATA_SHAPE;
  const void* d = r->getScalarData();
  switch (r->getDataType()) {
    case VXI_MD_UINT8:
      value = *static_cast<const uint8_t*>(d);
      return VX_OK;
    case VXI_MD_SINT8:
      value = *static_cast<const int8_t*>(d);
      return VX_OK;
    case VXI_MD_UINT16:
      value = *static_cast<const uint16_t*>(d);
      return VX_OK;
    case VXI_MD_SINT16:
      value = *static_cast<const int16_t*>(d);
      return VX_OK;
    case VXI_MD_UINT32: {
      uint32_t u;
      std::memcpy(&u, d, sizeof u);
      std::memcpy(&value, &u, sizeof u);
      return VX_OK;
    }
    case VXI_MD_SINT32:
      value = *static_cast<const int32_t*>(d);
      return VX_OK;
    default:
      return VX_ERR_METADATA_TYPE;
  }
}

// Value of element i of a numeric record as a double.
double elementAsDouble(const VXIMetadataRecord& r, const unsigned char* data, uint32_t i) {
  switch (r.getDataType()) {
    case VXI_MD_UINT8:
      return reinterpret_cast<const uint8_t*>(data)[i];
    case VXI_MD_SINT8:
      return reinterpret_cast<const int8_t*>(data)[i];
    case VXI_MD_UINT16:
      return reinterpret_cast<const uint16_t*>(data)[i];
    case VXI_MD_SINT16:
      return reinterpret_cast<const int16_t*>(data)[i];
    case VXI_MD_UINT32:
      return reinterpret_cast<const uint32_t*>(data)[i];
    case VXI_MD_SINT32:
      return reinterpret_cast<const int32_t*>(data)[i];
    case VXI_MD_FLOAT32:
      return reinterpret_cast<const float*>(data)[i];
    case VXI_MD_FLOAT64:
      return reinterpret_cast<const double*>(data)[i];
    // Non-numeric types read as 0; both callers reject text and zero-size elements before they get
    // here.
    default:
      return 0.0;
  }
}

// Casts to unsigned char first, because std::isspace on a negative char is undefined.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The window and level records, as one pair for every band or one pair per
// band: f(band, window, level) for each of the bands. 50029 when the records
// hold another count.
template <class F>
VXStatus forEachBandWindowLevel(const VXIMetadataAccessor& accessor, uint16_t bands, F&& f) {
  const double* windows = nullptr;
  const double* levels = nullptr;
  uint32_t w = 0, l = 0;
  VXStatus status = accessor.getFloat64Vector(VXI_TAG_DYNAMIC_RANGE_WINDOW, windows, w);
  if (status != VX_OK) return status;
  status = accessor.getFloat64Vector(VXI_TAG_DYNAMIC_RANGE_LEVEL, levels, l);
  if (status != VX_OK) return status;
  // For 3 bands, one window with one level serves all three bands, and three of each go band by
  // band. Three windows with one level fail with VX_ERR_METADATA_SHAPE.
  const bool shared = w == 1 && l == 1;
  if (!shared && (w != bands || l != bands)) return VX_ERR_METADATA_SHAPE;
  for (uint16_t i = 0; i < bands; ++i) f(i, windows[shared ? 0 : i], levels[shared ? 0 : i]);
  return VX_OK;
}

}  // namespace

// Integer codes from VXI_DT_UINT8 to VXI_DT_SINT32 are returned unchanged, so the two enumerations
// are taken to number those types alike; only the float types are translated.
int32_t imageToMetadataDataType(VXIDataType type) {
  if (type >= VXI_DT_UINT8 && type <= VXI_DT_SINT32) return type;
  if (type == VXI_DT_FLOAT32) return VXI_MD_FLOAT32;
  if (type == VXI_DT_FLOAT64) return VXI_MD_FLOAT64;
  return 0;
}

// The reverse of imageToMetadataDataType, with the same pass-through for integer codes; text and
// other element types give VXI_DT_INVALID.
VXIDataType metadataToImageDataType(int32_t type) {
  if (type >= VXI_MD_UINT8 && type <= VXI_MD_SINT32) return type;
  if (type == VXI_MD_FLOAT32) return VXI_DT_FLOAT32;
  if (type == VXI_MD_FLOAT64) return VXI_DT_FLOAT64;
  return VXI_DT_INVALID;
}

int32_t windowLevelToPrecision(double window, double level) {
  double min = 0.0, max = 0.0;
  VXIImageUtils::windowLevelToRange(window, level, min, max);
  double m = std::max(std::fabs(min), std::fabs(max));
  // When the larger magnitude is 255, v runs 127.5, 63.75 and so on down to 1.99, raising bits to
  // 8. A magnitude below 2 leaves the count at 1.
  int32_t bits = 1;
  // Bounded so that an infinite or NaN range cannot loop for long.
  for (double v = m / 2; v >= 1 && bits < 1100; v /= 2) ++bits;
  return bits;
}

VXStatus readPixelFromTag(const VXIMetadataDatabase* database, int32_t tag, VXIPixel& pixel) {
  VXStatus status;
  const VXIMetadataRecord* r = findRecord(database, tag, status);
  if (r == nullptr) return status;
  if (!r->isVector()) return VX_ERR_METADATA_MISSING;
  uint32_t length = 0;
  const unsigned char* data = static_cast<const unsigned char*>(r->getVectorData(length));
  uint32_t elementSize = VXIMetadataRecord::getElementSize(r->getDataType());
  if (r->getDataType() == VXI_MD_ASCII || elementSize == 0) return VX_ERR_METADATA_TYPE;
  // Only the first min(bands, length) samples are written. Samples past the record's end keep
  // their values, and record elements beyond the pixel's bands are ignored.
  uint32_t n = std::min<uint32_t>(pixel.getNumBands(), length);
  for (uint32_t i = 0; i < n; ++i) {
    VXISample* sample = pixel.getSample(int(i));
    // When the widths are equal the raw bytes are copied; when they differ the element is
    // converted by value through elementAsDouble.
    if (uint32_t(sample->getBytesPerSample()) == elementSize)
      sample->setValueFromBytes(data + size_t(i) * elementSize);
    else
      sample->setValueFromDouble(elementAsDouble(*r, data, i));
  }
  return VX_OK;
}

VXIMetadataAccessor::VXIMetadataAccessor(VXIMetadataDatabase* database)
    : m_read(database), m_write(database) {}

// With a const database m_write stays null, so every remove call returns VX_ERR_NOT_INITIALIZED.
VXIMetadataAccessor::VXIMetadataAccessor(const VXIMetadataDatabase* database)
    : m_read(database), m_write(nullptr) {}

VXStatus VXIMetadataAccessor::getString(int32_t tag, const char*& text) const {
  VXStatus status;
  const VXIMetadataRecord* r = findRecord(m_read, tag, status);
  if (r == nullptr) return status;
  if (r->getDataType() != VXI_MD_ASCII) return VX_ERR_METADATA_TYPE;
  if (!r->isScalar()) return VX_ERR_METADATA_SHAPE;
  // An ASCII scalar stores a pointer to its text, so text points into the record rather than into
  // a copy.
  text = *static_cast<const char* const*>(r->getScalarData());
  return VX_OK;
}

VXStatus VXIMetadataAccessor::getUint8(int32_t tag, uint8_t& value) const {
  return getScalar(m_read, tag, VXI_MD_UINT8, value);
}

VXStatus VXIMetadataAccessor::getUint16(int32_t tag, uint16_t& value) const {
  return getScalar(m_read, tag, VXI_MD_UINT16, value);
}

VXStatus VXIMetadataAccessor::getUint32(int32_t tag, uint32_t& value) const {
  return getScalar(m_read, tag, VXI_MD_UINT32, value);
}

VXStatus VXIMetadataAccessor::getFloat64(int32_t tag, double& value) const {
  return getScalar(m_read, tag, VXI_MD_FLOAT64, value);
}

VXStatus VXIMetadataAccessor::getFloat64Vector(int32_t tag, const double*& values, uint32_t& count) const {
  return getVector(m_read, tag, VXI_MD_FLOAT64, values, count);
}

VXStatus VXIMetadataAccessor::getUint8Vector(int32_t tag, const uint8_t*& values, uint32_t& count) const {
  return getVector(m_read, tag, VXI_MD_UINT8, values, count);
}

VXStatus VXIMetadataAccessor::getIntByTag(int32_t tag, int32_t& value) const {
  VXStatus status;
  const VXIMetadataRecord* r = findRecord(m_read, tag, status);
  if (r == nullptr) return status;
  return intFromRecord(r, value);
}

// Looks the record up by name instead of by tag; a null database gives VX_SIG_TAG_NOT_FOUND, as
// findRecord does.
VXStatus VXIMetadataAccessor::getIntByName(const char* name, int32_t& value) const {
  const VXIMetadataRecord* r = nullptr;
  VXStatus status = m_read != nullptr ? m_read->getByName(name, r) : VX_SIG_TAG_NOT_FOUND;
  if (status != VX_OK) return status;
  return intFromRecord(r, value);
}

VXStatus VXIMetadataAccessor::getInputName(const char*& text) const {
  return getString(VXI_TAG_INPUT_NAME, text);
}

VXStatus VXIMetadataAccessor::getInputFileSize(double& bytes) const {
  return getFloat64(VXI_TAG_INPUT_FILE_SIZE, bytes);
}

VXStatus VXIMetadataAccessor::getHorizontalUnits(uint16_t& units) const {
  return getUint16(VXI_TAG_HORIZONTAL_UNITS, units);
}

VXStatus VXIMetadataAccessor::getHorizontalDatum(uint16_t& datum) const {
  return getUint16(VXI_TAG_HORIZONTAL_DATUM, datum);
}

VXStatus VXIMetadataAccessor::getProjectedCSType(uint16_t& code) const {
  return getUint16(VXI_TAG_PROJECTED_CS_TYPE, code);
}

VXStatus VXIMetadataAccessor::getPixelProps(VXIPixel& pixel) const {
  // A missing record leaves the pixel's current value for that property. A present record of the
  // wrong type or shape returns its status before the pixel is rebuilt.
  auto has = [this](int32_t tag) { return m_read != nullptr && m_read->hasTag(tag); };
  VXIColorSpace colorSpace = pixel.getColorSpace();
  uint16_t bands = pixel.getNumBands();
  VXIDataType dataType = pixel.getDataType();
  if (has(VXI_TAG_COLOR_SCHEME)) {
    uint32_t scheme = 0;
    VXStatus status = getUint32(VXI_TAG_COLOR_SCHEME, scheme);
    if (status != VX_OK) return status;
    lookup(kColorSchemes, std::size(kColorSchemes), scheme, colorSpace);
  }
  if (has(VXI_TAG_DATA_TYPE)) {
    uint32_t code = 0;
    VXStatus status = getUint32(VXI_TAG_DATA_TYPE, code);
    if (status != VX_OK) return status;
    lookup(kDataTypes, std::size(kDataTypes), code, dataType);
  }
  // Keeps the original band count but drops the old samples, so any precision they carried is
  // lost.
  pixel = VXIPixel(colorSpace, bands, dataType, nullptr);
  // Precision applies to integer types only; float pixels are finished here.
  if (!VXIImageUtils::isIntegralDataType(dataType)) return VX_OK;

  // Bits-per-sample takes priority over window and level, and its one value goes to every band.
  if (has(VXI_TAG_BITS_PER_SAMPLE)) {
    uint16_t bits = 0;
    VXStatus status = getUint16(VXI_TAG_BITS_PER_SAMPLE, bits);
    if (status != VX_OK) return status;
    for (uint16_t i = 0; i < bands; ++i) pixel.getSample(i)->setPrecision(bits);
    return VX_OK;
  }
  // Both records are needed; if either is missing, the samples keep their default precision.
  if (has(VXI_TAG_DYNAMIC_RANGE_WINDOW) && has(VXI_TAG_DYNAMIC_RANGE_LEVEL)) {
    return forEachBandWindowLevel(*this, bands, [&](uint16_t i, double window, double level) {
      pixel.getSample(i)->setPrecision(windowLevelToPrecision(window, level));
    });
  }
  return VX_OK;
}

VXStatus VXIMetadataAccessor::getDynamicRange(VXIPixel& minimum, VXIPixel& maximum) const {
  // Checked first, so neither pixel is touched when the band counts differ.
  if (minimum.getNumBands() != maximum.getNumBands()) return VX_ERR_BAD_PARAM;
  return forEachBandWindowLevel(*this, minimum.getNumBands(), [&](uint16_t i, double window, double level) {
    double min = 0.0, max = 0.0;
    VXIImageUtils::windowLevelToRange(window, level, min, max);
    minimum.getSample(i)->setValueFromDouble(min);
    maximum.getSample(i)->setValueFromDouble(max);
  });
}

VXStatus VXIMetadataAccessor::getColorMap(const VXIPixel& imagePixel, VXIPixelLookupTable*& table) const {
  // Cleared first, so table is non-null only when the whole call succeeds; an absent record still
  // returns VX_OK.
  table = nullptr;
  if (m_read == nullptr || !m_read->hasTag(VXI_TAG_INPUT_LUT)) return VX_OK;
  VXStatus status;
  const VXIMetadataRecord* r = findRecord(m_read, VXI_TAG_INPUT_LUT, status);
  if (r == nullptr) return status;
  uint32_t numDims = 0;
  const uint32_t* dims = nullptr;
  const void* data = r->getArrayData(numDims, dims);
  VXIDataType dataType = imagePixel.getDataType();
  // The record must be a two-dimensional array of bands by entries, and its element type must map
  // to the image's sample type.
  if (numDims != 2 || metadataToImageDataType(r->getDataType()) != dataType) return VX_ERR_METADATA_VALUE;
  // Counts beyond what the table types hold would make a table smaller
  // than the record, never larger, so the copy below stays inside it.
  uint16_t bands = static_cast<uint16_t>(std::min<uint32_t>(dims[0], UINT16_MAX));
  int32_t entries = static_cast<int32_t>(std::min<uint32_t>(dims[1], INT32_MAX));
  VXIColorSpace colorSpace;
  // A band count equal to the image's keeps the image's colour space. Otherwise 1, 3 and 4 bands
  // mean gray, RGB and CMYK, so a 3-band table for a 1-band image becomes RGB.
  if (bands == imagePixel.getNumBands())
    colorSpace = imagePixel.getColorSpace();
  else if (bands == 1)
    colorSpace = VXI_CS_GRAY;
  else if (bands == 3)
    colorSpace = VXI_CS_RGB;
  else if (bands == 4)
    colorSpace = VXI_CS_CMYK;
  else
    colorSpace = VXI_CS_MULTISPECTRAL;
  return statusOfCall([&] {
    VXIPixel entry(colorSpace, bands, dataType, nullptr);
    VXIPixelLookupTable* made = new VXIPixelLookupTable(entry, entries);
    // The record's bytes are copied only when they cover the whole table; a smaller record leaves
    // the new table as constructed.
    if (made->getTableSize() <= r->getDataSize()) made->setTable(data);
    table = made;
    return VX_OK;
  });
}

VXStatus VXIMetadataAccessor::getBackgroundPixel(VXIPixel& pixel) const {
  int32_t tag = VXI_TAG_DEFAULT_DATA_VALUE;
  // The no-data record replaces the background record only for uint8 pixels, and only when the
  // background record is missing. A null database keeps the background tag and so yields not
  // found.
  if (m_read != nullptr && !m_read->hasTag(VXI_TAG_DEFAULT_DATA_VALUE) && pixel.getDataType() == VXI_DT_UINT8)
    tag = VXI_TAG_NO_DATA_VALUE;
  return readPixelFromTag(m_read, tag, pixel);
}

VXStatus VXIMetadataAccessor::getValueScaling(uint16_t bands, std::vector<double>& scale,
                                              std::vector<double>& offset) const {
  const VXIMetadataRecord* records[2] = {};
  const char* const names[2] = {kValueScaleRecord, kValueOffsetRecord};
  // Each name that is missing leaves its record null; only when both are missing is the call a
  // failure.
  for (int i = 0; i < 2; ++i)
    if (m_read != nullptr) (void)m_read->getByName(names[i], records[i]);  // absent: the default
  if (records[0] == nullptr && records[1] == nullptr) return VX_SIG_TAG_NOT_FOUND;
  // Defaults are filled first. For 2 bands with only a scale record of {2, 2}, the offset comes
  // back as {0, 0}.
  std::vector<double> values[2] = {std::vector<double>(bands, 1.0), std::vector<double>(bands, 0.0)};
  for (int i = 0; i < 2; ++i) {
    if (records[i] == nullptr) continue;
    if (records[i]->getDataType() != VXI_MD_FLOAT64) return VX_ERR_METADATA_TYPE;
    uint32_t count = 0;
    const auto* data = static_cast<const double*>(records[i]->getVectorData(count));
    if (!records[i]->isVector() || data == nullptr || count != bands) return VX_ERR_METADATA_SHAPE;
    values[i].assign(data, data + count);
  }
  // The outputs are moved in only after both records have passed, so any failure leaves scale and
  // offset as they were.
  scale = std::move(values[0]);
  offset = std::move(values[1]);
  return VX_OK;
}

VXStatus VXIMetadataAccessor::getTransparencyPixel(VXIPixel& pixel) const {
  return readPixelFromTag(m_read, VXI_TAG_TRANSPARENT_DATA_VALUE, pixel);
}

VXStatus VXIMetadataAccessor::getTransparencyValues(uint16_t bands, std::vector<double>& values) const {
  VXStatus status;
  const VXIMetadataRecord* r = findRecord(m_read, VXI_TAG_TRANSPARENT_DATA_VALUE, status);
  if (r == nullptr) return status;
  if (!r->isVector()) return VX_ERR_METADATA_MISSING;
  uint32_t length = 0;
  const auto* data = static_cast<const unsigned char*>(r->getVectorData(length));
  if (r->getDataType() == VXI_MD_ASCII || VXIMetadataRecord::getElementSize(r->getDataType()) == 0)
    return VX_ERR_METADATA_TYPE;
  // Padded with zeros: a one-element record for 3 bands gives {v, 0, 0}. Extra elements are
  // dropped.
  std::vector<double> out(bands, 0.0);
  for (uint32_t i = 0; i < std::min<uint32_t>(bands, length); ++i) out[i] = elementAsDouble(*r, data, i);
  values = std::move(out);
  return VX_OK;
}

VXStatus VXIMetadataAccessor::getGeoCoord(VXIGeoCoord& geo) const {
  VXStatus status;
  const VXIMetadataRecord* origin = findRecord(m_read, VXI_TAG_XY_ORIGIN, status);
  if (origin == nullptr) return status;
  if (origin->getDataType() != VXI_MD_FLOAT64) return VX_ERR_METADATA_TYPE;
  if (!origin->isVector()) return VX_ERR_METADATA_SHAPE;
  uint32_t n = 0;
  const double* xy = static_cast<const double*>(origin->getVectorData(n));
  // Exactly two numbers are needed, x then y of the origin; any other count is
  // VX_ERR_METADATA_VALUE.
  if (n != 2) return VX_ERR_METADATA_VALUE;
  double xRes = 0.0, yRes = 0.0;
  status = getFloat64(VXI_TAG_X_RESOLUTION, xRes);
  if (status != VX_OK) return status;
  status = getFloat64(VXI_TAG_Y_RESOLUTION, yRes);
  if (status != VX_OK) return status;
  // Alone, the record holds the y step as a positive number whatever the
  // sign it was written with: rows run north to south. With both rotation
  // records the six records are the whole affine map, written by
  // putGeoCoord with every sign as it stands (rows that run south to north
  // too), so the y step keeps its sign.
  const bool affine = m_read->hasTag(VXI_TAG_X_ROTATION) && m_read->hasTag(VXI_TAG_Y_ROTATION);
  // A step of 0 stays 0: such records give the pixels no area, and the
  // reader that takes them keeps its image without a georeference
  // (VXIImageReader::adoptGeoCoord) rather than with a step made up here.
  double xRot = 0.0, yRot = 0.0;
  if (affine) {
    status = getFloat64(VXI_TAG_X_ROTATION, xRot);
    if (status != VX_OK) return status;
    status = getFloat64(VXI_TAG_Y_ROTATION, yRot);
    if (status != VX_OK) return status;
  }
  geo.set(xy[0], xy[1], xRes, affine ? -yRes : VXIGeoCoord::northUpYStep(yRes), xRot, yRot);
  // The WKT record is optional. If it is present but has the wrong type or shape, the call fails
  // after geo has already been set.
  if (m_read->hasTag(VXI_TAG_WKT)) {
    const char* wkt = nullptr;
    status = getString(VXI_TAG_WKT, wkt);
    if (status != VX_OK) return status;
    geo.setWKT(wkt);
  }
  return VX_OK;
}

std::string VXIMetadataAccessor::modificationsText(uint32_t flags) {
  // Each known flag adds its word and a space in table order and is then cleared, so any bits left
  // over have no word. COMPRESSED | SCALED plus an unlisted bit gives "COMPRESSED SCALED UNKNOWN".
  if (flags == 0) return kLossless;
  std::string text;
  for (const ModificationWord& w : kModificationWords) {
    if ((flags & w.flag) == 0) continue;
    text += w.word;
    text += ' ';
    flags &= ~w.flag;
  }
  if (flags != 0) text += "UNKNOWN";
  // Removes the trailing space that remains when no UNKNOWN was appended.
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

VXStatus VXIMetadataAccessor::getModifications(uint32_t& flags) const {
  const char* text = nullptr;
  VXStatus status;
  const VXIMetadataRecord* r = findRecord(m_read, VXI_TAG_MODIFICATIONS, status);
  if (r == nullptr) return status;
  if (r->getDataType() != VXI_MD_ASCII) return VX_ERR_METADATA_TYPE;
  if (!r->isScalar()) return VX_ERR_METADATA_SHAPE;
  text = *static_cast<const char* const*>(r->getScalarData());
  // A null text counts as unknown modifications rather than as an error.
  if (text == nullptr) {
    flags = kUnknownModification;
    return VX_OK;
  }
  const char* p = text;
  while (*p == ' ') ++p;
  // Only leading spaces are skipped, and LOSSLESS must match the whole remaining text, ignoring
  // case.
  if (strcasecmp(p, kLossless) == 0) {
    flags = 0;
    return VX_OK;
  }
  uint32_t result = 0;
  // Each pass consumes one word, either a table word or a run of non-space characters counted as
  // unknown, and then the white space after it. "cropped foo  SCALED" gives CROPPED, unknown and
  // SCALED.
  while (*p != '\0') {
    bool matched = false;
    for (const ModificationWord& w : kModificationWords) {
      size_t n = std::strlen(w.word);
      if (strncasecmp(p, w.word, n) == 0 && (p[n] == '\0' || isSpace(p[n]))) {
        result |= w.flag;
        p += n;
        matched = true;
        break;
      }
    }
    if (!matched) {
      result |= kUnknownModification;
      while (*p != '\0' && !isSpace(*p)) ++p;
    }
    while (*p != '\0' && isSpace(*p)) ++p;
  }
  // Text with no words at all reads as unknown, not as lossless.
  flags = result != 0 ? result : kUnknownModification;
  return VX_OK;
}

// Absent tags are skipped, so removing a record that is not there counts as success; a failed
// removal does not stop the rest.
VXStatus VXIMetadataAccessor::removeTags(const int32_t* tags, int count) {
  if (m_write == nullptr) return VX_ERR_NOT_INITIALIZED;
  VXStatus first = VX_OK;
  for (int i = 0; i < count; ++i) {
    if (!m_write->hasTag(tags[i])) continue;
    VXStatus status = m_write->removeByTag(tags[i]);
    if (status != VX_OK && first == VX_OK) first = status;
  }
  return first;
}

VXStatus VXIMetadataAccessor::removePixelPropsRecords() {
  static constexpr int32_t kTags[] = {VXI_TAG_COLOR_SCHEME, VXI_TAG_DATA_TYPE, VXI_TAG_BITS_PER_SAMPLE};
  return removeTags(kTags, int(std::size(kTags)));
}

VXStatus VXIMetadataAccessor::removeBackgroundRecords() {
  static constexpr int32_t kTags[] = {VXI_TAG_DEFAULT_DATA_VALUE, VXI_TAG_NO_DATA_VALUE};
  return removeTags(kTags, int(std::size(kTags)));
}

VXStatus VXIMetadataAccessor::removeTransparencyRecord() {
  static constexpr int32_t kTags[] = {VXI_TAG_TRANSPARENT_DATA_VALUE};
  return removeTags(kTags, int(std::size(kTags)));
}

VXStatus VXIMetadataAccessor::removeGeoRecords() {
  static constexpr int32_t kTags[] = {VXI_TAG_XY_ORIGIN,  VXI_TAG_X_RESOLUTION, VXI_TAG_Y_RESOLUTION,
                                      VXI_TAG_X_ROTATION, VXI_TAG_Y_ROTATION,   VXI_TAG_WKT};
  return removeTags(kTags, int(std::size(kTags)));
}

VXStatus VXIMetadataAccessor::removeImagePropertyRecords() {
  static constexpr int32_t kDims[] = {VXI_TAG_WIDTH, VXI_TAG_HEIGHT};
  static constexpr int32_t kRange[] = {VXI_TAG_DYNAMIC_RANGE_WINDOW, VXI_TAG_DYNAMIC_RANGE_LEVEL,
                                       VXI_TAG_INPUT_LUT};
  // Every group runs, left to right as a braced list guarantees, before the first failure is
  // returned; a failure in one group still lets the later groups remove their records.
  VXStatus results[] = {removeTags(kDims, 2),      removePixelPropsRecords(),  removeTags(kRange, 3),
                        removeBackgroundRecords(), removeTransparencyRecord(), removeGeoRecords()};
  for (VXStatus s : results)
    if (s != VX_OK) return s;
  return VX_OK;
}

// Lives here rather than with the rest of VXIGeoCoord: it is the accessor's
// reading of the georeference records.
VXStatus VXIGeoCoord::readFromMetadata(const VXIMetadataDatabase* metadata, bool& found) {
  VXIMetadataAccessor accessor(metadata);
  VXStatus status = accessor.getGeoCoord(*this);
  // A not-found status, from any of the records getGeoCoord requires, means there is no
  // georeference: the call succeeds with found set to false. Other failures are returned with
  // found left unchanged.
  if (status == VX_SIG_TAG_NOT_FOUND) {
    found = false;
    return VX_OK;
  }
  if (status != VX_OK) return status;
  found = true;
  return VX_OK;
}

}  // namespace Vantrel

/*
 * Stores metadata records by unique name, each record owning heap copies of its name, dimensions
 * and values, and maps tag numbers to names through a fixed table. A record copies everything it
 * is given in init; for text, the data is an array of pointers to separately allocated strings
 * that freeAll releases one by one. The database keeps its records as unique_ptrs in insertion
 * order, copies a record on add, and finds one by a linear strcmp scan over names. Calls by tag
 * first turn the number into a name through getTagName. Allocation failures inside a record are
 * thrown as VXUtilException carrying a no-memory status.
 */
#include "foundation/model/VXIMetadataDatabase.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/base/VXUtilException.h"

namespace Vantrel {

namespace {

// One row of the tag vocabulary: a number, its name as stored in records, and a readable
// description.
struct TagRow {
  int32_t tag;
  const char* name;
  const char* description;
};

// The vocabulary of well-known tags. Lookups take the first row with a
// number, so the order is part of the table.
constexpr TagRow kTagTable[] = {
    {0, "(invalid)", "Invalid tag"},
    {2, "TEST::TestScalar", "Test scalar"},
    {3, "TEST::TestVector", "Test vector"},
    {4, "TEST::TestArray", "Test array"},
    {10, "IMAGE::SOM", "Start of metadata"},
    {11, "IMAGE::EOM", "End of metadata"},
    {100, "IMAGE::INPUT_FORMAT", "Input format"},
    {101, "IMAGE::CREATION_DATE", "Creation date"},
    {102, "IMAGE::INPUT_NAME", "Input name"},
    {103, "IMAGE::NO_DATA_VALUE", "No-data pixel value"},
    {104, "IMAGE::INPUT_LUT", "Colour lookup table"},
    {105, "IMAGE::NO_DITHER", "Dithering disabled"},
    {106, "IMAGE::INPUT_FILE_SIZE", "Input file size in bytes"},
    {107, "IMAGE::DYNAMIC_RANGE_WINDOW", "Dynamic range window"},
    {108, "IMAGE::DYNAMIC_RANGE_LEVEL", "Dynamic range level"},
    {109, "IMAGE::TARGET_COMPRESSION_RATIO", "Target compression ratio"},
    {110, "IMAGE::COMPRESSION_WEIGHT", "Compression weight"},
    {111, "IMAGE::COMPRESSION_KWEIGHT", "Compression K-weight"},
    {112, "IMAGE::COMPRESSION_GAMMA", "Compression gamma"},
    {113, "IMAGE::WIDTH", "Width"},
    {114, "IMAGE::HEIGHT", "Height"},
    {115, "IMAGE::COMPRESSION_BLOCK_SIZE", "Compression block size"},
    {116, "IMAGE::COLOR_SCHEME", "Colour space"},
    {117, "IMAGE::COMPRESSION_NLEV", "Number of zoom levels"},
    {118, "IMAGE::COMPRESSION_VERSION", "Compression version"},
    {119, "IMAGE::DEFAULT_DATA_VALUE", "Background pixel value"},
    {120, "IMAGE::TRANSPARENT_DATA_VALUE", "Transparent pixel value"},
    {124, "IMAGE::XY_ORIGIN", "Georeferenced x, y of the upper-left pixel"},
    {125, "IMAGE::Z_ORIGIN", "Z origin"},
    {126, "IMAGE::X_RESOLUTION", "X resolution"},
    {127, "IMAGE::Y_RESOLUTION", "Y resolution"},
    {128, "IMAGE::Z_RESOLUTION", "Z resolution"},
    {129, "IMAGE::X_ROTATION", "X rotation"},
    {130, "IMAGE::BITS_PER_SAMPLE", "Bits per sample"},
    {131, "IMAGE::HORIZONTAL_UNITS", "Horizontal units"},
    {132, "IMAGE::VERTICAL_UNITS", "Vertical units"},
    {133, "IMAGE::DATA_TYPE", "Data type"},
    {134, "IMAGE::Z_UNITS", "Z units"},
    {135, "IMAGE::Y_ROTATION", "Y rotation"},
    {137, "IMAGE::WKT", "Coordinate system as Well-Known Text"},
    {138, "IMAGE::ENCODING_APPLICATION", "Encoding application"},
    {139, "IMAGE::VXI_ZOBR_VERSION", "Encoding kit version"},
    {140, "IMAGE::MODIFICATIONS", "Modifications"},
    {141, "IMAGE::ENCODING_COMMENT", "Encoding comment"},
    {142, "IMAGE::FORMAT", "Format"},
    {200, "GEO::PCSCitationGeoKey", "Projected CS citation"},
    {201, "GEO::HORIZONTAL_DATUM", "Horizontal datum"},
    {202, "GEO::ModelTypeGeoKey", "Model type"},
    {203, "GEO::ProjectedCSTypeGeoKey", "Projected CS type"},
    {204, "GEO::HORIZONTAL_COORDSYSTEMZONE", "Coordinate system zone"},
    {300, "USGS::QUADCOMMENT:", "Quad comment"},
    {301, "USGS::QUADRECT:", "Quad rectangle"},
    {400, "IMG::CLASSNAME:", "Class name"},
    {401, "IMG::HORIZONTAL_UNITS", "Horizontal units"},
    {402, "IMG::TIME_STAMP", "Time stamp"},
    {403, "IMG::PROJECTION:NAME", "Projection name"},
    {404, "IMG::PROJECTION:TYPE", "Projection type"},
    {405, "IMG::PROJECTION:PARAMETERS", "Projection parameters"},
    {406, "IMG::SPHEROID:NAME", "Spheroid name"},
    {407, "IMG::BYTE_ORDER", "Byte order"},
    {408, "IMG::SPHEROID:SEMI_MAJOR_AXIS", "Spheroid semi-major axis"},
    {409, "IMG::SPHEROID:SEMI_MINOR_AXIS", "Spheroid semi-minor axis"},
    {410, "IMG::SPHEROID:ECCENTRICITY_SQUARED", "Spheroid eccentricity squared"},
    {411, "IMG::SPHEROID:RADIUS", "Spheroid radius"},
    {412, "IMG::STATISTICS:MEAN", "Mean"},
    {413, "IMG::STATISTICS:MEDIAN", "Median"},
    {414, "IMG::STATISTICS:MODE", "Mode"},
    {415, "IMG::STATISTICS:STDDEV", "Standard deviation"},
    {416, "IMG::PROJECTION:NUMBER", "Projection number"},
    {417, "IMG::PROJECTION:ZONE", "Projection zone"},
    {500, "ICC::Profile", "ICC profile"},
    {501, "PShop::ImageResources", "Image resources"},
    {600, "USER::COMPANY_NAME", "Company name"},
    {601, "USER::COPYRIGHT", "Copyright"},
    {602, "USER::CREDIT", "Credit"},
    {603, "USER::SUMMARY", "Summary"},
    {604, "USER::KEYWORDS", "Keywords"},
    {605, "USER::COMMENTS", "Comments"},
    {606, "USER::IMAGE_ID", "Image id"},
    {607, "USER::IMAGING_DATE", "Imaging date"},
    {608, "USER::IMAGING_TIME", "Imaging time"},
    {609, "USER::SOURCE_DEVICE", "Source device"},
    {610, "USER::SCAN_INFO", "Scan information"},
    {611, "USER::GEOGRAPHIC_LOCATION", "Geographic location"},
    {700, "ASCII::COMMENT", "Comment"},
    {800, "GDAL::COORDINATE_SYSTEM", "Coordinate system"},
    {900, "IMAGE::STATISTICS:MIN", "Minimum"},
    {901, "IMAGE::STATISTICS:MAX", "Maximum"},
    {902, "IMAGE::STATISTICS:MEAN", "Mean"},
    {903, "IMAGE::STATISTICS:STANDARD_DEVIATION", "Standard deviation"},
    {1, "", ""},
    {10000, "", ""},
};

// A null text gives null; otherwise strlen+1 bytes are copied so the NUL comes along, and a failed
// allocation throws so that init's handler can free what was already built.
char* copyText(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy == nullptr) throw VXUtilException(VX_ERR_NO_MEMORY);
  std::memcpy(copy, text, n);
  return copy;
}

// A number without a table row gives an empty name rather than null, so the record constructors
// always receive a string.
const char* nameOrEmpty(int32_t tag) {
  const char* name = VXIMetadataDatabase::getTagName(tag);
  return name != nullptr ? name : "";
}

}  // namespace

// ---------------------------------------------------------------------------
// VXIMetadataRecord

uint32_t VXIMetadataRecord::getElementSize(int type) {
  // Text elements are stored as an array of char pointers, so their size is a pointer's size; an
  // unknown type gives 0, so init allocates no data buffer for it.
  switch (type) {
    case VXI_MD_UINT8:
    case VXI_MD_SINT8:
      return 1;
    case VXI_MD_UINT16:
    case VXI_MD_SINT16:
      return 2;
    case VXI_MD_UINT32:
    case VXI_MD_SINT32:
    case VXI_MD_FLOAT32:
      return 4;
    case VXI_MD_FLOAT64:
      return 8;
    case VXI_MD_ASCII:
      return sizeof(char*);
    default:
      return 0;
  }
}

// A scalar is a single dimension of 1.
VXIMetadataRecord::VXIMetadataRecord(const char* name, int type, const void* data) {
  uint32_t one = 1;
  init(name, type, data, 1, &one);
}

VXIMetadataRecord::VXIMetadataRecord(const char* name, int type, const void* data, uint32_t count) {
  init(name, type, data, 1, &count);
}

VXIMetadataRecord::VXIMetadataRecord(const char* name, int type, const void* data, uint32_t numDims,
                                     const uint32_t* dims) {
  init(name, type, data, numDims, dims);
}

VXIMetadataRecord::VXIMetadataRecord(int32_t tag, int type, const void* data)
    : VXIMetadataRecord(nameOrEmpty(tag), type, data) {}

VXIMetadataRecord::VXIMetadataRecord(int32_t tag, int type, const void* data, uint32_t count)
    : VXIMetadataRecord(nameOrEmpty(tag), type, data, count) {}

VXIMetadataRecord::VXIMetadataRecord(int32_t tag, int type, const void* data, uint32_t numDims,
                                     const uint32_t* dims)
    : VXIMetadataRecord(nameOrEmpty(tag), type, data, numDims, dims) {}

// A deep copy: init duplicates the name, dimensions and values, and for text each string
// separately.
VXIMetadataRecord::VXIMetadataRecord(const VXIMetadataRecord& other) {
  init(other.m_name, other.m_type, other.m_data, other.m_numDims, other.m_dims);
}

VXIMetadataRecord::~VXIMetadataRecord() { freeAll(); }

// For text every string is released before the pointer array that holds it; the fields are reset
// afterwards, so a second call finds nothing to free.
void VXIMetadataRecord::freeAll() {
  if (m_type == VXI_MD_ASCII && m_data != nullptr) {
    char** texts = static_cast<char**>(m_data);
    for (uint32_t i = 0; i < m_numElements; ++i) std::free(texts[i]);
  }
  std::free(m_data);
  std::free(m_dims);
  std::free(m_name);
  m_data = nullptr;
  m_dims = nullptr;
  m_name = nullptr;
  m_numElements = 0;
}

// A numDims of 0 or null dims becomes one dimension of 1; dims {3, 4} give 12 elements, and with
// float64 that is 96 bytes.
void VXIMetadataRecord::init(const char* name, int type, const void* data, uint32_t numDims,
                             const uint32_t* dims) {
  uint32_t one = 1;
  if (numDims == 0 || dims == nullptr) {
    numDims = 1;
    dims = &one;
  }
  m_type = type;
  try {
    m_name = copyText(name != nullptr ? name : "");
    // The dimension array comes from callers that may have read it from a
    // file; its element product is formed in 64 bits so that it cannot wrap.
    uint64_t elements = 1;
    for (uint32_t i = 0; i < numDims; ++i) {
      elements *= dims[i];
      // A product above 32 bits cannot be stored and is treated as running out of memory.
      if (elements > UINT32_MAX) throw VXUtilException(VX_ERR_NO_MEMORY);
    }
    m_dims = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * size_t(numDims)));
    if (m_dims == nullptr) throw VXUtilException(VX_ERR_NO_MEMORY);
    std::memcpy(m_dims, dims, sizeof(uint32_t) * size_t(numDims));
    m_numDims = numDims;

    uint64_t bytes = elements * getElementSize(type);
    if (bytes > 0) {
      // calloc zeroes the buffer, so with null data the values are 0 and any text slot not yet
      // copied is null, which freeAll can free.
      m_data = std::calloc(1, static_cast<size_t>(bytes));
      if (m_data == nullptr) throw VXUtilException(VX_ERR_NO_MEMORY);
    }
    if (type == VXI_MD_ASCII) {
      // Count only the texts that exist so that freeAll() never reads past
      // what was copied.
      m_numElements = static_cast<uint32_t>(elements);
      if (data != nullptr) {
        const char* const* src = static_cast<const char* const*>(data);
        char** dst = static_cast<char**>(m_data);
        // Each source string is copied on its own; a null source entry stays null.
        for (uint32_t i = 0; i < m_numElements; ++i) dst[i] = copyText(src[i]);
      }
    } else {
      m_numElements = static_cast<uint32_t>(elements);
      if (data != nullptr && bytes > 0) std::memcpy(m_data, data, static_cast<size_t>(bytes));
    }
  } catch (...) {
    // Frees whatever part was allocated before the failure, then passes the exception on to the
    // caller.
    freeAll();
    throw;
  }
}

// For text this counts the pointer array, not the strings; results above 32 bits are clamped to
// UINT32_MAX.
uint32_t VXIMetadataRecord::getDataSize() const {
  uint64_t bytes = uint64_t(m_numElements) * getElementSize(m_type);
  return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

// Only a single-dimension record counts as a vector; otherwise null is returned and count is left
// untouched.
const void* VXIMetadataRecord::getVectorData(uint32_t& count) const {
  if (m_numDims != 1) return nullptr;
  count = m_dims[0];
  return m_data;
}

// The pointers stay owned by the record and are valid only while it lives.
const void* VXIMetadataRecord::getArrayData(uint32_t& numDims, const uint32_t*& dims) const {
  numDims = m_numDims;
  dims = m_dims;
  return m_data;
}

// ---------------------------------------------------------------------------
// VXIMetadataDatabase

VXIMetadataDatabase::VXIMetadataDatabase() = default;

// Copies by merging into the still-empty database; on failure it drops what was added and throws
// the status.
VXIMetadataDatabase::VXIMetadataDatabase(const VXIMetadataDatabase& other) {
  VXStatus status = VX_OK;
  try {
    status = merge(other);
  } catch (const std::bad_alloc&) {
    status = VX_ERR_NO_MEMORY;
  }
  if (status != VX_OK) {
    (void)removeAll();  // always 0
    throw VXUtilException(status);
  }
}

VXIMetadataDatabase::~VXIMetadataDatabase() { (void)removeAll(); }  // always 0

// Linear scan returning the first row with the number; 1 and 10000 give an empty name, not null.
const char* VXIMetadataDatabase::getTagName(int32_t tag) {
  for (const TagRow& row : kTagTable) {
    if (row.tag == tag) return row.name;
  }
  return nullptr;
}

// A null name matches nothing; otherwise the first record whose name compares equal wins.
int VXIMetadataDatabase::findIndex(const char* name) const {
  if (name == nullptr) return -1;
  for (size_t i = 0; i < m_records.size(); ++i) {
    if (std::strcmp(m_records[i]->getTagName(), name) == 0) return static_cast<int>(i);
  }
  return -1;
}

// A duplicate name is refused rather than replaced, so a caller wanting replacement removes first,
// as the classic reader does.
VXStatus VXIMetadataDatabase::add(const VXIMetadataRecord* record) {
  if (record == nullptr) return VX_ERR_METADATA_MERGE;
  if (findIndex(record->getTagName()) >= 0) return VX_ERR_TAG_PRESENT;
  return statusOfCall([&]() -> VXStatus {
    // Reserving first means push_back has no need to grow after the record has been copied.
    m_records.reserve(m_records.size() + 1);
    m_records.push_back(std::make_unique<VXIMetadataRecord>(*record));
    return VX_OK;
  });
}

// Every name is checked before anything is appended, so a clash leaves this database unchanged; a
// failure during the appends keeps the records already added.
VXStatus VXIMetadataDatabase::merge(const VXIMetadataDatabase& other) {
  for (const auto& record : other.m_records) {
    if (!record) return VX_ERR_METADATA_MERGE;
    if (findIndex(record->getTagName()) >= 0) return VX_ERR_TAG_PRESENT;
  }
  // Names inside `other` are unique, so the appends cannot collide.
  for (size_t i = 0; i < other.m_records.size(); ++i) {
    VXStatus status = add(other.m_records[i].get());
    if (status != VX_OK) return status;
  }
  return VX_OK;
}

// On a miss the out parameter is set to null as well as the status being returned.
VXStatus VXIMetadataDatabase::getByName(const char* name, const VXIMetadataRecord*& record) const {
  int index = findIndex(name);
  if (index < 0) {
    record = nullptr;
    return VX_SIG_TAG_NOT_FOUND;
  }
  record = m_records[size_t(index)].get();
  return VX_OK;
}

VXStatus VXIMetadataDatabase::getByTag(int32_t tag, const VXIMetadataRecord*& record) const {
  // A number outside the table names no record.
  return getByName(getTagName(tag), record);
}

// Indices follow insertion order, and each removal shifts the later records down by one.
VXStatus VXIMetadataDatabase::getByIndex(uint32_t index, const VXIMetadataRecord*& record) const {
  if (index >= m_records.size()) {
    record = nullptr;
    return VX_SIG_TAG_NOT_FOUND;
  }
  record = m_records[index].get();
  return VX_OK;
}

bool VXIMetadataDatabase::hasName(const char* name) const { return findIndex(name) >= 0; }

bool VXIMetadataDatabase::hasTag(int32_t tag) const { return hasName(getTagName(tag)); }

// Erasing the unique_ptr destroys the record and frees everything it owns.
VXStatus VXIMetadataDatabase::removeByName(const char* name) {
  int index = findIndex(name);
  if (index < 0) return VX_SIG_TAG_NOT_FOUND;
  m_records.erase(m_records.begin() + index);
  return VX_OK;
}

VXStatus VXIMetadataDatabase::removeByTag(int32_t tag) { return removeByName(getTagName(tag)); }

// Always returns VX_OK; each pop destroys one record.
VXStatus VXIMetadataDatabase::removeAll() {
  while (!m_records.empty()) m_records.pop_back();
  return VX_OK;
}

}  // namespace Vantrel

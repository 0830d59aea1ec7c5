#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Element type of a metadata record. Codes 7 and 8 are reserved and carry no
// elements; 11 is text, each element one NUL-terminated string held by
// pointer.
using VXIMetadataDataType = int32_t;

inline constexpr VXIMetadataDataType VXI_MD_UINT8 = 1;
inline constexpr VXIMetadataDataType VXI_MD_SINT8 = 2;
inline constexpr VXIMetadataDataType VXI_MD_UINT16 = 3;
inline constexpr VXIMetadataDataType VXI_MD_SINT16 = 4;
inline constexpr VXIMetadataDataType VXI_MD_UINT32 = 5;
inline constexpr VXIMetadataDataType VXI_MD_SINT32 = 6;
inline constexpr VXIMetadataDataType VXI_MD_FLOAT32 = 9;
inline constexpr VXIMetadataDataType VXI_MD_FLOAT64 = 10;
inline constexpr VXIMetadataDataType VXI_MD_ASCII = 11;

// Well-known tag numbers used by the model itself (the full vocabulary is the
// table behind VXIMetadataDatabase::getTagName).
inline constexpr int32_t VXI_TAG_SOM = 10;
inline constexpr int32_t VXI_TAG_EOM = 11;
inline constexpr int32_t VXI_TAG_INPUT_FORMAT = 100;
inline constexpr int32_t VXI_TAG_INPUT_NAME = 102;
inline constexpr int32_t VXI_TAG_NO_DATA_VALUE = 103;
inline constexpr int32_t VXI_TAG_INPUT_LUT = 104;
inline constexpr int32_t VXI_TAG_INPUT_FILE_SIZE = 106;
inline constexpr int32_t VXI_TAG_DYNAMIC_RANGE_WINDOW = 107;
inline constexpr int32_t VXI_TAG_DYNAMIC_RANGE_LEVEL = 108;
inline constexpr int32_t VXI_TAG_WIDTH = 113;
inline constexpr int32_t VXI_TAG_HEIGHT = 114;
inline constexpr int32_t VXI_TAG_COLOR_SCHEME = 116;
inline constexpr int32_t VXI_TAG_DEFAULT_DATA_VALUE = 119;
inline constexpr int32_t VXI_TAG_TRANSPARENT_DATA_VALUE = 120;
inline constexpr int32_t VXI_TAG_XY_ORIGIN = 124;
inline constexpr int32_t VXI_TAG_X_RESOLUTION = 126;
inline constexpr int32_t VXI_TAG_Y_RESOLUTION = 127;
inline constexpr int32_t VXI_TAG_X_ROTATION = 129;
inline constexpr int32_t VXI_TAG_BITS_PER_SAMPLE = 130;
inline constexpr int32_t VXI_TAG_HORIZONTAL_UNITS = 131;
inline constexpr int32_t VXI_TAG_DATA_TYPE = 133;
inline constexpr int32_t VXI_TAG_Y_ROTATION = 135;
inline constexpr int32_t VXI_TAG_WKT = 137;
inline constexpr int32_t VXI_TAG_MODIFICATIONS = 140;
inline constexpr int32_t VXI_TAG_HORIZONTAL_DATUM = 201;
inline constexpr int32_t VXI_TAG_PROJECTED_CS_TYPE = 203;

// One typed record: a tag name, an element type and an n-dimensional array
// of elements in row-major order. The record owns its name, its dimensions
// and its data; text records own each of their strings separately.
class VXIMetadataRecord {
 public:
  // By name: a scalar, a vector of n elements, an array of numDims
  // dimensions (0 dimensions means one dimension of size 1). For text
  // records data points to an array of `const char*`; a null data pointer
  // leaves the elements zero (null texts). Every constructor copies what it
  // is given and throws VXUtilException(8) when memory runs out or the
  // element count cannot be held.
  VXIMetadataRecord(const char* name, int type, const void* data);
  VXIMetadataRecord(const char* name, int type, const void* data, uint32_t count);
  VXIMetadataRecord(const char* name, int type, const void* data, uint32_t numDims, const uint32_t* dims);
  // The same by tag number; the name comes from the tag table (an empty name
  // for a number that has no row).
  VXIMetadataRecord(int32_t tag, int type, const void* data);
  VXIMetadataRecord(int32_t tag, int type, const void* data, uint32_t count);
  VXIMetadataRecord(int32_t tag, int type, const void* data, uint32_t numDims, const uint32_t* dims);
  VXIMetadataRecord(const VXIMetadataRecord& other);
  VXIMetadataRecord& operator=(const VXIMetadataRecord&) = delete;
  ~VXIMetadataRecord();

  const char* getTagName() const { return m_name; }
  int getDataType() const { return m_type; }
  // Element size times element count; 0 for types without elements.
  uint32_t getDataSize() const;
  // Product of the dimensions.
  uint32_t getNumElements() const { return m_numElements; }

  bool isScalar() const { return m_numDims == 1 && m_dims[0] == 1; }
  bool isVector() const { return m_numDims == 1; }

  // Borrowed views of the data; for text records an array of `const char*`.
  const void* getScalarData() const { return isScalar() ? m_data : nullptr; }
  const void* getVectorData(uint32_t& count) const;
  const void* getArrayData(uint32_t& numDims, const uint32_t*& dims) const;

  // Bytes of one element of a metadata type; 0 for 7, 8 and unknown codes.
  static uint32_t getElementSize(int type);

 private:
  void init(const char* name, int type, const void* data, uint32_t numDims, const uint32_t* dims);
  void freeAll();

  char* m_name = nullptr;
  int m_type = 0;
  uint32_t m_numDims = 0;
  uint32_t* m_dims = nullptr;
  uint32_t m_numElements = 0;
  void* m_data = nullptr;
};

// An ordered set of records with unique, case-sensitive tag names.
class VXIMetadataDatabase {
 public:
  VXIMetadataDatabase();
  // Copies every record (throws VXUtilException(8) when memory runs out).
  VXIMetadataDatabase(const VXIMetadataDatabase& other);
  VXIMetadataDatabase& operator=(const VXIMetadataDatabase&) = delete;
  virtual ~VXIMetadataDatabase();

  // Appends a copy. 50501 for a null record, 50504 when the name exists.
  VXStatus add(const VXIMetadataRecord* record);
  VXStatus add(const VXIMetadataRecord& record) { return add(&record); }
  // All-or-nothing name check first, then copies of every record in order.
  // Merging a database into itself is refused (every name exists).
  VXStatus merge(const VXIMetadataDatabase& other);

  // Borrowed record, or null with 50503.
  VXStatus getByName(const char* name, const VXIMetadataRecord*& record) const;
  VXStatus getByTag(int32_t tag, const VXIMetadataRecord*& record) const;
  VXStatus getByIndex(uint32_t index, const VXIMetadataRecord*& record) const;
  uint32_t getCount() const { return static_cast<uint32_t>(m_records.size()); }

  bool hasName(const char* name) const;
  bool hasTag(int32_t tag) const;

  VXStatus removeByName(const char* name);
  VXStatus removeByTag(int32_t tag);
  VXStatus removeAll();

  // Name of a tag number from the fixed table, or null when no row has it.
  static const char* getTagName(int32_t tag);

 private:
  std::vector<std::unique_ptr<VXIMetadataRecord>> m_records;

  int findIndex(const char* name) const;
};

}  // namespace Vantrel

#pragma once

#include <cstdint>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

class VXIOStreamInf;

// TIFF field type codes.
inline constexpr uint16_t VX_TIFF_BYTE = 1;
inline constexpr uint16_t VX_TIFF_ASCII = 2;
inline constexpr uint16_t VX_TIFF_SHORT = 3;
inline constexpr uint16_t VX_TIFF_LONG = 4;
inline constexpr uint16_t VX_TIFF_RATIONAL = 5;
inline constexpr uint16_t VX_TIFF_SBYTE = 6;
inline constexpr uint16_t VX_TIFF_UNDEFINED = 7;
inline constexpr uint16_t VX_TIFF_SSHORT = 8;
inline constexpr uint16_t VX_TIFF_SLONG = 9;
inline constexpr uint16_t VX_TIFF_SRATIONAL = 10;
inline constexpr uint16_t VX_TIFF_FLOAT = 11;
inline constexpr uint16_t VX_TIFF_DOUBLE = 12;
inline constexpr uint16_t VX_TIFF_IFD = 13;
inline constexpr uint16_t VX_TIFF_LONG8 = 16;
inline constexpr uint16_t VX_TIFF_SLONG8 = 17;
inline constexpr uint16_t VX_TIFF_IFD8 = 18;

// Most bytes one tag's values may take when read from a stream. GeoTIFF tags
// are small; the cap only keeps a hostile count from reserving gigabytes
// when the stream really is that long.
inline constexpr uint64_t VX_TIFF_MAX_TAG_BYTES = 256ull << 20;

// Bytes of one element of a field type; 0 for codes outside the table.
uint32_t tiffTypeSize(uint16_t type);

// One tag: its values in the machine's byte order (ASCII: the bytes with
// the terminating NUL), in a C-heap block of count x type size bytes.
class VXTiffTag {
 public:
  // Allocates count x type size bytes when count is not 0 and copies the
  // values when given. Throws VXUtilException 8 when memory runs out (or the
  // size does not fit in memory at all).
  VXTiffTag(uint16_t tag, uint16_t type, uint64_t count, const void* values);
  ~VXTiffTag();
  VXTiffTag(const VXTiffTag&) = delete;
  VXTiffTag& operator=(const VXTiffTag&) = delete;

  // Reallocates the values for n elements; the count is left alone. 8 when
  // memory runs out (the old values then stay).
  VXStatus resize(uint64_t n);

  // Value at index as a double for the integer, rational and floating
  // types; a quiet NaN for an index not below the count and other types.
  double valueAsDouble(uint64_t index) const;

  // Reads one directory entry at the stream's position and leaves the
  // stream just after it. streamLength bounds every offset and size (-1:
  // unknown, then only VX_TIFF_MAX_TAG_BYTES applies).
  VXStatus read(VXIOStreamInf* stream, bool swap, bool big, int64_t streamLength);

  uint16_t getTag() const { return m_tag; }
  uint16_t getType() const { return m_type; }
  uint64_t getCount() const { return m_count; }
  const void* getValues() const { return m_values; }
  void* getValues() { return m_values; }
  // Byte size of the values block (count x type size).
  uint64_t getByteSize() const { return m_count * tiffTypeSize(m_type); }
  VXTiffTag* getNext() const { return m_next; }

 private:
  friend class VXTiffTagDirectory;
  uint16_t m_tag;
  uint16_t m_type;
  uint64_t m_count;
  void* m_values = nullptr;
  VXTiffTag* m_next = nullptr;
};

// The tags of one image file directory, sorted by ascending tag number,
// numbers unique. Single owner.
class VXTiffTagDirectory {
 public:
  VXTiffTagDirectory() = default;
  ~VXTiffTagDirectory();
  VXTiffTagDirectory(const VXTiffTagDirectory&) = delete;
  VXTiffTagDirectory& operator=(const VXTiffTagDirectory&) = delete;

  // Takes ownership. A tag with the same number is replaced (the count of
  // entries then stays).
  VXStatus insert(VXTiffTag* tag);
  // Inserts a new tag holding a copy of the values (see VXTiffTag). 8 when
  // memory runs out.
  VXStatus insertNew(uint16_t tag, uint16_t type, uint64_t count, const void* values);
  VXTiffTag* find(uint16_t tag) const;
  void clear();

  // Reads the header and every entry of the first image file directory of
  // a classic or BigTIFF stream positioned at its start. The tags read
  // before a failure stay.
  VXStatus readFromStream(VXIOStreamInf* stream);

  uint64_t getCount() const { return m_count; }
  VXTiffTag* first() const { return m_head; }

 private:
  uint64_t m_count = 0;
  VXTiffTag* m_head = nullptr;
};

VXStatus readTiffShort(VXIOStreamInf* stream, bool swap, uint16_t* value);
VXStatus readTiffLong8(VXIOStreamInf* stream, bool swap, uint64_t* value);
// 8 bytes (BigTIFF) or 4 (classic, zero-extended).
VXStatus readTiffOffset(VXIOStreamInf* stream, bool swap, bool big, uint64_t* offset);
// Reverses each element's bytes by the element size of the type; RATIONAL
// and SRATIONAL as two 4-byte halves.
void swapTiffValues(void* values, uint16_t type, uint64_t count);
VXStatus readTiffIfd(VXTiffTagDirectory* directory, VXIOStreamInf* stream, bool swap, bool big,
                     int64_t streamLength);

}  // namespace Vantrel

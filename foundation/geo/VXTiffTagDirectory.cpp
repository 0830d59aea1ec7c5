/*
 * Reads the first image file directory of a classic TIFF or BigTIFF stream into a
 * VXTiffTagDirectory, whose tags sit in a chain sorted by tag number. readFromStream checks the
 * byte-order mark, the version and the BigTIFF header, then seeks to the first directory and hands
 * over to readTiffIfd. readTiffIfd bounds the entry count by the stream length, then for each
 * entry calls VXTiffTag::read and inserts the result. The stream position is the state they share:
 * each entry read leaves the stream at the start of the next entry, so entries must be read in
 * order.
 */
#include "foundation/geo/VXTiffTagDirectory.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/geo/VXSortedChain.h"

namespace Vantrel {

namespace {

constexpr uint16_t kClassicVersion = 42;
constexpr uint16_t kBigTiffVersion = 43;
constexpr uint16_t kBigTiffOffsetSize = 8;
// Classic entry: 2 bytes tag, 2 type, 4 count, 4 value or offset = 12; BigTIFF: 2 + 2 + 8 + 8 =
// 20.
constexpr uint64_t kClassicEntryBytes = 12;
constexpr uint64_t kBigTiffEntryBytes = 20;
// Largest single read the stream interface takes.
constexpr uint32_t kReadChunk = 1u << 30;

// Swaps from both ends toward the middle; the callers here pass n of 2, 4 or 8.
void reverseBytes(uint8_t* p, uint32_t n) {
  for (uint32_t i = 0, j = n - 1; i < j; ++i, --j) {
    uint8_t t = p[i];
    p[i] = p[j];
    p[j] = t;
  }
}

// Splits large reads into pieces of at most kReadChunk, so 3 GiB is read as three 1 GiB reads; any
// short read gives false with the buffer partly filled.
bool readExactly(VXIOStreamInf* stream, void* buffer, uint64_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    uint32_t chunk = n > kReadChunk ? kReadChunk : static_cast<uint32_t>(n);
    if (stream->read(p, chunk) != chunk) return false;
    p += chunk;
    n -= chunk;
  }
  return true;
}

// index counts elements of T; memcpy reads values at any alignment.
template <typename T>
T loadValue(const void* values, uint64_t index) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(values) + index * sizeof(T), sizeof(T));
  return v;
}

// Whether [offset, offset + n) lies inside a stream of the given length
// (a length of -1 is unknown and accepts everything).
bool fitsInStream(uint64_t offset, uint64_t n, int64_t streamLength) {
  if (streamLength < 0) return true;
  const uint64_t length = static_cast<uint64_t>(streamLength);
  // Tests n against the bytes left after offset rather than offset + n, which could wrap: length
  // 100, offset 90, n 20 fails because 20 > 10.
  return offset <= length && n <= length - offset;
}

}  // namespace

uint32_t tiffTypeSize(uint16_t type) {
  switch (type) {
    case VX_TIFF_BYTE:
    case VX_TIFF_ASCII:
    case VX_TIFF_SBYTE:
    case VX_TIFF_UNDEFINED:
      return 1;
    case VX_TIFF_SHORT:
    case VX_TIFF_SSHORT:
      return 2;
    case VX_TIFF_LONG:
    case VX_TIFF_SLONG:
    case VX_TIFF_FLOAT:
    case VX_TIFF_IFD:
      return 4;
    // Rationals are two 32-bit parts, numerator then denominator.
    case VX_TIFF_RATIONAL:
    case VX_TIFF_SRATIONAL:
    case VX_TIFF_DOUBLE:
    case VX_TIFF_LONG8:
    case VX_TIFF_SLONG8:
    case VX_TIFF_IFD8:
      return 8;
    default:
      return 0;
  }
}

VXTiffTag::VXTiffTag(uint16_t tag, uint16_t type, uint64_t count, const void* values)
    : m_tag(tag), m_type(type), m_count(count) {
  // m_type is already set by the initializer list, so resize sizes the block by it; a count of 0
  // allocates nothing and the copy is skipped.
  if (resize(count) != VX_OK) throw VXUtilException(VX_ERR_NO_MEMORY);
  if (values && m_values) std::memcpy(m_values, values, getByteSize());
}

VXTiffTag::~VXTiffTag() { std::free(m_values); }

VXStatus VXTiffTag::resize(uint64_t n) {
  const uint64_t size = tiffTypeSize(m_type);
  // Refuses sizes whose product would exceed size_t; a type of size 0 gives 0 bytes and frees the
  // block.
  if (size != 0 && n > std::numeric_limits<size_t>::max() / size) return VX_ERR_NO_MEMORY;
  const uint64_t bytes = n * size;
  if (bytes == 0) {
    std::free(m_values);
    m_values = nullptr;
    return VX_OK;
  }
  // realloc leaves the old block in place on failure, so m_values stays valid.
  void* grown = std::realloc(m_values, bytes);
  if (!grown) return VX_ERR_NO_MEMORY;
  m_values = grown;
  return VX_OK;
}

double VXTiffTag::valueAsDouble(uint64_t index) const {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (index >= m_count || !m_values) return nan;
  switch (m_type) {
    case VX_TIFF_BYTE:
      return loadValue<uint8_t>(m_values, index);
    case VX_TIFF_SBYTE:
      return loadValue<int8_t>(m_values, index);
    case VX_TIFF_SHORT:
      return loadValue<uint16_t>(m_values, index);
    case VX_TIFF_SSHORT:
      return loadValue<int16_t>(m_values, index);
    case VX_TIFF_LONG:
      return loadValue<uint32_t>(m_values, index);
    case VX_TIFF_SLONG:
      return loadValue<int32_t>(m_values, index);
    case VX_TIFF_RATIONAL:
      // Element index maps to two 32-bit slots, 2 * index and 2 * index + 1; a zero denominator
      // yields an IEEE infinity or NaN.
      return static_cast<double>(loadValue<uint32_t>(m_values, 2 * index)) /
             static_cast<double>(loadValue<uint32_t>(m_values, 2 * index + 1));
    case VX_TIFF_SRATIONAL:
      return static_cast<double>(loadValue<int32_t>(m_values, 2 * index)) /
             static_cast<double>(loadValue<int32_t>(m_values, 2 * index + 1));
    case VX_TIFF_FLOAT:
      return loadValue<float>(m_values, index);
    case VX_TIFF_DOUBLE:
      return loadValue<double>(m_values, index);
    default:
      return nan;
  }
}

namespace {

// One unsigned value of the file's byte order.
template <typename T>
VXStatus readTiffValue(VXIOStreamInf* stream, bool swap, T* value) {
  uint8_t b[sizeof(T)];
  if (stream->read(b, sizeof(T)) != sizeof(T)) return VX_ERR_TIFF_DIR_SHORT_READ;
  // Reverses when the file's byte order differs from the machine's.
  if (swap) reverseBytes(b, sizeof(T));
  std::memcpy(value, b, sizeof(T));
  return VX_OK;
}

}  // namespace

VXStatus readTiffShort(VXIOStreamInf* stream, bool swap, uint16_t* value) {
  return readTiffValue(stream, swap, value);
}

VXStatus readTiffLong8(VXIOStreamInf* stream, bool swap, uint64_t* value) {
  return readTiffValue(stream, swap, value);
}

VXStatus readTiffOffset(VXIOStreamInf* stream, bool swap, bool big, uint64_t* offset) {
  if (big) return readTiffLong8(stream, swap, offset);
  uint32_t v;
  const VXStatus status = readTiffValue(stream, swap, &v);
  if (status == VX_OK) *offset = v;
  return status;
}

void swapTiffValues(void* values, uint16_t type, uint64_t count) {
  uint32_t element = tiffTypeSize(type);
  uint64_t n = count;
  // A RATIONAL count of 3 becomes 6 reversals of 4 bytes each; 1-byte and unknown types return
  // unchanged.
  if (type == VX_TIFF_RATIONAL || type == VX_TIFF_SRATIONAL) {
    element = 4;
    n = count * 2;
  }
  if (element <= 1 || !values) return;
  auto* p = static_cast<uint8_t*>(values);
  for (uint64_t i = 0; i < n; ++i) reverseBytes(p + i * element, element);
}

VXStatus VXTiffTag::read(VXIOStreamInf* stream, bool swap, bool big, int64_t streamLength) {
  uint16_t tag = 0, type = 0;
  uint64_t count = 0;
  VXStatus status = readTiffShort(stream, swap, &tag);
  if (status == VX_OK) status = readTiffShort(stream, swap, &type);
  if (status == VX_OK) status = readTiffOffset(stream, swap, big, &count);
  if (status != VX_OK) return status;

  // here is the start of the value-or-offset field, and next is the start of the following entry.
  const int64_t here = stream->tell();
  if (here < 0) return VX_ERR_TIFF_DIR_SHORT_READ;
  const uint64_t inlineBytes = big ? 8 : 4;
  const uint64_t next = static_cast<uint64_t>(here) + inlineBytes;

  // Size the values in 64 bits and check them against the bytes that exist
  // before anything is allocated: a count from the file is untrusted.
  const uint64_t size = tiffTypeSize(type);
  if (size != 0 && count > std::numeric_limits<uint64_t>::max() / size) return VX_ERR_TIFF_DIR_SHORT_READ;
  const uint64_t n = count * size;
  uint64_t at = static_cast<uint64_t>(here);
  // Values that fit in the field are stored inline: a classic SHORT count of 2 is 4 bytes and
  // stays inline, a count of 3 is 6 bytes and is read from an offset. When inline, at stays at
  // here and the stream is already there.
  if (n > inlineBytes) {
    status = readTiffOffset(stream, swap, big, &at);
    if (status != VX_OK) return status;
  }
  // The stream bound comes before the size cap, so a count too large for the stream reports a
  // short read rather than lack of memory.
  if (!fitsInStream(at, n, streamLength)) return VX_ERR_TIFF_DIR_SHORT_READ;
  if (n > VX_TIFF_MAX_TAG_BYTES) return VX_ERR_NO_MEMORY;

  // Fields are only assigned once every check has passed; after a failed resize the count is
  // zeroed so getByteSize reports 0.
  m_tag = tag;
  m_type = type;
  m_count = count;
  status = resize(count);
  if (status != VX_OK) {
    m_count = 0;
    return status;
  }
  if (n > inlineBytes && stream->seek(static_cast<int64_t>(at), VX_SEEK_BEGIN) != VX_OK)
    return VX_ERR_TIFF_DIR_SHORT_READ;
  if (n > 0 && !readExactly(stream, m_values, n)) return VX_ERR_TIFF_DIR_SHORT_READ;
  if (swap) swapTiffValues(m_values, m_type, m_count);
  // Always ends at the next entry, whether the values were inline or at an offset.
  if (stream->seek(static_cast<int64_t>(next), VX_SEEK_BEGIN) != VX_OK) return VX_ERR_TIFF_DIR_SHORT_READ;
  return VX_OK;
}

VXTiffTagDirectory::~VXTiffTagDirectory() { clear(); }

VXStatus VXTiffTagDirectory::insert(VXTiffTag* tag) {
  if (!tag) return VX_ERR_NULL_ARG;
  // The count grows only when the chain grew; a tag with an existing number replaces and deletes
  // the old one.
  if (VXSortedChain::insert(m_head, tag, &VXTiffTag::m_next, &VXTiffTag::getTag)) ++m_count;
  return VX_OK;
}

VXStatus VXTiffTagDirectory::insertNew(uint16_t tag, uint16_t type, uint64_t count, const void* values) {
  // The VXTiffTag constructor throws when memory runs out, so the construction runs inside
  // statusOfCall.
  return statusOfCall([&] { return insert(new VXTiffTag(tag, type, count, values)); });
}

VXTiffTag* VXTiffTagDirectory::find(uint16_t tag) const {
  return VXSortedChain::find(m_head, tag, &VXTiffTag::m_next, &VXTiffTag::getTag);
}

void VXTiffTagDirectory::clear() {
  VXSortedChain::clear(m_head, &VXTiffTag::m_next);
  m_count = 0;
}

VXStatus readTiffIfd(VXTiffTagDirectory* directory, VXIOStreamInf* stream, bool swap, bool big,
                     int64_t streamLength) {
  uint64_t entries = 0;
  VXStatus status;
  if (big) {
    status = readTiffLong8(stream, swap, &entries);
  } else {
    uint16_t n = 0;
    status = readTiffShort(stream, swap, &n);
    entries = n;
  }
  if (status != VX_OK) return status;
  // Every entry must exist before the loop runs for it: a BigTIFF count of
  // 2^64 - 1 would otherwise spin for ever.
  const int64_t here = stream->tell();
  if (here < 0) return VX_ERR_TIFF_DIR_SHORT_READ;
  const uint64_t entryBytes = big ? kBigTiffEntryBytes : kClassicEntryBytes;
  // Overflow is checked before the multiplication; 10 classic entries need 120 bytes after here.
  if (entries > std::numeric_limits<uint64_t>::max() / entryBytes ||
      !fitsInStream(static_cast<uint64_t>(here), entries * entryBytes, streamLength))
    return VX_ERR_TIFF_DIR_SHORT_READ;

  for (uint64_t i = 0; i < entries; ++i) {
    // With type 0 and count 0, resize allocates nothing, so this constructor does not throw and
    // nothrow new covers the only allocation.
    VXTiffTag* tag = new (std::nothrow) VXTiffTag(0, 0, 0, nullptr);
    if (!tag) return VX_ERR_NO_MEMORY;
    status = tag->read(stream, swap, big, streamLength);
    // The failed tag is not in the directory yet and is deleted here; tags inserted earlier stay.
    if (status != VX_OK) {
      delete tag;
      return status;
    }
    // A tag number repeated in the file replaces the earlier entry.
    status = directory->insert(tag);
    if (status != VX_OK) return status;
  }
  return VX_OK;
}

VXStatus VXTiffTagDirectory::readFromStream(VXIOStreamInf* stream) {
  if (!stream) return VX_ERR_NULL_ARG;
  // Kept for every bound check below; a length of -1 is treated as unknown.
  const int64_t length = streamSize(stream);
  uint8_t order[2];
  if (stream->read(order, 2) != 2) return VX_ERR_TIFF_DIR_SHORT_READ;
  bool swap;
  // "II" is little-endian and read as is; "MM" is big-endian and swapped.
  if (order[0] == 'I' && order[1] == 'I')
    swap = false;
  else if (order[0] == 'M' && order[1] == 'M')
    swap = true;  // the library runs on little-endian machines
  else
    return VX_ERR_FAILURE;

  uint16_t version = 0;
  VXStatus status = readTiffShort(stream, swap, &version);
  if (status != VX_OK) return status;
  if (version != kClassicVersion && version != kBigTiffVersion) return VX_ERR_FAILURE;
  const bool big = version == kBigTiffVersion;
  // The BigTIFF header has an offset size of 8 and a reserved 0 before its 8-byte first offset;
  // the classic header has a 4-byte offset right after the version.
  if (big) {
    uint16_t offsetSize = 0, reserved = 0;
    if ((status = readTiffShort(stream, swap, &offsetSize)) != VX_OK) return status;
    if ((status = readTiffShort(stream, swap, &reserved)) != VX_OK) return status;
    if (offsetSize != kBigTiffOffsetSize || reserved != 0) return VX_ERR_FAILURE;
  }
  uint64_t first = 0;
  if ((status = readTiffOffset(stream, swap, big, &first)) != VX_OK) return status;
  // Keeps the cast to int64_t for seek from turning negative.
  if (first > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return VX_ERR_TIFF_DIR_SHORT_READ;
  if (stream->seek(static_cast<int64_t>(first), VX_SEEK_BEGIN) != VX_OK) {
    // The stream's own error code, when it has one, becomes the status.
    int error = stream->lastError();
    return error != 0 ? VXStatus(error) : VX_ERR_FAILURE;
  }
  return readTiffIfd(this, stream, swap, big, length);
}

}  // namespace Vantrel

/*
 * Reads and writes the big-endian values, length-prefixed texts and metadata records that RZ2
 * section messages carry over a VXIOStreamInf. Every element read or write goes through the byte
 * primitives, chosen by width, and moves the bits through memcpy, so floats travel as their raw
 * bit patterns. On the wire a record is its row count, then for each row its column count followed
 * by a code byte and the value of each element, then the tag name, a shape byte and the
 * columns/rows pair. readMetadataRecord reads the header up to the first code byte and leaves the
 * remaining values to readWireArray. Both check counts against wireBytesLeft before they allocate.
 */
#include "rz2/RZ2Wire.h"

#include <cstring>
#include <new>
#include <vector>

#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIMetadataDatabase.h"

namespace Vantrel {

namespace {

// Code 5 carries a single text and has no element width, so widthOfCode returns 0 for it.
constexpr uint8_t kTextCode = 5;
// The shape byte follows a record's name; the reader refuses any other value and uses it to choose
// the record constructor.
constexpr uint8_t kShapeScalar = 1, kShapeVector = 2, kShapeArray = 3;

// Builds the value from sizeof(T) bytes, most significant first; for example, bytes 01 02 give
// 0x0102 as a uint16_t. v is not touched when the stream supplies fewer bytes.
template <typename T>
bool readBE(VXIOStreamInf& s, T& v) {
  uint8_t b[sizeof(T)];
  if (s.read(b, uint32_t(sizeof(T))) != uint32_t(sizeof(T))) return false;
  T out = 0;
  for (size_t i = 0; i < sizeof(T); ++i) out = T((out << 8) | b[i]);
  v = out;
  return true;
}

// Writes the most significant byte first, the reverse of readBE; it succeeds only if the stream
// took every byte.
template <typename T>
bool writeBE(VXIOStreamInf& s, T v) {
  uint8_t b[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = uint8_t(v >> (8 * (sizeof(T) - 1 - i)));
  return s.write(b, uint32_t(sizeof(T))) == uint32_t(sizeof(T));
}

// Bytes per element for each numeric wire code. Signed and unsigned codes of the same size share a
// width, and code 6 shares width 4 with the 32-bit integers. The text code and unknown codes give
// 0, which readWireArray refuses.
int widthOfCode(uint8_t code) {
  switch (code) {
    case 1:
    case 8:
      return 1;
    case 2:
    case 9:
      return 2;
    case 3:
    case 10:
    case 6:
      return 4;
    case 7:
      return 8;
    default:
      return 0;
  }
}

// One element of `width` bytes from the stream into host order at out.
bool readElement(VXIOStreamInf& s, int width, uint8_t* out) {
  // The element is read as a big-endian unsigned integer of that width and its bytes are copied
  // unchanged, so floats come out as their bit patterns.
  switch (width) {
    case 1:
      return readWireU8(s, *out);
    case 2: {
      uint16_t v;
      if (!readWireU16(s, v)) return false;
      std::memcpy(out, &v, 2);
      return true;
    }
    case 4: {
      uint32_t v;
      if (!readWireU32(s, v)) return false;
      std::memcpy(out, &v, 4);
      return true;
    }
    case 8: {
      uint64_t v;
      if (!readWireU64(s, v)) return false;
      std::memcpy(out, &v, 8);
      return true;
    }
    default:
      return false;
  }
}

// The reverse of readElement: it takes width host-order bytes from in and writes them big-endian.
// A width other than 1, 2, 4 or 8 fails without writing anything.
bool writeElement(VXIOStreamInf& s, int width, const uint8_t* in) {
  switch (width) {
    case 1:
      return writeWireU8(s, *in);
    case 2: {
      uint16_t v;
      std::memcpy(&v, in, 2);
      return writeWireU16(s, v);
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, in, 4);
      return writeWireU32(s, v);
    }
    case 8: {
      uint64_t v;
      std::memcpy(&v, in, 8);
      return writeWireU64(s, v);
    }
    default:
      return false;
  }
}

}  // namespace

bool readWireU8(VXIOStreamInf& s, uint8_t& v) { return s.read(&v, 1) == 1; }
bool readWireU16(VXIOStreamInf& s, uint16_t& v) { return readBE(s, v); }
bool readWireU32(VXIOStreamInf& s, uint32_t& v) { return readBE(s, v); }
bool readWireU64(VXIOStreamInf& s, uint64_t& v) { return readBE(s, v); }
bool writeWireU8(VXIOStreamInf& s, uint8_t v) { return s.write(&v, 1) == 1; }
bool writeWireU16(VXIOStreamInf& s, uint16_t v) { return writeBE(s, v); }
bool writeWireU32(VXIOStreamInf& s, uint32_t v) { return writeBE(s, v); }
bool writeWireU64(VXIOStreamInf& s, uint64_t v) { return writeBE(s, v); }

bool readWireBool(VXIOStreamInf& s, bool& v) {
  uint8_t b = 0;
  if (!readWireU8(s, b)) return false;
  v = b != 0;
  return true;
}

bool readWireU32Pair(VXIOStreamInf& s, uint32_t& first, uint32_t& second) {
  return readWireU32(s, first) && readWireU32(s, second);
}

bool writeWireU32Pair(VXIOStreamInf& s, uint32_t first, uint32_t second) {
  return writeWireU32(s, first) && writeWireU32(s, second);
}

// It seeks to the end to measure and then back to the start position. If any step fails it returns
// -1, and the position may have moved.
int64_t wireBytesLeft(VXIOStreamInf& s) {
  const int64_t here = s.tell();
  if (here < 0 || s.seek(0, VX_SEEK_END) != VX_OK) return -1;
  const int64_t end = s.tell();
  if (s.seek(here, VX_SEEK_BEGIN) != VX_OK || end < here) return -1;
  return end - here;
}

bool readWireText(VXIOStreamInf& s, std::string& text) {
  uint32_t n = 0;
  if (!readWireU32(s, n)) return false;
  // A -1 from wireBytesLeft refuses every nonzero count, since any n is larger than it; a count of
  // 0 needs no check.
  if (n > 0 && int64_t(n) > wireBytesLeft(s)) return false;
  text.clear();
  if (n == 0) return true;
  std::vector<char> bytes(n);
  if (s.read(bytes.data(), n) != n) return false;
  // Bytes after the first zero are dropped; if the n bytes contain no zero, all n become the text.
  text.assign(bytes.data(), strnlen(bytes.data(), n));
  return true;
}

bool writeWireText(VXIOStreamInf& s, const std::string& text) {
  // The count includes the terminating zero, so an empty text is sent as n = 1 followed by one
  // zero byte, which readWireText reads back as empty.
  const size_t n = text.size() + 1;
  if (n > UINT32_MAX) return false;
  return writeWireU32(s, uint32_t(n)) && s.write(text.c_str(), uint32_t(n)) == uint32_t(n);
}

bool readWireArray(VXIOStreamInf& s, uint32_t rows, uint32_t columns, int width,
                   std::unique_ptr<uint8_t[]>& out) {
  out.reset();
  // A width of 0 from an unknown code, like any other width outside 1, 2, 4 and 8, is refused
  // before anything is read.
  if (width != 1 && width != 2 && width != 4 && width != 8) return false;
  if (rows == 0 || columns == 0) return false;
  // Each value needs its bytes on the wire (all but the first also a code
  // byte), so a count the stream cannot hold is refused before allocating.
  const uint64_t count = uint64_t(rows) * columns;
  const int64_t left = wireBytesLeft(s);
  // A negative left means the stream could not measure itself, and the read is refused.
  if (left < 0 || count > uint64_t(left) / uint64_t(width) + 1) return false;
  // After the bound above, count * width is at most left + width, so the buffer size cannot
  // overflow.
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[count * uint64_t(width)]);
  if (!buf) return false;
  uint64_t k = 0;
  for (uint32_t r = 0; r < rows; ++r) {
    if (r > 0) {
      // Each row after the first starts with its u32 column count. It is read to keep the stream
      // aligned, but each row's length stays columns.
      uint32_t c = 0;
      if (!readWireU32(s, c)) return false;
    }
    for (uint32_t c = 0; c < columns; ++c, ++k) {
      if (r > 0 || c > 0) {
        // The code byte before each value is read past; the element width is the one the caller
        // passed.
        uint8_t code = 0;
        if (!readWireU8(s, code)) return false;
      }
      // k counts elements in row-major order, so row r, column c lands at byte (r * columns + c) *
      // width.
      if (!readElement(s, width, buf.get() + k * uint64_t(width))) return false;
    }
  }
  // out is set only when every element was read; on any failure it stays empty from the reset at
  // the start.
  out = std::move(buf);
  return true;
}

// Codes 1, 2 and 3 are the unsigned 8-, 16- and 32-bit integers and codes 8, 9 and 10 the signed
// ones. typeOfWireCode maps each code back, so the two functions are inverses over these nine
// types.
uint8_t wireCodeOfType(int32_t type) {
  switch (type) {
    case VXI_MD_UINT8:
      return 1;
    case VXI_MD_SINT8:
      return 8;
    case VXI_MD_UINT16:
      return 2;
    case VXI_MD_SINT16:
      return 9;
    case VXI_MD_UINT32:
      return 3;
    case VXI_MD_SINT32:
      return 10;
    case VXI_MD_FLOAT32:
      return 6;
    case VXI_MD_FLOAT64:
      return 7;
    case VXI_MD_ASCII:
      return kTextCode;
    default:
      return 0;
  }
}

int32_t typeOfWireCode(uint8_t code) {
  switch (code) {
    case 1:
      return VXI_MD_UINT8;
    case 8:
      return VXI_MD_SINT8;
    case 2:
      return VXI_MD_UINT16;
    case 9:
      return VXI_MD_SINT16;
    case 3:
      return VXI_MD_UINT32;
    case 10:
      return VXI_MD_SINT32;
    case 6:
      return VXI_MD_FLOAT32;
    case 7:
      return VXI_MD_FLOAT64;
    case kTextCode:
      return VXI_MD_ASCII;
    default:
      return 0;
  }
}

// dims[0] is the column count and dims[1] the row count; a record with no dims is written as 1 x
// 1.
bool writeMetadataRecord(VXIOStreamInf& s, const VXIMetadataRecord& record) {
  uint32_t numDims = 0;
  const uint32_t* dims = nullptr;
  const void* data = record.getArrayData(numDims, dims);
  if (numDims > 2) return false;
  const uint32_t columns = numDims >= 1 ? dims[0] : 1;
  const uint32_t rows = numDims >= 2 ? dims[1] : 1;
  // A dimension of 0 would leave the reader without its first code byte.
  if (columns == 0 || rows == 0) return false;
  const int32_t type = record.getDataType();
  const uint8_t code = wireCodeOfType(type);
  if (code == 0) return false;
  if (code == kTextCode) {
    // A text record is written only as a single value: rows 1, columns 1, the text code, then the
    // text. A null text is written as empty.
    if (rows != 1 || columns != 1) return false;
    const char* const* texts = static_cast<const char* const*>(data);
    const std::string text = texts != nullptr && texts[0] != nullptr ? texts[0] : "";
    if (!writeWireU32(s, 1) || !writeWireU32(s, 1) || !writeWireU8(s, kTextCode) || !writeWireText(s, text))
      return false;
  } else {
    const int width = widthOfCode(code);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // The row count is written once; each row repeats its column count and each element carries
    // its code, which is the layout that readMetadataRecord and readWireArray expect.
    if (bytes == nullptr || !writeWireU32(s, rows)) return false;
    for (uint32_t r = 0; r < rows; ++r) {
      if (!writeWireU32(s, columns)) return false;
      for (uint32_t c = 0; c < columns; ++c) {
        const uint64_t k = uint64_t(r) * columns + c;
        if (!writeWireU8(s, code) || !writeElement(s, width, bytes + k * uint64_t(width))) return false;
      }
    }
  }
  const char* name = record.getTagName();
  // isScalar is checked before isVector, and anything else counts as an array; the trailing pair
  // repeats columns, then rows.
  const uint8_t shape = record.isScalar() ? kShapeScalar : record.isVector() ? kShapeVector : kShapeArray;
  return writeWireText(s, name != nullptr ? name : "") && writeWireU8(s, shape) &&
         writeWireU32Pair(s, columns, rows);
}

bool readMetadataRecord(VXIOStreamInf& s, std::unique_ptr<VXIMetadataRecord>& record) {
  record.reset();
  uint32_t rows = 0, columns = 0;
  uint8_t code = 0;
  // These are the record's row count, the first row's column count and the first element's code;
  // readWireArray reads everything after them.
  if (!readWireU32(s, rows) || !readWireU32(s, columns) || !readWireU8(s, code)) return false;
  const int32_t type = typeOfWireCode(code);
  if (type == 0) return false;
  std::unique_ptr<uint8_t[]> values;
  std::string text;
  if (code == kTextCode) {
    if (rows != 1 || columns != 1 || !readWireText(s, text)) return false;
  } else if (!readWireArray(s, rows, columns, widthOfCode(code), values)) {
    return false;
  }
  std::string name;
  uint8_t shape = 0;
  uint32_t trailA = 0, trailB = 0;
  // The trailing pair is read only to keep the stream aligned; the record is shaped by columns and
  // rows from the header.
  if (!readWireText(s, name) || !readWireU8(s, shape) || !readWireU32Pair(s, trailA, trailB)) return false;
  if (shape != kShapeScalar && shape != kShapeVector && shape != kShapeArray) return false;
  const char* textPtr = text.c_str();
  // For text, the record receives the address of a const char* pointing into text, the same layout
  // writeMetadataRecord casts its data to. Both text and values live until this function returns.
  const void* data = code == kTextCode ? static_cast<const void*>(&textPtr) : values.get();
  try {
    if (shape == kShapeScalar) {
      record.reset(new VXIMetadataRecord(name.c_str(), type, data));
    } else if (shape == kShapeVector) {
      record.reset(new VXIMetadataRecord(name.c_str(), type, data, columns));
    } else {
      // dims lists columns before rows, the order that getArrayData reports on the write side.
      const uint32_t dims[2] = {columns, rows};
      record.reset(new VXIMetadataRecord(name.c_str(), type, data, 2, dims));
    }
  } catch (const VXUtilException&) {
    // The record could not be made: the read succeeded, no record is handed
    // out.
    record.reset();
  } catch (const std::bad_alloc&) {
    record.reset();
  }
  // True with a null record means the record's bytes were consumed but no record was made, so the
  // stream is positioned at whatever follows. False means the stream did not hold a whole valid
  // record.
  return true;
}

}  // namespace Vantrel

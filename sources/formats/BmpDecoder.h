#pragma once

#include <cstdint>
#include <vector>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

// A Windows bitmap file decoded to a 24-bit bottom-up DIB: the rows of the
// file's pixels as blue, green, red, each row padded to a multiple of 4
// bytes, bottom row first, plus the colour table of 4- and 8-bit pixels.
struct BmpDecoded {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bitCount = 0;
  uint32_t compression = 0;
  // Colour-table entries as blue, green, red (the reserved byte dropped);
  // empty for 16, 24 and 32-bit pixels, whose table is only a hint.
  std::vector<uint8_t> table;
  uint32_t tableEntries = 0;
  uint64_t stride = 0;
  std::vector<uint8_t> pixels;
};

// Caps on what a bitmap may ask for: the decoded pixels and the file
// itself are held in memory.
inline constexpr uint64_t VX_BMP_MAX_DECODED_BYTES = uint64_t{1} << 30;
inline constexpr uint32_t VX_BMP_MAX_TABLE_ENTRIES = 256;

// Decodes the bytes of a bitmap file: an optional 14-byte file header
// ("BM"), a core (12-byte) or info (40-byte and later) header, a colour
// table (read past beside 16, 24 and 32-bit pixels, whatever its size),
// and uncompressed 4/8/16/24/32-bit rows, RLE4, RLE8 or BITFIELDS,
// bottom-up or top-down. Every size and offset is checked in 64 bits
// against the data before it is used.
//   7012 the headers cannot be read (short, unknown header size);
//   7120 a 1-bit bitmap;
//   7121 anything the decoder cannot make pixels from (a size beyond the
//        file or the caps, an unknown compression or depth, run-length
//        data that ends before its end-of-bitmap);
//   7123 run-length data that runs past its picture: a run, an absolute
//        run or a move past the row's end (its padding to 32 bits
//        included, which encoders fill) or past the top row, a row past
//        the height, anything but the end-of-bitmap after the last row.
// A caller that holds less may lower the decoded-bytes cap
// (maxDecodedBytes, at most VX_BMP_MAX_DECODED_BYTES): a picture past it is
// refused from its header, before its rows are allocated.
VXStatus decodeBmp(const uint8_t* data, uint64_t size, BmpDecoded& out,
                   uint64_t maxDecodedBytes = VX_BMP_MAX_DECODED_BYTES);

}  // namespace Vantrel

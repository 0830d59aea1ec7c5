#include "sources/formats/BmpDecoder.h"

#include <algorithm>
#include <new>

namespace Vantrel {

namespace {

constexpr uint32_t kFileHeader = 14;
constexpr uint32_t kCoreHeader = 12;
constexpr uint32_t kInfoHeader = 40;
constexpr uint32_t kMaxInfoHeader = 124;
constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3;

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A colour channel under a bit mask, widened to 8 bits as v x 255 / max.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;
  explicit Channel(uint32_t m = 0) : mask(m) {
    if (m == 0) return;
    while (((m >> shift) & 1u) == 0) ++shift;
    max = m >> shift;
  }
  uint8_t operator()(uint32_t v) const {
    return max == 0 ? 0 : uint8_t(uint64_t((v & mask) >> shift) * 255 / max);
  }
};

class Decoder {
 public:
  Decoder(const uint8_t* data, uint64_t size, BmpDecoded& out, uint64_t maxDecodedBytes)
      : m_data(data), m_size(size), m_maxDecodedBytes(maxDecodedBytes), m_out(out) {}

  VXStatus run() {
    uint64_t base = 0;  // where the info header starts
    uint64_t pixelOffset = 0;
    if (m_size >= 2 && m_data[0] == 'B' && m_data[1] == 'M') {
      if (m_size < kFileHeader) return VX_ERR_RASTER_OPEN;
      pixelOffset = get32(m_data + 10);
      base = kFileHeader;
    }
    if (m_size < base + 4) return VX_ERR_RASTER_OPEN;
    const uint32_t headerSize = get32(m_data + base);
    const bool core = headerSize == kCoreHeader;
    if (!core && (headerSize < kInfoHeader || headerSize > kMaxInfoHeader)) return VX_ERR_RASTER_OPEN;
    if (m_size < base + headerSize) return VX_ERR_RASTER_OPEN;
    const uint8_t* h = m_data + base;
    int64_t width, height;
    uint16_t bits;
    uint32_t compression = kRgb, colorsUsed = 0;
    if (core) {
      width = get16(h + 4);
      height = int16_t(get16(h + 6));
      bits = get16(h + 10);
    } else {
      width = int32_t(get32(h + 4));
      height = int32_t(get32(h + 8));
      bits = get16(h + 14);
      compression = get32(h + 16);
      colorsUsed = get32(h + 32);
    }
    m_out.bitCount = bits;
    m_out.compression = compression;
    if (bits == 1) return VX_ERR_BMP_ONE_BIT;
    const bool topDown = height < 0;
    height = height < 0 ? -height : height;
    if (width <= 0 || height <= 0) return VX_ERR_BMP_LOAD;
    // 64-bit size of the decoded rows, capped before anything is allocated.
    const uint64_t stride = (uint64_t(width) * 3 + 3) / 4 * 4;
    if (stride * uint64_t(height) > m_maxDecodedBytes) return VX_ERR_BMP_LOAD;
    if (bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return VX_ERR_BMP_LOAD;
    if ((compression == kRle8 && bits != 8) || (compression == kRle4 && bits != 4) ||
        (compression == kBitfields && bits != 16 && bits != 32) || compression > kBitfields)
      return VX_ERR_BMP_LOAD;
    if (topDown && (compression == kRle4 || compression == kRle8)) return VX_ERR_BMP_LOAD;

    // Bit masks: inside a header of 52 bytes or more, else after a 40-byte
    // one.
    uint64_t tableAt = base + headerSize;
    uint32_t masks[3] = {0, 0, 0};
    if (compression == kBitfields) {
      const uint64_t at = headerSize >= 52 ? base + kInfoHeader : base + headerSize;
      if (m_size < at + 12) return VX_ERR_BMP_LOAD;
      for (int i = 0; i < 3; ++i) masks[i] = get32(m_data + at + 4 * i);
      if (headerSize < 52) tableAt += 12;
      if (masks[0] == 0 && masks[1] == 0 && masks[2] == 0) return VX_ERR_BMP_LOAD;
    } else if (bits == 16) {
      masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (bits == 32) {
      masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    }

    // Pixels of 16, 24 and 32 bits are their colours: a colour table beside
    // them, of whatever size the header gives, is a hint for displays of
    // few colours, read past and never applied.
    const bool indexed = bits <= 8;
    const uint64_t entries = colorsUsed != 0 ? colorsUsed : (indexed ? (uint64_t{1} << bits) : 0);
    const uint64_t entrySize = core ? 3 : 4;
    const uint64_t tableEnd = tableAt + entries * entrySize;  // below 2^35: no overflow
    if (indexed) {
      if (entries > VX_BMP_MAX_TABLE_ENTRIES) return VX_ERR_BMP_LOAD;
      if (tableEnd > m_size) return VX_ERR_BMP_LOAD;
      m_out.table.resize(size_t(entries) * 3);
      for (uint64_t i = 0; i < entries; ++i)
        for (int k = 0; k < 3; ++k) m_out.table[size_t(i) * 3 + k] = m_data[tableAt + i * entrySize + k];
      m_out.tableEntries = uint32_t(entries);
    }

    const uint64_t dataAt = pixelOffset != 0 ? pixelOffset : tableEnd;
    if (dataAt >= m_size) return VX_ERR_BMP_LOAD;
    const uint8_t* src = m_data + dataAt;
    const uint64_t available = m_size - dataAt;
    const bool rle = compression == kRle4 || compression == kRle8;
    const uint64_t srcStride = (uint64_t(width) * bits + 31) / 32 * 4;
    // Uncompressed rows must all be in the file before their memory is
    // reserved.
    if (!rle && srcStride * uint64_t(height) > available) return VX_ERR_BMP_LOAD;
    m_out.width = uint32_t(width);
    m_out.height = uint32_t(height);
    m_out.stride = stride;
    try {
      m_out.pixels.assign(size_t(stride * uint64_t(height)), 0);
    } catch (const std::bad_alloc&) {
      return VX_ERR_NO_MEMORY;
    }
    if (rle) return decodeRle(src, available, compression == kRle4);
    const Channel r(masks[0]), g(masks[1]), b(masks[2]);
    for (uint64_t y = 0; y < uint64_t(height); ++y) {
      const uint8_t* row = src + y * srcStride;
      // Output rows are bottom-up: a top-down file's first row is the top.
      uint8_t* out = m_out.pixels.data() + (topDown ? uint64_t(height) - 1 - y : y) * stride;
      for (uint64_t x = 0; x < uint64_t(width); ++x) {
        uint8_t* px = out + x * 3;
        switch (bits) {
          case 4:
            setIndex(px, (x & 1) ? (row[x / 2] & 0x0F) : (row[x / 2] >> 4));
            break;
          case 8:
            setIndex(px, row[x]);
            break;
          case 16: {
            const uint32_t v = get16(row + x * 2);
            px[0] = b(v), px[1] = g(v), px[2] = r(v);
            break;
          }
          case 24:
            px[0] = row[x * 3], px[1] = row[x * 3 + 1], px[2] = row[x * 3 + 2];
            break;
          default: {
            const uint32_t v = get32(row + x * 4);
            px[0] = b(v), px[1] = g(v), px[2] = r(v);
          }
        }
      }
    }
    return VX_OK;
  }

 private:
  void setIndex(uint8_t* px, uint32_t index) {
    if (index < m_out.tableEntries) {
      const uint8_t* e = m_out.table.data() + size_t(index) * 3;
      px[0] = e[0], px[1] = e[1], px[2] = e[2];
    } else {
      px[0] = px[1] = px[2] = 0;
    }
  }

  // Runs, moves and line ends walk a cursor over the picture's rows, bottom
  // up. Damaged data (a byte dropped, inserted or changed) puts the rest of
  // the stream out of step: the cursor then leaves the picture, through a
  // row's end or past the top, long before the data ends. Such a stream is
  // refused rather than drawn: its rows would land in the wrong places.
  // Encoders fill the 32-bit padding of a row (ImageMagick's runs cover it):
  // pixels there are dropped. After the last row only the end-of-bitmap
  // may come, and the data must hold it.
  VXStatus decodeRle(const uint8_t* src, uint64_t size, bool four) {
    const uint64_t w = m_out.width, h = m_out.height;
    const uint64_t perByte = four ? 2 : 1;
    // Pixels in a row with its padding: the row's bytes rounded up to 4.
    const uint64_t perWord = 4 * perByte;
    const uint64_t rowEnd = (w + perWord - 1) / perWord * perWord;
    uint64_t x = 0, y = 0, i = 0;
    auto put = [&](uint32_t index) {
      if (x < w) setIndex(m_out.pixels.data() + y * m_out.stride + x * 3, index);
      ++x;
    };
    for (;;) {
      if (i + 2 > size) return VX_ERR_BMP_LOAD;
      const uint8_t count = src[i], value = src[i + 1];
      i += 2;
      if (count > 0) {
        if (y >= h || x + count > rowEnd) return VX_ERR_BMP_RLE_DAMAGED;
        for (uint32_t k = 0; k < count; ++k) put(four ? ((k & 1) ? (value & 0x0F) : (value >> 4)) : value);
        continue;
      }
      switch (value) {
        case 0:  // end of line
          if (y >= h) return VX_ERR_BMP_RLE_DAMAGED;
          x = 0, ++y;
          break;
        case 1:  // end of bitmap
          return VX_OK;
        case 2:  // move right and up
          if (i + 2 > size) return VX_ERR_BMP_LOAD;
          x += src[i], y += src[i + 1];
          i += 2;
          if (x > rowEnd || y > h) return VX_ERR_BMP_RLE_DAMAGED;
          break;
        default: {
          const uint64_t n = value;
          const uint64_t bytes = (n + perByte - 1) / perByte;
          if (i + bytes > size) return VX_ERR_BMP_LOAD;
          if (y >= h || x + n > rowEnd) return VX_ERR_BMP_RLE_DAMAGED;
          for (uint64_t k = 0; k < n; ++k) {
            const uint8_t byte = src[i + k / perByte];
            put(four ? ((k & 1) ? (byte & 0x0F) : (byte >> 4)) : byte);
          }
          i += (bytes + 1) / 2 * 2;  // absolute runs are padded to 16 bits
        }
      }
    }
  }

  const uint8_t* m_data;
  uint64_t m_size;
  uint64_t m_maxDecodedBytes;
  BmpDecoded& m_out;
};

}  // namespace

VXStatus decodeBmp(const uint8_t* data, uint64_t size, BmpDecoded& out, uint64_t maxDecodedBytes) {
  out = BmpDecoded{};
  if (data == nullptr) return VX_ERR_RASTER_OPEN;
  return Decoder(data, size, out, std::min(maxDecodedBytes, VX_BMP_MAX_DECODED_BYTES)).run();
}

}  // namespace Vantrel

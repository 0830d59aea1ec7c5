/*
 * Loads a whole bitmap file into memory and decodes it with decodeBmp into a DIB. From that DIB it
 * sets the image's size, band count, colour space, palette and 0–255 range. getBytes copies an
 * inclusive rectangle of the DIB into band-separate output. BMPImageReader::initialize hands the
 * image to the reader only after a successful load.
 */
#include "sources/formats/BMPImageReader.h"

#include <cstdio>
#include <new>

#include "foundation/base/VXFileSystem.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIPixelLookupTable.h"

namespace Vantrel {

VXStatus BMPImage::load(const VXFilePath& path) {
  FILE* f = openFile(path, "rb");
  if (f == nullptr) return VX_ERR_RASTER_OPEN;
  std::vector<uint8_t> bytes;
  VXStatus status = VX_OK;
  // The size comes from seeking to the end, and files over kMaxFileBytes (1 GiB) are refused
  // before any buffer is allocated.
  if (std::fseek(f, 0, SEEK_END) != 0) status = VX_ERR_RASTER_OPEN;
  const long size = status == VX_OK ? std::ftell(f) : -1;
  if (size < 0 || uint64_t(size) > kMaxFileBytes) status = VX_ERR_RASTER_OPEN;
  if (status == VX_OK) {
    try {
      bytes.resize(size_t(size));
    } catch (const std::bad_alloc&) {
      status = VX_ERR_NO_MEMORY;
    }
  }
  if (status == VX_OK &&
      (std::fseek(f, 0, SEEK_SET) != 0 || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()))
    status = VX_ERR_RASTER_OPEN;
  // The file is closed on every path once it has been opened.
  std::fclose(f);
  if (status != VX_OK) return status;
  return loadBytes(bytes.data(), bytes.size());
}

VXStatus BMPImage::loadBytes(const uint8_t* data, uint64_t size, uint64_t maxDecodedBytes) {
  const VXStatus status = decodeBmp(data, size, m_dib, maxDecodedBytes);
  if (status != VX_OK) return status;
  fileSize = int64_t(size);
  width = int32_t(m_dib.width);
  height = int32_t(m_dib.height);
  dataType = VXI_DT_UINT8;
  // Palette entries are stored as three bytes each, in blue, green, red order, and are split into
  // red, green and blue runs of n bytes each; e.g. with n = 256, red fills 0–255, green 256–511
  // and blue 512–767.
  if (m_dib.tableEntries != 0) {
    const uint32_t n = m_dib.tableEntries;
    bool gray = true;
    std::vector<uint8_t> separate(size_t(n) * 3);
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* e = m_dib.table.data() + size_t(i) * 3;  // blue, green, red
      separate[i] = e[2];
      separate[n + i] = e[1];
      separate[2 * n + i] = e[0];
      if (e[0] != e[1] || e[1] != e[2]) gray = false;
    }
    // Only a palette whose every entry has three equal components counts as gray, giving one band;
    // the lookup table itself is always three-band RGB.
    colorSpace = gray ? VXI_CS_GRAY : VXI_CS_RGB;
    numBands = gray ? 1 : 3;
    lookupTable =
        std::make_unique<VXIPixelLookupTable>(VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr), int32_t(n));
    lookupTable->setTableFromBandSeparate(separate.data());
  } else {
    colorSpace = VXI_CS_RGB;
    numBands = 3;
  }
  hasDynamicRange = true;
  rangeMin = 0;
  rangeMax = 255;
  return VX_OK;
}

void BMPImage::getBytes(const int32_t rect[4], uint8_t* out) {
  const int32_t c0 = rect[0], c1 = rect[1], r0 = rect[2], r1 = rect[3];
  // rect holds first column, last column, first row and last row, all inclusive; anything outside
  // the image throws rather than returning a status.
  if (c0 < 0 || r0 < 0 || c1 < c0 || r1 < r0 || c1 >= width || r1 >= height)
    throw VXUtilException(VX_ERR_SCENE_OUTSIDE);
  const size_t cols = size_t(c1 - c0 + 1), rows = size_t(r1 - r0 + 1), plane = cols * rows;
  for (size_t r = 0; r < rows; ++r) {
    // Rows are stored bottom-up.
    const uint8_t* row =
        m_dib.pixels.data() + size_t(height - 1 - (r0 + int32_t(r))) * m_dib.stride + size_t(c0) * 3;
    for (size_t c = 0; c < cols; ++c) {
      const uint8_t* px = row + c * 3;
      // Three bands are written as separate planes of cols × rows bytes, in red, green, blue order
      // from the DIB's blue, green, red bytes; one band takes the first byte of each pixel.
      if (numBands == 3) {
        out[r * cols + c] = px[2];
        out[plane + r * cols + c] = px[1];
        out[2 * plane + r * cols + c] = px[0];
      } else {
        out[r * cols + c] = px[0];
      }
    }
  }
}

BMPImageReader* BMPImageReader::create() { return new (std::nothrow) BMPImageReader(); }

VXStatus BMPImageReader::initialize(const VXFilePath& path, bool useWorldFile) {
  std::unique_ptr<BMPImage> image(new (std::nothrow) BMPImage());
  if (!image) return VX_ERR_NO_MEMORY;
  // statusOfAnyCall turns an exception thrown by load into one of the two given statuses, so none
  // escapes initialize.
  const VXStatus status =
      statusOfAnyCall([&] { return image->load(path); }, VX_ERR_NO_MEMORY, VX_ERR_GDAL_CATCH_ALL_CREATE);
  if (status != VX_OK) return status;
  setImage(std::move(image));
  return OldImageReader::initialize(path, useWorldFile);
}

}  // namespace Vantrel

/*
 * Runs 12-bit JPEG through the GDAL module. Jpeg12Encoder gathers band-separate samples between
 * begin and finish, then hands the whole image to encodeJpeg12. finish frees the samples, so each
 * image needs a new begin. Jpeg12Decoder opens a file with the JPEG driver only and picks the
 * colour-conversion option from the band count. It then reads windows of one band, remembering
 * from the read's messages where damage begins. It also inverts the samples of Adobe CMYK files. A
 * numeric locale guard is held around each GDAL call.
 */
#include "sources/formats/Jpeg12Codec.h"

#include <algorithm>
#include <new>
#include <string>

#include "foundation/base/VXNumericLocaleGuard.h"
#include "foundation/geo/VXGdalLibrary.h"
#include "sources/formats/JpegDamage.h"

namespace Vantrel {

namespace {

// The largest 12-bit sample.
constexpr uint16_t kMax12 = 4095;
constexpr char kToRgbOption[] = "GDAL_JPEG_TO_RGB";
const char* const kJpegDriver[] = {"JPEG", nullptr};

}  // namespace

Jpeg12Encoder::~Jpeg12Encoder() = default;

VXStatus Jpeg12Encoder::begin(int width, int height, int bands) {
  // GDAL's availability is reported before any check of the parameters.
  if (!loadGdal()) return VX_ERR_GDAL_UNAVAILABLE;
  if (width <= 0 || height <= 0 || bands <= 0) return VX_ERR_BAD_PARAM;
  m_width = width;
  m_height = height;
  m_bands = bands;
  try {
    // All planes in one block; for example, 1000 x 1000 x 3 is 3 million samples, or 6 MB. If
    // allocation fails, the vector stays empty, so putRows and finish refuse.
    m_samples.assign(size_t(width) * size_t(height) * size_t(bands), 0);
  } catch (const std::bad_alloc&) {
    m_samples.clear();
    return VX_ERR_NO_MEMORY;
  }
  return VX_OK;
}

VXStatus Jpeg12Encoder::putRows(int band, int row, int rows, const uint16_t* samples, int64_t stride) {
  // An empty m_samples means begin failed, was never called, or finish already ran. Rows always
  // span the full width from column 0.
  if (m_samples.empty() || band < 0 || band >= m_bands || row < 0 || rows <= 0 || row + rows > m_height)
    return VX_ERR_BAD_PARAM;
  uint16_t* plane = m_samples.data() + size_t(band) * size_t(m_width) * size_t(m_height);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < m_width; ++c)
      plane[size_t(row + r) * size_t(m_width) + size_t(c)] =
          std::min<uint16_t>(samples[r * stride + c], kMax12);
  return VX_OK;
}

VXStatus Jpeg12Encoder::finish(int quality, std::vector<uint8_t>& out) {
  if (m_samples.empty()) return VX_ERR_NOT_INITIALIZED;
  VXGdalModule* gdal = gdalModule();
  if (gdal == nullptr) return VX_ERR_GDAL_UNAVAILABLE;
  VXNumericLocaleGuard locale;
  const bool made = gdal->encodeJpeg12(m_width, m_height, m_bands, m_samples.data(),
                                       quality >= 1 && quality <= 100 ? quality : 75, &out);
  // Swapping with an empty vector releases the memory; afterwards, putRows and finish fail until
  // the next begin.
  std::vector<uint16_t>().swap(m_samples);
  return made ? VX_OK : VX_ERR_WRITER_LONGJMP;
}

Jpeg12Decoder::Jpeg12Decoder() = default;

Jpeg12Decoder::~Jpeg12Decoder() = default;

VXStatus Jpeg12Decoder::open(const char* path) {
  VXGdalModule* gdal = gdalModule();
  if (gdal == nullptr) return VX_ERR_GDAL_UNAVAILABLE;
  VXNumericLocaleGuard locale;
  // Switched off, the driver leaves four-component files as CMYK (the
  // 8-bit decoder's delivery), but it would also leave YCbCr unconverted.
  m_dataset = gdal->openRaster(path, kJpegDriver, {{kToRgbOption, "NO"}});
  if (m_dataset == nullptr) return VX_ERR_JPEG_LIBRARY;
  // The first open, with conversion off, only learns the band count. Four bands keep that handle;
  // any other count reopens with conversion on.
  m_toRgb = m_dataset->bandCount() != 4;
  if (m_toRgb) {
    // Every other file as the library's defaults decode it: YCbCr as RGB.
    m_dataset.reset();
    m_dataset = gdal->openRaster(path, kJpegDriver, {{kToRgbOption, "YES"}});
    if (m_dataset == nullptr) return VX_ERR_JPEG_LIBRARY;
  }
  m_width = m_dataset->width();
  m_height = m_dataset->height();
  m_bands = m_dataset->bandCount();
  // A first band that is not UInt16 is refused, which turns away 8-bit JPEG files.
  if (m_bands < 1 || m_dataset->type(1) != VXGdalType::UInt16) return VX_ERR_JPEG_LIBRARY;
  std::string adobe;
  // Only four-band files whose SOURCE_COLOR_SPACE item reads CMYK are treated as Adobe.
  m_adobe = m_bands == 4 && m_dataset->metadataItem(0, "SOURCE_COLOR_SPACE", "IMAGE_STRUCTURE", &adobe) &&
            adobe == "CMYK";
  return VX_OK;
}

VXStatus Jpeg12Decoder::readRows(int band, int col, int row, int cols, int rows, uint16_t* out,
                                 int64_t stride) {
  if (m_dataset == nullptr) return VX_ERR_JPEG_LIBRARY;
  // Suppose damage was first met at row 100. A read of rows 50..59 still runs (50 + 10 = 60 is not
  // above 100), while rows 95..104 fail (105 > 100).
  if (row + rows > m_damagedFrom) return VX_ERR_JPEG_DAMAGED;
  VXNumericLocaleGuard locale;
  // A restart of the decode reads the option again: the same as at open.
  // The driver passes libjpeg's damage warnings on as messages of the read.
  std::vector<std::string> messages;
  // GDAL's bands count from 1. Pixel spacing is 2 bytes and line spacing stride * 2 bytes, because
  // stride counts samples.
  const bool read = m_dataset->read(band + 1, col, row, cols, rows, out, cols, rows, VXGdalType::UInt16, 2,
                                    stride * 2, {{kToRgbOption, m_toRgb ? "YES" : "NO"}}, &messages);
  // Damage is checked before the read result, so a read that succeeded but warned still fails.
  if (std::any_of(messages.begin(), messages.end(),
                  [](const std::string& m) { return isJpegDamageText(m.c_str()); })) {
    // min keeps the earliest damaged row, even when later reads start higher up.
    m_damagedFrom = std::min(m_damagedFrom, row);
    return VX_ERR_JPEG_DAMAGED;
  }
  if (!read) return VX_ERR_JPEG_LIBRARY;
  // Adobe CMYK is stored inverted, so each sample becomes 4095 minus itself; 1000 becomes 3095.
  if (m_adobe)
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        out[r * stride + c] = uint16_t(kMax12 - std::min<uint16_t>(out[r * stride + c], kMax12));
  return VX_OK;
}

}  // namespace Vantrel

#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/VXStatus.h"

namespace Vantrel {

class VXGdalRaster;

// 12-bit JPEG through GDAL's JPEG driver, which carries the 12-bit coder
// that the system's 8-bit libjpeg lacks. Both directions work on whole
// images: the encoder holds its image, GDAL the decoder's.
class Jpeg12Encoder {
 public:
  Jpeg12Encoder() = default;
  ~Jpeg12Encoder();
  Jpeg12Encoder(const Jpeg12Encoder&) = delete;
  Jpeg12Encoder& operator=(const Jpeg12Encoder&) = delete;

  // An in-memory image of bands x width x height 16-bit samples. 8 when it
  // cannot be made, VX_ERR_GDAL_UNAVAILABLE when GDAL cannot be loaded.
  VXStatus begin(int width, int height, int bands);
  // rows rows of one band starting at row; samples above 4095 are clamped
  // (the 12-bit coder cannot hold them). stride in samples.
  VXStatus putRows(int band, int row, int rows, const uint16_t* samples, int64_t stride);
  // Compresses the image (quality 1..100, else the coder's default) into
  // bytes. 50460 when GDAL cannot.
  VXStatus finish(int quality, std::vector<uint8_t>& out);

 private:
  // Band-separate, clamped to 12 bits as they are put.
  std::vector<uint16_t> m_samples;
  int m_width = 0;
  int m_height = 0;
  int m_bands = 0;
};

// Significant bits of the coder's samples.
inline constexpr int kJpeg12Precision = 12;

// Reads a 12-bit JPEG file through GDAL, allowing its JPEG driver only.
// Three-component YCbCr comes out as RGB; four-component files as CMYK.
class Jpeg12Decoder {
 public:
  Jpeg12Decoder();
  ~Jpeg12Decoder();
  Jpeg12Decoder(const Jpeg12Decoder&) = delete;
  Jpeg12Decoder& operator=(const Jpeg12Decoder&) = delete;

  // 7252 when GDAL cannot open it as a 12-bit JPEG, VX_ERR_GDAL_UNAVAILABLE
  // when GDAL cannot be loaded.
  VXStatus open(const char* path);
  int width() const { return m_width; }
  int height() const { return m_height; }
  int bands() const { return m_bands; }
  // Whether the file carries an Adobe marker (CMYK samples are inverted).
  bool adobe() const { return m_adobe; }
  // A window of one band into 16-bit samples; stride in samples. 7252 on
  // failure; 7253 when the data ends early or is corrupt within or above
  // the window's rows (libjpeg only warns, and the driver tells it once).
  VXStatus readRows(int band, int col, int row, int cols, int rows, uint16_t* out, int64_t stride);

 private:
  std::unique_ptr<VXGdalRaster> m_dataset;
  int m_width = 0;
  int m_height = 0;
  int m_bands = 0;
  bool m_adobe = false;
  bool m_toRgb = true;  // the driver's colour conversion, for this file
  // The first row of the first read that met damage: every read reaching
  // it or below fails, since the driver does not warn again.
  int m_damagedFrom = INT_MAX;
};

}  // namespace Vantrel

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/base/VXStatus.h"

namespace vxtest {

// One image of a wavelet test file: real wavelet-coded pixels (lossless,
// through the test encoder) of a deterministic pattern, with optional
// georeference, classic metadata block and colour transform.
struct WaveletTestImage {
  uint32_t imageId = 0;
  int32_t width = 64;
  int32_t height = 48;
  uint16_t bands = 3;
  uint32_t sampleType = 5;  // container code: 5 uint8, 7 uint16
  int levels = 3;
  int subblockSize = 32;
  bool yiq = false;
  int layout = 2;  // planeset layout: 0 interleaved, 2 data first
  uint32_t seed = 1;
  // Properties record georeference (centre of the upper-left pixel).
  bool geo = false;
  double upperLeftX = 0, upperLeftY = 0, xResolution = 1, yResolution = -1;
  // Kind-1 classic metadata block bytes (empty: none).
  std::vector<uint8_t> classicMetadata;
  // Header codes written in place of the encoder's (0: the encoder's), for
  // files whose codes have no image-model meaning.
  uint32_t colorCodeOverride = 0;
  uint32_t sampleTypeOverride = 0;
  // A band whose samples are all 0 (negative: none).
  int zeroBand = -1;
  // False leaves the planeset out (a header without pixels).
  bool withPlaneset = true;
};

struct WaveletTestFile {
  bool rz4 = true;
  std::vector<WaveletTestImage> images;
  // Contents packet naming this image id (negative: none).
  int32_t contentsImageId = -1;
  // Lead version bytes in place of the generation's (all 0: the usual).
  uint8_t version[4] = {0, 0, 0, 0};
};

// The sample the pattern puts at (x, y) of band b of an image (0 in the
// zero band).
int32_t waveletTestSample(const WaveletTestImage& image, uint16_t band, int32_t x, int32_t y);
// The whole file; empty on failure.
std::vector<uint8_t> buildWaveletTestFile(const WaveletTestFile& file);
Vantrel::VXStatus writeWaveletTestFile(const WaveletTestFile& file, const std::string& path);
// A classic metadata block with the georeference records and a WKT.
std::vector<uint8_t> classicGeoBlock(double x, double y, double xRes, double yRes, const std::string& wkt);

}  // namespace vxtest

/*
 * Builds a lossless-encoder input by calling sample for every band, row and column in that order
 * and storing each band row-major. The colour code comes from the band count alone.
 */
#include "tests/support/LosslessTestImage.h"

#include <cstddef>
#include <vector>

using namespace Vantrel;

namespace vxtest {

RZ3LosslessEncoder::Image losslessTestImage(
    int32_t width, int32_t height, uint16_t bands, uint32_t sampleType,
    const std::function<int32_t(uint16_t, int32_t, int32_t)>& sample) {
  RZ3LosslessEncoder::Image img;
  img.width = width;
  img.height = height;
  img.bands = bands;
  img.sampleType = sampleType;
  img.colorCode = RZ3LosslessEncoder::colorCodeFor(bands);
  img.samples.assign(bands, std::vector<int32_t>(size_t(width) * size_t(height)));
  for (uint16_t b = 0; b < bands; ++b)
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        img.samples[b][size_t(y) * size_t(width) + size_t(x)] = sample(b, x, y);
  return img;
}

}  // namespace vxtest

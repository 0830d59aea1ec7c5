#pragma once

#include <cstdint>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIPixelCodes.h"
#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/decode/RZ3BitplaneCoder.h"

namespace Vantrel {

// The encoding side of the decoder, for test images and sample files: the
// forward 5/3 transform with the synthesis' rounding and mirror, the forward
// colour transform on the coefficients, and the bit-plane coding with the
// MQ encoder (raw where shorter). Lossless unless finest planes are dropped.
class RZ3LosslessEncoder {
 public:
  struct Settings {
    int levels = 5;
    int subblockSize = 64;
    int layout = 2;  // planeset layout: 0 interleaved, 2 data first
    int order = 1;   // subblock order: 1 pipelined, 5 subband by subband
    bool yiq = false;
    int dropPlanes = 0;  // finest bit-planes left out (lossy)
    bool has16BitField = false;
    // Valid rectangle (inclusive); x1 < x0 means the whole image.
    int32_t validX0 = 0, validY0 = 0, validX1 = -1, validY1 = -1;
    int threads = 0;  // 0: the scheduler's default
  };

  // Samples of every band, row-major, as integers of the container sample
  // type (5 uint8, 6 sint8, 7 uint16, 8 sint16).
  struct Image {
    int32_t width = 0, height = 0;
    uint16_t bands = 0;
    uint32_t sampleType = 5;
    uint32_t colorCode = 1;
    std::vector<std::vector<int32_t>> samples;
  };

  // Planes of one band of one subblock: empty when nothing is stored, else
  // 32 entries.
  struct BandPlanes {
    std::vector<RZ3BitplaneCoder::EncodedPlane> planes;
  };

  struct Result {
    RZ3ImageInfo info;
    // Per subband, per subblock index, per band: blocks[s][index * bands + b].
    std::vector<std::vector<BandPlanes>> blocks;
    uint64_t storedPlanes = 0;
    uint64_t storedBytes = 0;
  };

  // 3 for a bad setting or image; 2009 when a coefficient or colour value
  // cannot be coded; 2012 when memory runs out.
  static VXStatus encode(const Image& image, const Settings& settings, Result& out);

  // The colour code of a band layout: gray, gray + alpha, RGB, RGB + alpha.
  static uint32_t colorCodeFor(uint16_t bands);
  // The colour code of four bands that are cyan, magenta, yellow and black.
  static constexpr uint32_t kColorCodeCmyk = 11;
  // The colour code of a colour space: gray, RGB, CMYK or multispectral,
  // each with or without straight alpha (multispectral for any other).
  static uint32_t colorCodeOf(VXIColorSpace colorSpace);
};

}  // namespace Vantrel

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIPixelCodes.h"
#include "tests/support/rz2/RZ2TestEncoder.h"

namespace Vantrel {
class VXIImageStage;
}

namespace rz2test {

// The bytes of a file written to the scratch folder under name.
std::string writeScratch(const std::string& name, const std::vector<uint8_t>& bytes);
// The decoder's dither table as a file for the reference decoder.
const std::string& ditherTableFile();

// Samples of a decode, band after band, each as raw bytes of the type.
struct Decoded {
  int64_t width = 0, height = 0;
  int bands = 0;
  std::vector<uint8_t> bytes;
};

// The numpy reference decode of a plain RZ2 file at reader level a; false
// when the script fails.
bool referenceDecode(const std::string& path, int level, Vantrel::VXIDataType type, bool dither,
                     Decoded& out);

// A whole read of one scene of a stage, band after band.
Vantrel::VXStatus readScene(Vantrel::VXIImageStage& stage, int64_t x0, int64_t y0, int64_t width,
                            int64_t height, double magnification, Decoded& out);

// Sample size of the types the decoder writes.
int sampleBytes(Vantrel::VXIDataType type);

// The crop of a decode.
Decoded crop(const Decoded& d, Vantrel::VXIDataType type, int64_t x0, int64_t y0, int64_t w, int64_t h);

}  // namespace rz2test

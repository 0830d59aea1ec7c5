#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "rz3/readers/OrvexImageStageManager.h"
#include "tests/support/MemStreamBytes.h"
#include "tests/support/SyntheticImageReader.h"
#include "tests/support/WaveletTestFiles.h"

namespace readertest {

// A manager opened on a test file held in memory; the stream lives as long
// as the holder.
struct OpenedFile {
  std::unique_ptr<Vantrel::VXIODynamicMemStream> stream;
  Vantrel::VXICountedRef<Vantrel::OrvexImageStageManager> manager;
  Vantrel::VXStatus status = Vantrel::VX_ERR_FAILURE;
};

inline OpenedFile openFile(const vxtest::WaveletTestFile& file, int32_t memoryHint = 1, int32_t streamHint = 3) {
  OpenedFile o;
  o.stream = vxtest::memStreamFromBytes(vxtest::buildWaveletTestFile(file));
  o.manager.adopt(Vantrel::OrvexImageStageManager::create());
  o.status = o.manager->openStream(o.stream.get(), memoryHint, streamHint);
  return o;
}

// The pixel of an image's bands in the given order.
inline Vantrel::VXIPixel bandsOf(const Vantrel::VXIPixel& image, std::vector<uint16_t> bands) {
  return Vantrel::VXIPixel(image, bands.data(), uint16_t(bands.size()));
}

// Compares a full-resolution read of bands with the test pattern; empty
// when equal.
inline std::string comparePattern(const vxtest::WaveletTestImage& image, const Vantrel::VXISceneBuffer& buffer,
                                  const std::vector<uint16_t>& bands, int x0, int y0) {
  for (size_t k = 0; k < bands.size(); ++k)
    for (int r = 0; r < buffer.getNumRows(); ++r)
      for (int c = 0; c < buffer.getNumCols(); ++c) {
        const double got = vxtest::bufferSample(buffer, int(k), c, r);
        const double want = vxtest::waveletTestSample(image, bands[k], x0 + c, y0 + r);
        if (got != want)
          return "band " + std::to_string(bands[k]) + " at " + std::to_string(x0 + c) + "," + std::to_string(y0 + r) +
                 ": " + std::to_string(got) + " != " + std::to_string(want);
      }
  return {};
}

}  // namespace readertest

#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "rz3/readers/OrvexImageStageManager.h"
#include "tests/support/LiftingReference.h"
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

inline OpenedFile openFile(const vxtest::WaveletTestFile& file, int32_t memoryHint = 1,
                           int32_t streamHint = 3) {
  OpenedFile o;
  o.stream = vxtest::memStreamFromBytes(vxtest::buildWaveletTestFile(file));
  o.manager.adopt(Vantrel::OrvexImageStageManager::create());
  o.status = o.manager->openStream(o.stream.get(), memoryHint, streamHint);
  return o;
}

// Reads a scene into a buffer made for it; the buffer goes to out when
// asked for.
inline Vantrel::VXStatus readScene(Vantrel::VXIImageStage& stage, const Vantrel::VXIScene& scene,
                                   std::unique_ptr<Vantrel::VXISceneBuffer>* out = nullptr) {
  auto buffer = std::make_unique<Vantrel::VXISceneBuffer>(*stage.getPixelProps(), scene.getNumCols(),
                                                          scene.getNumRows());
  const Vantrel::VXStatus st = stage.read(scene, *buffer);
  if (out != nullptr) *out = std::move(buffer);
  return st;
}

// The pixel of an image's bands in the given order.
inline Vantrel::VXIPixel bandsOf(const Vantrel::VXIPixel& image, std::vector<uint16_t> bands) {
  return Vantrel::VXIPixel(image, bands.data(), uint16_t(bands.size()));
}

// Compares a full-resolution read of bands with the test pattern; empty
// when equal.
inline std::string comparePattern(const vxtest::WaveletTestImage& image,
                                  const Vantrel::VXISceneBuffer& buffer, const std::vector<uint16_t>& bands,
                                  int x0, int y0) {
  for (size_t k = 0; k < bands.size(); ++k)
    for (int r = 0; r < buffer.getNumRows(); ++r)
      for (int c = 0; c < buffer.getNumCols(); ++c) {
        const double got = vxtest::bufferSample(buffer, int(k), c, r);
        const double want = vxtest::waveletTestSample(image, bands[k], x0 + c, y0 + r);
        if (got != want)
          return "band " + std::to_string(bands[k]) + " at " + std::to_string(x0 + c) + "," +
                 std::to_string(y0 + r) + ": " + std::to_string(got) + " != " + std::to_string(want);
      }
  return {};
}

// The pattern of a test image as the numpy reference takes it.
inline vxtest::ReferenceImage patternImage(const vxtest::WaveletTestImage& image) {
  vxtest::ReferenceImage ref;
  ref.width = image.width;
  ref.height = image.height;
  ref.bands.assign(image.bands, std::vector<int32_t>(size_t(image.width) * size_t(image.height)));
  for (uint16_t b = 0; b < image.bands; ++b)
    for (int32_t y = 0; y < image.height; ++y)
      for (int32_t x = 0; x < image.width; ++x)
        ref.bands[b][size_t(y) * size_t(image.width) + size_t(x)] = vxtest::waveletTestSample(image, b, x, y);
  return ref;
}

// The vx-scene of the same build tree: VX_BINARY_DIR when the runner sets
// it, else four folders above the test program (tests/rz3/readers/<program>).
inline std::string sceneTool() {
  if (const char* bin = std::getenv("VX_BINARY_DIR")) return std::string(bin) + "/tools/vx-scene/vx-scene";
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "vx-scene";
  return (self.parent_path().parent_path().parent_path().parent_path() / "tools/vx-scene/vx-scene").string();
}

}  // namespace readertest

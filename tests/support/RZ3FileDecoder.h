#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/base/VXIOFileStream.h"
#include "foundation/base/VXStatus.h"
#include "rz3/container/RZ3FileSimpleContainer.h"
#include "rz3/container/RZ3ImageSource.h"
#include "rz3/container/RZ3PlaneSource.h"
#include "rz3/decode/RZ3FileSimpleDecoderTool.h"

namespace Vantrel {
class VXIPixel;
class VXIScene;
}  // namespace Vantrel

namespace vxtest {

// An RZ3/RZ4 file opened down to its decoder tool (image 0), with
// everything the tool borrows kept alive, as a reader would hold it.
struct RZ3FileDecoder {
  Vantrel::VXIOFileStream stream;
  std::unique_ptr<Vantrel::RZ3FileSimpleContainer> container;
  std::unique_ptr<Vantrel::RZ3FileSimpleImageSource> image;
  std::unique_ptr<Vantrel::RZ3FileSimplePlaneSource> planes;
  Vantrel::RZ3FileSimpleDecoderTool* tool = nullptr;

  RZ3FileDecoder() = default;
  RZ3FileDecoder(const RZ3FileDecoder&) = delete;
  RZ3FileDecoder& operator=(const RZ3FileDecoder&) = delete;
  ~RZ3FileDecoder();

  Vantrel::VXStatus open(const std::string& path, bool keepOpen);

  // readSceneBands through this file's tool.
  Vantrel::VXStatus read(const Vantrel::VXIPixel& pixel, const Vantrel::VXIScene& scene,
                         std::vector<std::vector<int32_t>>& out);
};

// Reads a scene through a decoder tool into one packed int array per band of
// the pixel (8- and 16-bit unsigned samples; -1 for samples of other types).
Vantrel::VXStatus readSceneBands(Vantrel::RZ3DecoderTool& tool, const Vantrel::VXIPixel& pixel,
                                 const Vantrel::VXIScene& scene, std::vector<std::vector<int32_t>>& out);

}  // namespace vxtest

/*
 * Opens an RZ3/RZ4 file layer by layer (file stream, container, image 0, plane source, decoder
 * tool) and reads scenes through a decoder tool into one int array per band. Each layer is built
 * from the one before it, so the destructor releases the tool first and then resets planes, image
 * and container in that order, leaving the stream member to go last.
 */
#include "tests/support/RZ3FileDecoder.h"

#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXISample.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"

using namespace Vantrel;

namespace vxtest {

// The tool is released before the plane source and image it was initialized with are reset; it
// stays null when open failed early, so the check is needed.
RZ3FileDecoder::~RZ3FileDecoder() {
  if (tool) tool->release();
  planes.reset();
  image.reset();
  container.reset();
}

// Each step returns at the first nonzero status and leaves the layers already made in place for
// the destructor to tear down.
VXStatus RZ3FileDecoder::open(const std::string& path, bool keepOpen) {
  VXStatus st = stream.initFromText(path.c_str(), "rb");
  if (st) return st;
  container = std::make_unique<RZ3FileSimpleContainer>(&stream, keepOpen);
  if ((st = container->open())) return st;
  image = std::make_unique<RZ3FileSimpleImageSource>(*container, 0);
  if ((st = image->initialize())) return st;
  planes = std::make_unique<RZ3FileSimplePlaneSource>(*image, kRZ3MemoryModelAutomatic);
  if ((st = planes->initialize())) return st;
  tool = RZ3FileSimpleDecoderTool::create();
  return tool->initialize(*image, *planes);
}

VXStatus RZ3FileDecoder::read(const VXIPixel& pixel, const VXIScene& scene,
                              std::vector<std::vector<int32_t>>& out) {
  return readSceneBands(*tool, pixel, scene, out);
}

VXStatus readSceneBands(RZ3DecoderTool& tool, const VXIPixel& pixel, const VXIScene& scene,
                        std::vector<std::vector<int32_t>>& out) {
  const int cols = scene.getNumCols(), rows = scene.getNumRows();
  VXISceneBuffer buf(pixel, cols, rows);
  VXStatus st = tool.read(scene, buf);
  if (st) return st;
  // One vector per band with cols*rows entries; for example, a 3-band pixel over a 4x2 scene gives
  // three vectors of 8.
  out.assign(pixel.getNumBands(), std::vector<int32_t>(size_t(cols) * rows));
  for (int b = 0; b < pixel.getNumBands(); ++b)
    for (int r = 0; r < rows; ++r) {
      // Rows are reached through the band's row byte stride, not cols times the sample size, so
      // any padding at row ends is skipped.
      const char* p = static_cast<const char*>(buf.getBandData(b)) + r * buf.getRowBytes(b);
      for (int c = 0; c < cols; ++c) {
        // Stays -1 for any sample type other than 8- or 16-bit unsigned.
        int32_t v = -1;
        switch (pixel.getSample(b)->getDataType()) {
          case VXI_DT_UINT8:
            v = reinterpret_cast<const uint8_t*>(p)[c];
            break;
          case VXI_DT_UINT16:
            v = reinterpret_cast<const uint16_t*>(p)[c];
            break;
          default:
            break;
        }
        out[size_t(b)][size_t(r) * cols + c] = v;
      }
    }
  return 0;
}

}  // namespace vxtest

#pragma once

// The raster formats of vx-scene: opening TIFF, JPEG, PNG and BMP files
// through their readers, and writing a scene through the format writers.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIImageStage.h"
#include "platform/VXPlatformReplacement.h"

namespace Vantrel {
class VXIScene;
}

namespace vxscene {

enum class RasterKind { None, Tiff, Jpeg, Png, Bmp };

// By the first bytes of the file, then by its extension.
RasterKind rasterKindOf(const char* path);
const char* rasterKindName(RasterKind kind);

// Opens the file with the reader of its kind (world files honoured).
Vantrel::VXStatus openRaster(const char* path, RasterKind kind,
                             Vantrel::VXICountedRef<Vantrel::VXIImageStage>& out);

// What a TIFF's transparency mask is, which the reader does not read ("an
// internal mask", "a .msk file beside it"); empty for none and for the other
// kinds.
std::string maskText(const Vantrel::VXIImageStage& stage);

// True when the output name ends in an extension the writers take.
bool isWriterOutput(const std::string& path);
// True when the output name ends in .png (any case).
bool isPngOutput(const std::string& path);
// True when the output name ends in .tif or .tiff (any case).
bool isTiffOutput(const std::string& path);
// Whether the writer that the output's extension names takes the stage's
// data type and colour space: its set-up's status (50403, 50402), without
// writing anything.
Vantrel::VXStatus writerTakes(const std::string& path, Vantrel::VXIImageStage& stage);
// Why the writer that the output's extension names cannot hold a scene of
// cols x rows pixels of the given bytes each (gray: one band), in words
// ("a PNG holds at most 1000000 pixels a side"); empty when it can, and
// for an extension no writer takes.
std::string sizeRefusal(const std::string& path, int64_t cols, int64_t rows, int64_t pixelBytes, bool gray);
// Each written band's scale and offset (value = sample x scale + offset).
struct ValueScaling {
  std::vector<double> scale;
  std::vector<double> offset;
};

// Writes the scene of the stage through the writer the output's extension
// names; a world file beside it when the stage is georeferenced (GeoTIFF
// keys for .tif), and in a TIFF the bands' scale and offset when scaling is
// given. The writer's status; readFailed tells whether it is the stage's,
// met while the writer read the pixels, rather than the file's, and failure
// which file failed and why (the writer's writeFailure).
Vantrel::VXStatus writeScene(const std::string& path, Vantrel::VXIImageStage& stage,
                             const Vantrel::VXIScene& scene, bool& readFailed,
                             Vantrel::VXWriteFailure& failure, const ValueScaling* scaling = nullptr);

}  // namespace vxscene

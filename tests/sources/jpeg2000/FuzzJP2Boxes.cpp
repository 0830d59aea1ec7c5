// Opens an arbitrary stream as a JPEG 2000 source through the reader
// manager: the box walk, the metadata tree, the three uuid lookups, the
// GML association and the codestream header; then decodes a small corner.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/geo/VXSpatialReference.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "sources/jpeg2000/Jpeg2000ReaderManager.h"
#include "sources/jpeg2000/Jpeg2000ReaderSource.h"

using namespace Vantrel;

namespace {
// Larger images are opened but not decoded: the decoder's own buffers are
// not what this target looks at.
constexpr uint32_t kMaxDecodedSide = 4096;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool configured = setGdalDataOption("/usr/share/gdal") == VX_OK;
  (void)configured;  // without GDAL data GeoJP2 keys only give no WKT
  (void)Jpeg2000ReaderManager::filterSrsNames(std::string(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<VXIODynamicMemStream> stream(newMemoryStream());
  if (!stream) return 0;
  if (size > 0 && stream->write(data, uint32_t(size)) != size) return 0;
  if (stream->seek(0, VX_SEEK_BEGIN) != VX_OK) return 0;
  auto* source = new Jpeg2000ReaderStreamSource();
  if (source->openStream(stream.get(), nullptr) != VX_OK) {
    delete source;
    return 0;
  }
  std::vector<uint8_t> payload;
  for (const uint8_t* id : {Jpeg2000ReaderManager::kClassicMetadataId, Jpeg2000ReaderManager::kChunkBlockId,
                            Jpeg2000ReaderManager::kGeoJP2Id})
    (void)source->readUUIDBox(id, payload);  // any status is an answer here
  auto manager = VXICountedRef<Jpeg2000ReaderManager>::adopting(Jpeg2000ReaderManager::create());
  if (!manager || manager->open(source, true) != VX_OK) return 0;
  VXIImageStage* stage = nullptr;
  if (manager->createImageStage(0, &stage) != VX_OK) return 0;
  auto held = VXICountedRef<VXIImageStage>::adopting(stage);
  const VXIPixel* pixel = held->getPixelProps();
  if (pixel == nullptr || held->getWidth() > kMaxDecodedSide || held->getHeight() > kMaxDecodedSide) return 0;
  const double mag = held->getMinMagnification();
  uint32_t w = 0, h = 0;
  if (held->getDimsAtMag(mag, w, h) != VX_OK) return 0;
  const int cols = int(std::min<uint32_t>(w, 32)), rows = int(std::min<uint32_t>(h, 32));
  VXISceneBuffer buffer(*pixel, cols, rows);
  (void)held->read(VXIScene(0, 0, cols, rows, mag), buffer);  // damaged data may fail
  return 0;
}

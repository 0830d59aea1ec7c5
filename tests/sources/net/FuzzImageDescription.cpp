// Reads an arbitrary reply as the image server's XML description.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/geo/VXSpatialReference.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIScene.h"
#include "sources/net/VXIImageServerDelegate.h"

using namespace Vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool configured = [] {
    const char* gdalData = std::getenv("GDAL_DATA");
    return setGdalDataOption(gdalData ? gdalData : "/usr/share/gdal") == VX_OK;
  }();
  (void)configured;  // without GDAL data an "srs" only gives no WKT
  std::unique_ptr<VXIODynamicMemStream> stream(newMemoryStream());
  if (!stream) return 0;
  if (size > 0 && stream->write(data, uint32_t(size)) != size) return 0;
  if (stream->seek(0, VX_SEEK_BEGIN) != VX_OK) return 0;
  auto delegate = VXICountedRef<VXIImageServerDelegate>::adopting(VXIImageServerDelegate::create());
  if (!delegate) return 0;
  delegate->setPageUrl(VXParsedUrl("http://h/is/getimage?cat=c&img=i"));
  if (delegate->parseDescription(*stream) == VX_OK) {
    // Whatever was described must give a request without trouble.
    VXParsedUrl url;
    (void)delegate->buildRequest(VXIScene(0, 0, 64, 64, delegate->getMinMagnification()), 0, url);
  }
  return 0;
}

// Reads an arbitrary reply as the image server's XML description, handed
// over by a downloader as initialisation fetches it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/geo/VXSpatialReference.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIScene.h"
#include "sources/net/VXIDownloader.h"
#include "sources/net/VXIImageServerDelegate.h"

using namespace Vantrel;

namespace {

// Answers every URL with the fuzz input, as the downloader's stream would.
class InputDownloader : public VXIDownloader {
 public:
  InputDownloader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  VXStatus download(VXParsedUrl&, VXFilePath&) override { return VX_ERR_FAILURE; }
  VXStatus openStream(VXParsedUrl&, std::unique_ptr<VXIOStreamInf>& stream) override {
    std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
    if (!s) return VX_ERR_NO_MEMORY;
    if (m_size > 0 && s->write(m_data, uint32_t(m_size)) != m_size) return VX_ERR_FAILURE;
    if (VXStatus st = s->seek(0, VX_SEEK_BEGIN); st != VX_OK) return st;
    stream = std::move(s);
    return VX_OK;
  }
  VXStatus invalidate(VXParsedUrl&) override { return VX_OK; }

 private:
  const uint8_t* m_data;
  size_t m_size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool configured = [] {
    const char* gdalData = std::getenv("GDAL_DATA");
    return setGdalDataOption(gdalData ? gdalData : "/usr/share/gdal") == VX_OK;
  }();
  (void)configured;  // without GDAL data an "srs" only gives no WKT
  auto delegate = VXICountedRef<VXIImageServerDelegate>::adopting(VXIImageServerDelegate::create());
  if (!delegate) return 0;
  InputDownloader downloader(data, size);
  if (delegate->initialize(VXParsedUrl("http://h/is/getimage?cat=c&img=i"), &downloader) == VX_OK) {
    // Whatever was described must give a request without trouble.
    VXParsedUrl url;
    (void)delegate->buildRequest(VXIScene(0, 0, 64, 64, delegate->getMinMagnification()), 0, url);
  }
  return 0;
}

#pragma once

#include <cstdint>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXParsedUrl.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIImage.h"
#include "foundation/model/VXIImageReader.h"
#include "sources/net/SimpleDownloader.h"

namespace Vantrel {

class VXIDownloader;

// Imagelet formats.
inline constexpr int VX_IMAGELET_JPEG = 0;
inline constexpr int VX_IMAGELET_PNG = 1;
inline constexpr int VX_IMAGELET_TIFF = 2;
inline constexpr int VX_IMAGELET_PNG_ALT = 3;
inline constexpr int VX_IMAGELET_BMP = 5;

// The longest image-server reply read for an imagelet or the description:
// a JPEG of one tile, a few hundred bytes of XML. A longer one is refused
// while it arrives.
inline constexpr uint64_t kMaxImageServerReplyBytes = uint64_t(16) << 20;
// The longest time one image-server reply (the description or an imagelet)
// may take, redirects included; the window thread waits for the
// description and a tile for its imagelet, so a slow server ends as a
// time-out instead of holding either.
inline constexpr int32_t kImageServerReplyMs = 30000;

// The transport settings of every image-server request.
inline VXDownloadOptions imageServerDownloadOptions() {
  VXDownloadOptions options;
  options.maxBodyBytes = kMaxImageServerReplyBytes;
  options.replyTimeoutMs = kImageServerReplyMs;
  return options;
}

// A reader whose every read asks a server to render the scene as a small
// image (an imagelet), downloads it and copies its strips out. The delegate
// describes the remote image and builds the request URL of each scene.
class VXIImageletReader : public VXIImageReader {
 public:
  // The remote image's description and request builder.
  class Delegate : public VXIImage {
   public:
    // The request URL for a scene in an imagelet format (7003 for a format
    // the server cannot render).
    virtual VXStatus buildRequest(const VXIScene& scene, int formatId, VXParsedUrl& url) const = 0;

    // Setters that the property mix-ins over this base supply.
    virtual VXStatus setBackgroundPixel(const VXIPixel* pixel) = 0;
    virtual VXStatus setNoDataPixel(const VXIPixel* pixel) = 0;
    virtual VXStatus setGeoCoord(const VXIGeoCoord& geoCoord) = 0;
    virtual VXStatus setDynamicRange(const VXIPixel& minPixel, const VXIPixel& maxPixel) = 0;
    virtual VXStatus setPrecision(uint8_t bits) = 0;
    virtual VXStatus setPixelLookupTable(const VXIPixelLookupTable* table) = 0;
    virtual VXStatus setMetadata(const VXIMetadataDatabase* metadata) = 0;

   protected:
    ~Delegate() override = default;
  };

  // A new reader (one reference), or null.
  static VXIImageletReader* create();

  // Takes a reference on the delegate and borrows the downloader (which must
  // outlive the reader), then takes over the delegate's properties.
  VXStatus initialize(Delegate* delegate, VXIDownloader* downloader, int formatId);
  // Builds the scene's request, drops any cached copy of it and downloads it.
  VXStatus fetchImagelet(const VXIScene& scene, VXFilePath& path);

  const char* getSourceName() const override { return "image server"; }

 protected:
  VXIImageletReader() : VXIImageReader(false) {}
  ~VXIImageletReader() override = default;

  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override;
  VXStatus decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) override;
  VXStatus decodeEnd() override;

 private:
  VXICountedRef<Delegate> m_delegate;
  VXIDownloader* m_downloader = nullptr;  // borrowed
  int m_formatId = VX_IMAGELET_JPEG;
  // The current imagelet's reader, from decode begin to decode end.
  VXICountedRef<VXIImageStage> m_formatReader;
};

// A reader for an imagelet file; on success reader holds the one reference.
// 7003 for an unknown format id.
VXStatus openImageletReader(int formatId, const VXFilePath& path, VXIImageStage*& reader);

}  // namespace Vantrel

#pragma once

#include "foundation/model/VXICountedRef.h"
#include "plugin/contexts/ImageFormatContext.h"
#include "sources/net/SimpleDownloader.h"
#include "sources/net/VXIImageServerDelegate.h"
#include "sources/net/VXIImageletReader.h"

namespace Vantrel {

class VXParsedUrl;

// The image server's rendered imagelets: a new one for every scene the
// reader decodes, so there is no imagelet for the tile cache.
class ImageServerContext : public ImageFormatContext {
 public:
  ImageServerContext() = default;
  ~ImageServerContext() override;

  VXStatus Open(const VXParsedUrl& url);
  VXIImageStage* GetImage() override;

 private:
  SimpleDownloader m_downloader{imageServerDownloadOptions()};
  VXICountedRef<VXIImageServerDelegate> m_delegate;
  VXICountedRef<VXIImageletReader> m_reader;
};

}  // namespace Vantrel

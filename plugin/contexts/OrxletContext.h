#pragma once

#include "foundation/model/VXICountedRef.h"
#include "plugin/contexts/ImageFormatContext.h"
#include "rz3/readers/OrxletImageReader.h"
#include "sources/net/OrxletDownloader.h"

namespace Vantrel {

class VXParsedUrl;

// An Orxlet stream. An RZ2 stream's received data is kept on disk: read at
// open, written when the context goes.
class OrxletContext : public ImageFormatContext {
 public:
  OrxletContext() = default;
  ~OrxletContext() override;

  VXStatus Open(const VXParsedUrl& url);

  VXIImageStage* GetImage() override;
  VXIImagelet* GetImagelet() override { return &m_downloader; }
  OrxletImageReader* GetOrxletReader() override { return m_reader.get(); }
  // The cache file of this stream, or empty (no cache).
  std::string CachePath();

 private:
  OrxletDownloader m_downloader;
  VXICountedRef<OrxletImageReader> m_reader;
};

}  // namespace Vantrel

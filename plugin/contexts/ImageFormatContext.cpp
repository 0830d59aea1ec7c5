#include "plugin/contexts/ImageFormatContext.h"

#include <cstdio>
#include <mutex>
#include <new>

#include "foundation/base/VXTextConvert.h"
#include "platform/VXPlatformFiles.h"
#include "plugin/contexts/ImageServerContext.h"
#include "plugin/contexts/JP2Context.h"
#include "plugin/contexts/OrvexContext.h"
#include "plugin/contexts/OrxletContext.h"
#include "plugin/ui/ImageTypeSelection.h"
#include "rz2/RZ2ImageReader.h"
#include "sources/net/SimpleDownloader.h"

namespace Vantrel {

VXStatus checkRegularFile(const char* path) {
  if (!path || !*path) return kStatusNotRegularFile;
  std::FILE* f = platformOpenFile(path, "rb");  // regular files only, never waits
  if (!f) return kStatusNotRegularFile;
  std::fclose(f);
  return VX_OK;
}

namespace {

// A whole-file context: a file address is opened in place, any other is
// downloaded first and the stream handed to the context.
template <class Context>
VXStatus openFileContext(VXParsedUrl& url, std::unique_ptr<ImageFormatContext>& context) {
  auto made = std::unique_ptr<Context>(new (std::nothrow) Context());
  if (!made) return VX_ERR_NO_MEMORY;
  VXStatus status = VX_OK;
  if (url.scheme() == "file") {
    VXFilePath path;
    if (url.toFilePath(path, VX_TEXT_UTF8) != VX_OK) return VX_ERR_URL_NOT_FILE;
    status = made->OpenPath(path);
  } else {
    SimpleDownloader downloader;
    std::unique_ptr<VXIOStreamInf> stream;
    if (VXStatus s = downloader.openStream(url, stream); s != VX_OK) return s;
    status = made->OpenStream(std::move(stream));
  }
  if (status != VX_OK) return status;
  context = std::move(made);
  return VX_OK;
}

}  // namespace

VXStatus CreateImageFormatContext(int32_t imageType, const VXParsedUrl& original,
                                  std::unique_ptr<ImageFormatContext>& context) {
  context.reset();
  // The wavelet readers learn to read second-generation files and streams
  // only once told: without it an RZ2 image opens as no image at all.
  static std::once_flag rz2Readers;
  std::call_once(rz2Readers, [] { installRZ2Readers(); });
  VXParsedUrl url = original;
  if (url.scheme() == "orxlet") url.setScheme("http");
  switch (imageType) {
    case kImageTypeWaveletFile:
      return openFileContext<OrvexContext>(url, context);
    case kImageTypeOrxletStream: {
      auto made = std::unique_ptr<OrxletContext>(new (std::nothrow) OrxletContext());
      if (!made) return VX_ERR_NO_MEMORY;
      if (made->Open(url) == VX_OK) {
        context = std::move(made);
        return VX_OK;
      }
      // A server without the Orxlet schema may still render imagelets:
      // only that second attempt's status counts.
      made.reset();
      return CreateImageFormatContext(kImageTypeImageServer, url, context);
    }
    case kImageTypeImageServer: {
      auto made = std::unique_ptr<ImageServerContext>(new (std::nothrow) ImageServerContext());
      if (!made) return VX_ERR_NO_MEMORY;
      if (VXStatus s = made->Open(url); s != VX_OK) return s;
      context = std::move(made);
      return VX_OK;
    }
    case kImageTypeJpeg2000File:
      return openFileContext<JP2Context>(url, context);
    case kImageTypeJpipStream: {
      auto made = std::unique_ptr<JPIPContext>(new (std::nothrow) JPIPContext());
      if (!made) return VX_ERR_NO_MEMORY;
      if (VXStatus s = made->Open(url); s != VX_OK) return s;
      context = std::move(made);
      return VX_OK;
    }
    default:
      return VX_ERR_FAILURE;
  }
}

}  // namespace Vantrel

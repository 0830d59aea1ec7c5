#include "plugin/contexts/ImageFormatContext.h"

#include <cerrno>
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
#include "plugin/ui/OpenFailureWords.h"
#include "rz2/RZ2ImageReader.h"
#include "sources/net/SimpleDownloader.h"

namespace Vantrel {

VXStatus checkRegularFile(const char* path, int* systemError) {
  if (systemError) *systemError = ENOENT;
  if (!path || !*path) return kStatusNotRegularFile;
  std::FILE* f = platformOpenFile(path, "rb");  // regular files only, never waits
  if (!f) {
    if (systemError) *systemError = errno;
    return kStatusNotRegularFile;
  }
  std::fclose(f);
  return VX_OK;
}

namespace {

// A whole-file context: a file address is opened in place, any other is
// downloaded first and the stream handed to the context. A failure's words
// say the specific cause: a file that cannot be opened and why, where the
// reader found it cut short, or a file whose bytes are not of the kind its
// type= or name says.
template <class Context>
VXStatus openFileContext(VXParsedUrl& url, std::unique_ptr<ImageFormatContext>& context, FileSignature kind,
                         std::string& why) {
  auto made = std::unique_ptr<Context>(new (std::nothrow) Context());
  if (!made) return VX_ERR_NO_MEMORY;
  VXStatus status = VX_OK;
  if (url.scheme() == "file") {
    VXFilePath path;
    if (url.toFilePath(path, VX_TEXT_UTF8) != VX_OK) return VX_ERR_URL_NOT_FILE;
    int error = 0;
    if (VXStatus s = checkRegularFile(path.systemPath(), &error); s != VX_OK) {
      why = cannotOpenWords(path.systemPath(), error);
      return s;
    }
    status = made->OpenPath(path);
    if (status != VX_OK && made->openFailureWords().empty()) why = wrongKindWords(path.systemPath(), kind);
  } else {
    SimpleDownloader downloader;
    std::unique_ptr<VXIOStreamInf> stream;
    if (VXStatus s = downloader.openStream(url, stream); s != VX_OK) return s;
    status = made->OpenStream(std::move(stream));
  }
  if (status != VX_OK) {
    if (why.empty()) why = made->openFailureWords();
    return status;
  }
  context = std::move(made);
  return VX_OK;
}

VXStatus openContext(int32_t imageType, const VXParsedUrl& original,
                     std::unique_ptr<ImageFormatContext>& context, std::string& why) {
  // The wavelet readers learn to read second-generation files and streams
  // only once told: without it an RZ2 image opens as no image at all.
  static std::once_flag rz2Readers;
  std::call_once(rz2Readers, [] { installRZ2Readers(); });
  VXParsedUrl url = original;
  if (url.scheme() == "orxlet") url.setScheme("http");
  switch (imageType) {
    case kImageTypeWaveletFile:
      return openFileContext<OrvexContext>(url, context, FileSignature::kWavelet, why);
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
      return openContext(kImageTypeImageServer, url, context, why);
    }
    case kImageTypeImageServer: {
      auto made = std::unique_ptr<ImageServerContext>(new (std::nothrow) ImageServerContext());
      if (!made) return VX_ERR_NO_MEMORY;
      if (VXStatus s = made->Open(url); s != VX_OK) return s;
      context = std::move(made);
      return VX_OK;
    }
    case kImageTypeJpeg2000File:
      return openFileContext<JP2Context>(url, context, FileSignature::kJpeg2000, why);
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

}  // namespace

VXStatus CreateImageFormatContext(int32_t imageType, const VXParsedUrl& original,
                                  std::unique_ptr<ImageFormatContext>& context, std::string* why) {
  context.reset();
  std::string words;
  const VXStatus status = openContext(imageType, original, context, words);
  if (why) *why = status != VX_OK ? words : std::string();
  return status;
}

}  // namespace Vantrel

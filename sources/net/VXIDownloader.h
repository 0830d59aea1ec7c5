#pragma once

#include <memory>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXParsedUrl.h"
#include "foundation/base/VXStatus.h"

namespace Vantrel {

// Makes a URL's content available as a local file. Every operation may
// change the URL: a port equal to its scheme's default is cleared, so that
// the composed text, which names the cached copy, carries no port. Owners
// delete the concrete object; the interface is never deleted through.
class VXIDownloader {
 public:
  // 0 and the local file's path; 1 when the transfer ended without a file.
  virtual VXStatus download(VXParsedUrl& url, VXFilePath& path) = 0;
  // download, then the file opened for reading; the caller owns the stream.
  virtual VXStatus openStream(VXParsedUrl& url, std::unique_ptr<VXIOStreamInf>& stream) = 0;
  // Forgets any cached copy of the URL.
  virtual VXStatus invalidate(VXParsedUrl& url) = 0;

 protected:
  ~VXIDownloader() = default;
};

}  // namespace Vantrel

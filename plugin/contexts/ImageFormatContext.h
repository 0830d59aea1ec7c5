#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/base/VXParsedUrl.h"
#include "foundation/base/VXStatus.h"

namespace Vantrel {

class VXIImageStage;
class VXIImagelet;
class VXIScene;
class OrxletImageReader;

// One open image of one format: it owns the reader, downloader and streams
// for as long as the image is shown. Returned pointers are borrowed.
class ImageFormatContext {
 public:
  virtual ~ImageFormatContext() = default;
  virtual VXIImageStage* GetImage() = 0;
  virtual VXIImagelet* GetImagelet() { return nullptr; }
  virtual OrxletImageReader* GetOrxletReader() { return nullptr; }
  // Called (on any thread) when a network source's replies succeed again
  // after failing, so that a view that rested meanwhile reads again; null
  // clears it, and a clear waits for a call under way. None for sources
  // that do not fail so.
  virtual void SetRecoveryNotice(std::function<void()> notice) { (void)notice; }
  // Before an export (Save As, Print) reads a scene of the image: a source
  // whose data arrive over the network fetches the scene's data and waits
  // for them; a failure says why in words (naming what did not come), and
  // nothing may be written. 0 at once for every other source.
  virtual VXStatus FetchForExport(const VXIScene& scene, std::string& why) {
    (void)scene;
    why.clear();
    return VX_OK;
  }

  // A stage serves one read at a time: the tile cache's decode job holds
  // this around each tile read and an export for its whole write.
  std::mutex& readLock() { return m_readLock; }

  // After a failed open: where the reader found the file damaged or cut
  // short, in its own words; empty when it said nothing more than its
  // status.
  const std::string& openFailureWords() const { return m_openFailureWords; }
  // After a read of the open image failed with status (on the thread that
  // read, a worker's for the view): where the reader found the image
  // damaged, in its own words; empty when it keeps none for that status.
  virtual std::string ReadFailureWords(VXStatus status) const {
    (void)status;
    return {};
  }

 protected:
  std::string m_openFailureWords;

 private:
  std::mutex m_readLock;
};

// Opens an image of the given type. On failure the out pointer is empty and
// nothing made on the way is left; why, when given, gets the specific cause
// in words (OpenFailureWords.h) where one is known, else is emptied.
VXStatus CreateImageFormatContext(int32_t imageType, const VXParsedUrl& url,
                                  std::unique_ptr<ImageFormatContext>& context, std::string* why = nullptr);

// A local source must be a regular file. The check opens it without
// blocking (a FIFO or a device would otherwise stall the window thread in
// the first read) and looks at what was opened; 50607 when it is not a
// regular file or cannot be opened, with the system's errno in
// systemError when given (EINVAL: not a regular file).
VXStatus checkRegularFile(const char* path, int* systemError = nullptr);

// The status of a source that is not a regular file (the reader's own
// cannot-open code).
inline constexpr VXStatus kStatusNotRegularFile = 50607;

}  // namespace Vantrel

#include "plugin/contexts/OrxletContext.h"

#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXParsedUrl.h"
#include "plugin/contexts/OrxletDiskCache.h"

namespace Vantrel {

OrxletContext::~OrxletContext() {
  if (m_reader && m_reader->getRZ2Reader()) {
    const std::string path = CachePath();
    VXIODynamicMemStream data;
    // The whole message is made in memory first: a failed write then
    // leaves the file of an earlier session as it was.
    if (!path.empty() && data.open() == VX_OK && m_reader->writeData(data) == VX_OK)
      (void)writeCacheFile(path, data.data(), data.length());  // the cache never fails the viewer
  }
  m_reader.reset();
}

std::string OrxletContext::CachePath() {
  std::string path;
  if (!orxletCachePath(m_downloader.baseUrl(), orxletTemporaryFolder(), path)) return "";
  return path;
}

VXStatus OrxletContext::Open(const VXParsedUrl& url) {
  OrxletImageReader* reader = nullptr;
  if (VXStatus s = m_downloader.open(url, reader); s != VX_OK) return s;
  m_reader = VXICountedRef<OrxletImageReader>::adopting(reader);
  if (!m_reader->getRZ2Reader()) return VX_OK;
  const std::string path = CachePath();
  std::vector<uint8_t> bytes;
  if (path.empty() || !readCacheFile(path, bytes)) return VX_OK;
  VXIODynamicMemStream stream;
  if (stream.open() != VX_OK) return VX_OK;
  if (!bytes.empty() && stream.write(bytes.data(), static_cast<uint32_t>(bytes.size())) != bytes.size())
    return VX_OK;
  // The stream's own origin codes: the C library's (SEEK_SET is 0) mean
  // something else or nothing here, and a failed rewind skipped the file.
  if (stream.seek(0, VX_SEEK_BEGIN) != VX_OK) return VX_OK;
  // A file the reader refuses is skipped: the stream fetches afresh.
  if (m_reader->readData(stream) == VX_OK) m_downloader.countUpdate();
  return VX_OK;
}

VXIImageStage* OrxletContext::GetImage() { return m_reader.get(); }

}  // namespace Vantrel

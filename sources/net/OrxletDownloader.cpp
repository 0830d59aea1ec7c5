/*
 * Opens a streamed Orxlet reader over this connection, then serves the tile cache: each update
 * asks the reader to fetch data for a scene, and each request the reader sends is answered through
 * a fresh SimpleDownloader. Only updates that brought data raise the update count.
 */
#include "sources/net/OrxletDownloader.h"

#include "rz3/readers/OrxletImageReader.h"

namespace Vantrel {

VXStatus OrxletDownloader::open(const VXParsedUrl& page, OrxletImageReader*& reader) {
  reader = nullptr;
  VXStatus status = setURL(page);
  if (status != VX_OK) return status;
  OrxletImageReader* made = OrxletImageReader::create();
  if (!made) return VX_ERR_NO_MEMORY;
  m_reader = made;
  status = made->initialize(this, kMemoryUsageHint, kStreamUsageHint);
  if (status == VX_OK) status = made->setMaxRequestSize(kMaxRequestSize);
  // A failed initialize skips setMaxRequestSize, and either failure clears m_reader before the
  // release, so this object never keeps a pointer to a released reader.
  if (status != VX_OK) {
    // Nobody else holds the reader yet: it goes with the failure.
    m_reader = nullptr;
    made->release();
    return status;
  }
  reader = made;
  return VX_OK;
}

VXStatus OrxletDownloader::update(const VXIScene& scene, bool& changed) {
  changed = false;
  if (!m_reader) return VX_ERR_NOT_INITIALIZED;
  bool gotData = false;
  const VXStatus status = m_reader->fetchDataForScene(scene, this, gotData);
  // A failed status or a fetch that brought nothing leaves changed false and the count unchanged.
  if (status == VX_OK && gotData) {
    changed = true;
    m_updateCount.fetch_add(1, std::memory_order_relaxed);
  }
  return status;
}

VXStatus OrxletDownloader::isBestQuality(const VXIScene& scene, bool& best) {
  best = m_reader && m_reader->isBestQuality(scene);
  return VX_OK;
}

VXStatus OrxletDownloader::getUpdateCount(const VXIScene&, int32_t& count) {
  count = m_updateCount.load(std::memory_order_relaxed);
  return VX_OK;
}

VXStatus OrxletDownloader::fetch(const VXParsedUrl& url, std::unique_ptr<VXIOStreamInf>& reply) {
  SimpleDownloader downloader(m_options);
  // openStream takes the URL by reference and may drop a default port (443 or 80) from it, so it
  // gets a copy and the caller's URL stays untouched.
  VXParsedUrl copy = url;
  return downloader.openStream(copy, reply);
}

}  // namespace Vantrel

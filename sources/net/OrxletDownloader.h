#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/model/VXIImagelet.h"
#include "sources/net/SimpleDownloader.h"
#include "sources/net/VXIImageServerConnection.h"

namespace Vantrel {

class OrxletImageReader;

// An Orxlet stream from the image server: the connection through which the
// streamed wavelet reader sends its requests (each fetched through a fresh
// SimpleDownloader, so repeated requests are URL-cache hits), and the
// imagelet that the tile cache asks to fetch data for the scene in view.
class OrxletDownloader : public VXIImagelet, public VXIImageServerConnection {
 public:
  OrxletDownloader() = default;
  // Transport settings every fetch uses (the defaults unless a test or a
  // tool changes them).
  explicit OrxletDownloader(VXDownloadOptions options) : m_options(std::move(options)) {}
  ~OrxletDownloader() override = default;

  // Opens the stream at the page URL. On success reader holds the one
  // reference (the caller releases it; this object only borrows it and must
  // outlive every fetch of the reader). 8 when the reader cannot be made.
  VXStatus open(const VXParsedUrl& page, OrxletImageReader*& reader);

  VXStatus update(const VXIScene& scene, bool& changed) override;
  VXStatus isBestQuality(const VXIScene& scene, bool& best) override;
  VXStatus getUpdateCount(const VXIScene& scene, int32_t& count) override;
  // One more update, for data that arrived outside update (a disk cache).
  void countUpdate() { m_updateCount.fetch_add(1, std::memory_order_relaxed); }

  VXStatus fetch(const VXParsedUrl& url, std::unique_ptr<VXIOStreamInf>& reply) override;

 private:
  static constexpr int32_t kMemoryUsageHint = 1;
  static constexpr int32_t kStreamUsageHint = 3;
  static constexpr uint32_t kMaxRequestSize = 768;

  VXDownloadOptions m_options;
  OrxletImageReader* m_reader = nullptr;  // borrowed
  // Written by the update job while the decode job reads it.
  std::atomic<int32_t> m_updateCount{0};
};

}  // namespace Vantrel

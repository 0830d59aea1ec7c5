#pragma once

#include <cstdint>
#include <string>

#include "sources/net/VXIDownloader.h"

namespace Vantrel {

// Transport settings of a downloader. The defaults are what every caller
// uses; tests and tools change them.
struct VXDownloadOptions {
  // Longest time without a received byte before the transfer ends with a
  // time-out, in milliseconds (whole seconds are what the transport
  // measures, so values are rounded up); 0 means 60 s.
  int32_t receiveTimeoutMs = 0;
  // A PEM file of certificate authorities trusted in place of the system's
  // (verification itself is never turned off). Empty: the system's.
  std::string caFile;
  // The URL cache folder; empty: VXUrlCache::defaultFolder() at each call.
  std::string cacheFolder;
};

// HTTP and HTTPS GET into the URL cache (VXUrlCache), over libcurl. A URL
// found in the cache costs no traffic at all; callers that need a fresh
// answer invalidate first. The object holds no changing state, so several
// threads may use one at once; each transfer has its own easy handle, and
// connections are pooled process-wide.
//
// Nothing asks a person: a refused login ends as a declined one
// (0x800704C7), a certificate that does not verify ends with 0x80072F17.
// Only http and https are followed, by at most 10 redirects; credentials
// go only to the URL's own host and never into the cache's names or into
// any text.
class SimpleDownloader : public VXIDownloader {
 public:
  SimpleDownloader() = default;
  explicit SimpleDownloader(VXDownloadOptions options) : m_options(std::move(options)) {}
  ~SimpleDownloader() = default;

  VXStatus download(VXParsedUrl& url, VXFilePath& path) override;
  VXStatus openStream(VXParsedUrl& url, std::unique_ptr<VXIOStreamInf>& stream) override;
  VXStatus invalidate(VXParsedUrl& url) override;

  // The cached file of a cache key (a URL composed without credentials).
  bool findCachedFile(const std::string& key, VXFilePath& path) const;

  const VXDownloadOptions& options() const { return m_options; }
  void setReceiveTimeout(int32_t milliseconds) { m_options.receiveTimeoutMs = milliseconds; }

 private:
  std::string cacheFolder() const;

  VXDownloadOptions m_options;
};

// The cache key of a URL: its plain composition without user name and
// password.
std::string urlCacheKey(const VXParsedUrl& url);
// The URL as it goes on the request line: the key with every byte that could
// split or end the line (control bytes, blank, DEL, bytes of 0x80 and more)
// percent-encoded.
std::string urlForWire(const VXParsedUrl& url);
// The same escaping for a URL already composed as text (escapes already
// written are kept).
std::string percentEncodeForWire(const std::string& url);

}  // namespace Vantrel

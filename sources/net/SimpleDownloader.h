#pragma once

#include <cstdint>
#include <string>

#include "sources/net/VXIDownloader.h"

namespace Vantrel {

// Transport settings of a downloader. The defaults are what every caller
// uses; tests and tools change them.
struct VXDownloadOptions {
  // The window over which the receive speed is measured, in milliseconds
  // (whole seconds are what the transport measures, so values are rounded
  // up); 0 means 60 s. A transfer slower than lowSpeedBytesPerSecond for
  // the whole window, a stalled one included, ends with a time-out.
  int32_t receiveTimeoutMs = 0;
  // A PEM file of certificate authorities trusted in place of the system's
  // (verification itself is never turned off). Empty: the system's.
  std::string caFile;
  // The URL cache folder; empty: VXUrlCache::defaultFolder() at each call.
  std::string cacheFolder;
  // The lowest speed, in bytes per second, kept up over the receive
  // window; 0 means 1024.
  int32_t lowSpeedBytesPerSecond = 0;
  // The longest body accepted; a longer one (declared or received) ends the
  // transfer with VX_NET_TOO_LARGE and nothing is kept. 0, and anything
  // above it, means the URL cache's cap.
  uint64_t maxBodyBytes = 0;
  // The whole transfer, redirects included, must be over within this many
  // milliseconds, else it ends with VX_NET_TIMEOUT; 0: no such limit (the
  // average floor below still ends it).
  int32_t replyTimeoutMs = 0;
  // Once averageGraceMs have passed since the transfer began, its average
  // speed since then (every byte received counts) must stay at or above
  // averageFloorBytesPerSecond, else it ends with VX_NET_TIMEOUT. Unlike the
  // receive window, bursts now and then cannot keep a slow server's
  // transfer alive. 0 means kDefaultAverageFloorBytesPerSecond and
  // kDefaultAverageGraceMs.
  int32_t averageFloorBytesPerSecond = 0;
  int32_t averageGraceMs = 0;

  // 16 KiB/s (128 kbit/s) after the first minute: a large image over a slow
  // link still arrives, while the largest reply the cache keeps (1 GiB) can
  // hold a transfer for at most about 18 hours, and a server that drips or
  // bursts below the floor for a minute.
  static constexpr int32_t kDefaultAverageFloorBytesPerSecond = 16 << 10;
  static constexpr int32_t kDefaultAverageGraceMs = 60000;
};

// HTTP and HTTPS GET into the URL cache (VXUrlCache), over libcurl. A URL
// found in the cache costs no traffic at all; callers that need a fresh
// answer invalidate first. The object holds no changing state, so several
// threads may use one at once; each transfer has its own easy handle, and
// connections are pooled process-wide.
//
// Nothing asks a person: a refused login ends as a declined one
// (0x800704C7), a certificate that does not verify ends with 0x80072F17.
// A final answer other than 200 OK (a 404, a 500, a redirect without a
// place) ends with httpReplyStatus of its status (0x80190194 for a 404);
// a 200 that may not be stored still gives 1 (the cache holds no file).
// Only http and https are followed, by at most 10 redirects; credentials
// go only to the URL's own host and never into the cache's names or into
// any text.
//
// A reply is stored only when the transport confirms it came whole as
// HTTP/1.1 frames it: the connection speaks HTTP/1.1 only, and the reply
// either had one length, which the transport used and which arrived in
// full, or plain chunks without a length. Anything else (a reply that just
// ends with its connection, one that claims another version, one with a
// length and a transfer coding) could have been cut, so it serves the
// request that fetched it once and is then deleted. Lengths that disagree
// make the reply unreadable (VX_NET_BAD_REPLY).
// A cache folder that is not private to this user is not used at all; every
// reply is then such a one-use file.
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
  // The URL's file: a cache entry, or a one-use file (once) that the caller
  // must hand on or delete.
  VXStatus fetch(VXParsedUrl& url, std::string& file, bool& once);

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
// written are kept), and of each byte of alsoEscaped: a caller that appends
// parameters of its own escapes '#', which would otherwise cut them off as a
// fragment.
std::string percentEncodeForWire(const std::string& url, const char* alsoEscaped = "");

}  // namespace Vantrel

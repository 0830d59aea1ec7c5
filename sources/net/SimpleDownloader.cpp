#include "sources/net/SimpleDownloader.h"

#include <curl/curl.h>
#include <strings.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/base/VXUtilException.h"
#include "sources/net/VXNetStatus.h"
#include "sources/net/VXUrlCache.h"

namespace Vantrel {
namespace {

constexpr const char* kAgent = "VXIImageServerConnection";
constexpr long kConnectTimeoutMs = 30000;
constexpr long kDefaultStallSeconds = 60;
constexpr long kMaxRedirects = 10;
constexpr long kHttpOk = 200;

// libcurl's process-wide start, once, before the first handle.
bool curlReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// One connection pool, name cache and TLS session cache for every transfer
// of the process, so that successive requests to the image server reuse
// their connection as a browser's would.
class SharedTransport {
 public:
  SharedTransport() {
    m_share = curl_share_init();
    if (!m_share) return;
    bool ok = curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &SharedTransport::lock) == CURLSHE_OK &&
              curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &SharedTransport::unlock) == CURLSHE_OK &&
              curl_share_setopt(m_share, CURLSHOPT_USERDATA, this) == CURLSHE_OK;
    for (curl_lock_data d : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
      ok = ok && curl_share_setopt(m_share, CURLSHOPT_SHARE, d) == CURLSHE_OK;
    if (!ok) {
      (void)curl_share_cleanup(m_share);  // transfers then run without sharing
      m_share = nullptr;
    }
  }
  CURLSH* handle() const { return m_share; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<SharedTransport*>(user)->m_locks[size_t(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<SharedTransport*>(user)->m_locks[size_t(data) % kLocks].unlock();
  }
  static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
  std::array<std::mutex, kLocks> m_locks;
  CURLSH* m_share = nullptr;
};

CURLSH* sharedTransport() {
  // Never destroyed: transfers may still run on other threads at exit.
  static SharedTransport* shared = new SharedTransport();
  return shared->handle();
}

// The scheme test and port rule that all three operations apply first.
VXStatus normalizeUrl(VXParsedUrl& url, bool& secure) {
  if (url.scheme() == "https")
    secure = true;
  else if (url.scheme() == "http")
    secure = false;
  else
    return VX_NET_BAD_SCHEME;
  if (url.port() == (secure ? 443 : 80)) url.setPort(-1);
  return VX_OK;
}

struct Transfer {
  CURL* easy = nullptr;
  VXUrlCache* cache = nullptr;
  std::string tempPath;
  int fd = -1;
  uint64_t bytes = 0;
  int writeErrno = 0;
  bool noStore = false;
  bool sawResponse = false;

  ~Transfer() {
    if (fd >= 0) (void)::close(fd);  // an unfinished file is discarded below
    if (!tempPath.empty()) (void)::unlink(tempPath.c_str());
  }
  bool storing() const {
    long code = 0;
    return !noStore && curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code == kHttpOk;
  }
  bool openTemp() {
    if (fd >= 0) return true;
    writeErrno = cache->createTemp(tempPath, fd);
    return writeErrno == 0;
  }
};

bool containsNoCase(const char* text, size_t size, const char* word) {
  const size_t n = strlen(word);
  for (size_t i = 0; i + n <= size; ++i)
    if (strncasecmp(text + i, word, n) == 0) return true;
  return false;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Each response (a redirect, a refused login, the final one) starts anew.
  if (n >= 5 && strncmp(data, "HTTP/", 5) == 0) {
    t->noStore = false;
    t->sawResponse = true;
  }
  static const char kCacheControl[] = "cache-control:";
  if (n >= sizeof(kCacheControl) - 1 && strncasecmp(data, kCacheControl, sizeof(kCacheControl) - 1) == 0 &&
      containsNoCase(data, n, "no-store"))
    t->noStore = true;
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Bodies that will not be stored are read to the end and dropped.
  if (!t->storing()) return n;
  if (!t->openTemp()) return 0;
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(t->fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      t->writeErrno = errno;
      return 0;
    }
    done += size_t(w);
  }
  t->bytes += n;
  return n;
}

VXStatus statusOfWriteErrno(int err) {
  if (err == ENOSPC || err == EDQUOT) return VX_NET_DISK_FULL;
  if (err == ENOMEM) return VX_NET_OUT_OF_MEMORY;
  return VX_NET_WRITE_FAULT;
}

VXStatus statusOfCurl(CURLcode rc, const Transfer& t) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return VX_NET_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return VX_NET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return VX_NET_CANNOT_CONNECT;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return VX_NET_CONNECTION_ABORTED;
    case CURLE_SEND_ERROR:
      return VX_NET_CONNECTION_RESET;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return VX_NET_CERTIFICATE;
    case CURLE_SSL_CONNECT_ERROR:
      return VX_NET_TLS_CONNECT;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return VX_NET_BAD_REPLY;
    case CURLE_OUT_OF_MEMORY:
      return VX_NET_OUT_OF_MEMORY;
    case CURLE_WRITE_ERROR:
      return statusOfWriteErrno(t.writeErrno);
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The URL's own scheme was tested before; so this is a redirect to
      // another scheme, or, before any response line, a reply that is no
      // HTTP at all.
      return t.sawResponse ? VX_NET_BAD_SCHEME : VX_NET_BAD_REPLY;
    default:
      return VX_NET_INTERNAL;
  }
}

bool setOptions(CURL* easy, const std::string& wireUrl, const VXParsedUrl& url,
                const VXDownloadOptions& options, Transfer& t) {
  const long stallSeconds =
      options.receiveTimeoutMs > 0 ? (long(options.receiveTimeoutMs) + 999) / 1000 : kDefaultStallSeconds;
  bool ok = curl_easy_setopt(easy, CURLOPT_URL, wireUrl.c_str()) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_USERAGENT, kAgent) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
            // Credentials follow a redirect only to the same host, port and scheme.
            curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs) == CURLE_OK &&
            // A stall: less than one byte per second over the whole limit.
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stallSeconds) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t) == CURLE_OK;
  if (ok && !options.caFile.empty())
    ok = curl_easy_setopt(easy, CURLOPT_CAINFO, options.caFile.c_str()) == CURLE_OK;
  if (ok && !url.user().empty()) {
    ok = curl_easy_setopt(easy, CURLOPT_USERNAME, url.user().c_str()) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_PASSWORD, url.password().c_str()) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_ANY) == CURLE_OK;
  }
  if (ok && sharedTransport()) ok = curl_easy_setopt(easy, CURLOPT_SHARE, sharedTransport()) == CURLE_OK;
  return ok;
}

}  // namespace

std::string urlCacheKey(const VXParsedUrl& url) {
  VXParsedUrl plain = url;
  plain.setUser(std::string());
  plain.setPassword(std::string());
  return plain.composePlain();
}

std::string urlForWire(const VXParsedUrl& url) { return percentEncodeForWire(urlCacheKey(url)); }

std::string percentEncodeForWire(const std::string& key) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(key.size());
  for (unsigned char c : key) {
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string SimpleDownloader::cacheFolder() const {
  return m_options.cacheFolder.empty() ? VXUrlCache::defaultFolder() : m_options.cacheFolder;
}

bool SimpleDownloader::findCachedFile(const std::string& key, VXFilePath& path) const {
  std::string found;
  if (!VXUrlCache::forFolder(cacheFolder()).find(key, found)) return false;
  path = VXFilePath(found.c_str(), VX_TEXT_UTF8);
  return !path.isEmpty();
}

VXStatus SimpleDownloader::download(VXParsedUrl& url, VXFilePath& path) {
  // Nothing may be thrown through a status-returning entry point.
  return statusOfCall(
      [&]() -> VXStatus {
        bool secure = false;
        VXStatus status = normalizeUrl(url, secure);
        if (status != VX_OK) return status;
        const std::string key = urlCacheKey(url);
        if (findCachedFile(key, path)) return VX_OK;

        if (!curlReady()) return VX_NET_INTERNAL;
        VXUrlCache& cache = VXUrlCache::forFolder(cacheFolder());
        Transfer t;
        t.cache = &cache;
        t.easy = curl_easy_init();
        if (!t.easy) return VX_NET_OUT_OF_MEMORY;
        const std::string wire = urlForWire(url);
        CURLcode rc = CURLE_FAILED_INIT;
        long code = 0;
        if (setOptions(t.easy, wire, url, m_options, t)) {
          rc = curl_easy_perform(t.easy);
          if (curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) code = 0;
        }
        const bool storable = rc == CURLE_OK && code == kHttpOk && !t.noStore;
        curl_easy_cleanup(t.easy);
        t.easy = nullptr;

        if (rc != CURLE_OK) return statusOfCurl(rc, t);
        // A login that the server still refuses after the URL's credentials were
        // tried ends the way a declined login prompt did.
        if (code == 401 || code == 407) return VX_NET_LOGIN_DECLINED;
        if (!storable) return VX_ERR_FAILURE;
        if (!t.openTemp()) return statusOfWriteErrno(t.writeErrno);
        const int fd = t.fd;
        t.fd = -1;
        if (::close(fd) != 0) return statusOfWriteErrno(errno);
        const std::string temp = t.tempPath;
        t.tempPath.clear();
        const int err = cache.commit(temp, key, t.bytes);
        if (err) return statusOfWriteErrno(err);
        return findCachedFile(key, path) ? VX_OK : VX_ERR_FAILURE;
      },
      VX_NET_OUT_OF_MEMORY);
}

VXStatus SimpleDownloader::openStream(VXParsedUrl& url, std::unique_ptr<VXIOStreamInf>& stream) {
  VXFilePath path;
  const VXStatus status = download(url, path);
  if (status != VX_OK) return status;
  VXIOFileStream* file = openFileStream(path, "rb");
  if (!file) return VX_ERR_FAILURE;
  stream.reset(file);
  return VX_OK;
}

VXStatus SimpleDownloader::invalidate(VXParsedUrl& url) {
  return statusOfCall(
      [&]() -> VXStatus {
        bool secure = false;
        const VXStatus status = normalizeUrl(url, secure);
        if (status != VX_OK) return status;
        VXUrlCache::forFolder(cacheFolder()).remove(urlCacheKey(url));
        return VX_OK;
      },
      VX_NET_OUT_OF_MEMORY);
}

}  // namespace Vantrel

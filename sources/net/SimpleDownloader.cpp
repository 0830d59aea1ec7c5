#include "sources/net/SimpleDownloader.h"

#include <curl/curl.h>
#include <strings.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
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
// Below this average a body never ends in reasonable time: a server that
// drips a byte now and then would otherwise hold a transfer for ever.
constexpr long kDefaultLowSpeedBytesPerSecond = 1024;
constexpr long kMaxRedirects = 10;
constexpr long kHttpOk = 200;
// All header lines of one transfer, redirects included; real ones are a
// few kilobytes. Below the transport's own limit, so that a flood is told
// as a too-large reply rather than a broken connection.
constexpr uint64_t kMaxHeaderBytes = 256u << 10;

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

// How the current response's headers say its body ends. The transport has
// the last word (Transfer::confirmedWhole); these only pick the replies whose
// end it can vouch for.
struct Framing {
  bool statusHttp1 = false;   // the status line names HTTP/1.0 or HTTP/1.1
  bool statusHttp11 = false;  // HTTP/1.1, the only version with chunks
  bool hasLength = false;
  uint64_t length = 0;
  bool oddLength = false;  // a length that is not one plain decimal number
  bool conflict = false;   // two lengths that differ
  int codings = 0;         // Transfer-Encoding header lines
  bool chunkedOnly = false;

  // A length alone, or chunks alone: either way a cut is an error the
  // transport reports, never a short body that looks whole.
  bool whole() const {
    if (!statusHttp1 || oddLength || conflict) return false;
    if (hasLength) return codings == 0;
    return statusHttp11 && codings == 1 && chunkedOnly;
  }
};

struct Transfer {
  CURL* easy = nullptr;
  VXUrlCache* cache = nullptr;
  uint64_t maxBytes = 0;
  std::string tempPath;
  int fd = -1;
  uint64_t bytes = 0;        // written to the file
  uint64_t received = 0;     // body bytes of the current response
  uint64_t allBodies = 0;    // body bytes of all responses
  uint64_t headerBytes = 0;  // header bytes of all responses
  int writeErrno = 0;
  bool noStore = false;
  bool sawResponse = false;
  Framing framing;
  bool tooLarge = false;
  bool tooSlow = false;
  // The file is not an entry: it is used once and then deleted.
  bool once = false;
  // Set when the file was made: the body was meant to become an entry.
  bool meantAsEntry = false;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  int64_t graceMs = 0;
  int64_t floorBytesPerSecond = 0;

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
    // A body closed by the connection alone cannot be told from one cut
    // short: it may serve this request but never later ones.
    meantAsEntry = framing.whole();
    writeErrno = cache->createTemp(tempPath, fd, meantAsEntry, once);
    return writeErrno == 0;
  }
  // What the transport did agrees with what the headers promised: it spoke
  // HTTP/1.x (a status line claiming HTTP/2 on this connection is text, not
  // framing), and it framed the body by the one length and received all of
  // it, or it decoded chunks (which it fails on when they are cut).
  bool confirmedWhole() const {
    long version = 0;
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
      return false;
    if (version != CURL_HTTP_VERSION_1_0 && version != CURL_HTTP_VERSION_1_1) return false;
    if (!framing.whole()) return false;
    if (!framing.hasLength) return length < 0;
    return length >= 0 && uint64_t(length) == framing.length && received == framing.length;
  }
};

bool startsWithNoCase(const char* text, size_t size, const char* prefix) {
  const size_t n = strlen(prefix);
  return size >= n && strncasecmp(text, prefix, n) == 0;
}

bool containsNoCase(const char* text, size_t size, const char* word) {
  const size_t n = strlen(word);
  for (size_t i = 0; i + n <= size; ++i)
    if (strncasecmp(text + i, word, n) == 0) return true;
  return false;
}

// A header line's value without its name, surrounding blanks and line end.
std::string headerValue(const char* data, size_t size, size_t nameLength) {
  size_t from = nameLength, to = size;
  while (from < to && (data[from] == ' ' || data[from] == '\t')) ++from;
  while (to > from &&
         (data[to - 1] == '\r' || data[to - 1] == '\n' || data[to - 1] == ' ' || data[to - 1] == '\t'))
    --to;
  return std::string(data + from, to - from);
}

// Each Content-Length line of a response: lengths that disagree leave no
// way to tell where the body ends (nor where the next reply on the
// connection starts).
void noteLength(Framing& f, const std::string& value) {
  constexpr size_t kMaxDigits = 19;  // below 2^63
  if (value.empty() || value.size() > kMaxDigits ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    f.oddLength = true;
    return;
  }
  const uint64_t length = std::stoull(value);
  if (f.hasLength && length != f.length) f.conflict = true;
  f.hasLength = true;
  f.length = length;
}

// The average speed of the whole transfer, checked about once a second by
// the transport: a server that sends a burst now and then, or drips just
// above the receive window's floor, is ended once the grace time is over.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const int64_t elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t->start)
          .count();
  if (elapsedMs < t->graceMs) return 0;
  const uint64_t got = t->headerBytes + t->allBodies;
  // got / elapsed < floor, in whole numbers: no rounding lets a slow one pass.
  if (got * 1000 < uint64_t(t->floorBytesPerSecond) * uint64_t(elapsedMs)) {
    t->tooSlow = true;
    return 1;
  }
  return 0;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->headerBytes += n;
  if (t->headerBytes > kMaxHeaderBytes) {
    t->tooLarge = true;
    return 0;
  }
  // Each response (a redirect, a refused login, the final one) starts anew.
  if (startsWithNoCase(data, n, "HTTP/")) {
    t->noStore = false;
    t->sawResponse = true;
    t->received = 0;
    t->framing = Framing();
    t->framing.statusHttp11 = startsWithNoCase(data, n, "HTTP/1.1 ");
    t->framing.statusHttp1 = t->framing.statusHttp11 || startsWithNoCase(data, n, "HTTP/1.0 ");
  }
  if (startsWithNoCase(data, n, "cache-control:") && containsNoCase(data, n, "no-store")) t->noStore = true;
  static constexpr char kLength[] = "content-length:";
  static constexpr char kCoding[] = "transfer-encoding:";
  if (startsWithNoCase(data, n, kLength)) {
    noteLength(t->framing, headerValue(data, n, sizeof kLength - 1));
    // Ending here closes the connection, so nothing of this reply is read
    // as the start of the next one.
    if (t->framing.conflict) return 0;
  }
  if (startsWithNoCase(data, n, kCoding)) {
    ++t->framing.codings;
    t->framing.chunkedOnly = strcasecmp(headerValue(data, n, sizeof kCoding - 1).c_str(), "chunked") == 0;
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Every body counts against the limit, also those that are dropped.
  t->received += n;
  t->allBodies += n;
  if (t->received > t->maxBytes) {
    t->tooLarge = true;
    return 0;
  }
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
  if (t.tooLarge) return VX_NET_TOO_LARGE;
  if (t.tooSlow) return VX_NET_TIMEOUT;
  if (t.framing.conflict) return VX_NET_BAD_REPLY;
  switch (rc) {
    case CURLE_FILESIZE_EXCEEDED:
      return VX_NET_TOO_LARGE;
    case CURLE_TOO_MANY_REDIRECTS:
      return VX_NET_TOO_MANY_REDIRECTS;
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
  const long lowSpeed = options.lowSpeedBytesPerSecond > 0 ? long(options.lowSpeedBytesPerSecond)
                                                           : kDefaultLowSpeedBytesPerSecond;
  t.floorBytesPerSecond = options.averageFloorBytesPerSecond > 0
                              ? options.averageFloorBytesPerSecond
                              : VXDownloadOptions::kDefaultAverageFloorBytesPerSecond;
  t.graceMs = options.averageGraceMs > 0 ? options.averageGraceMs : VXDownloadOptions::kDefaultAverageGraceMs;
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
            // A stall or a drip: less than the floor speed over the whole window.
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, lowSpeed) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stallSeconds) == CURLE_OK &&
            // A declared length above the limit ends the transfer before the body.
            curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(t.maxBytes)) == CURLE_OK &&
            // Only HTTP/1.1 is spoken, so any other version a reply names is
            // a claim of its server, never the transport's framing.
            curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t) == CURLE_OK;
  if (ok && options.replyTimeoutMs > 0)
    ok = curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(options.replyTimeoutMs)) == CURLE_OK;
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

std::string percentEncodeForWire(const std::string& key, const char* alsoEscaped) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(key.size());
  for (unsigned char c : key) {
    if (c <= 0x20 || c >= 0x7F || std::strchr(alsoEscaped, c) != nullptr) {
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

VXStatus SimpleDownloader::fetch(VXParsedUrl& url, std::string& file, bool& once) {
  once = false;
  bool secure = false;
  VXStatus status = normalizeUrl(url, secure);
  if (status != VX_OK) return status;
  const std::string key = urlCacheKey(url);
  VXUrlCache& cache = VXUrlCache::forFolder(cacheFolder());
  if (cache.find(key, file)) return VX_OK;

  if (!curlReady()) return VX_NET_INTERNAL;
  Transfer t;
  t.cache = &cache;
  t.maxBytes = cache.capBytes();
  if (m_options.maxBodyBytes > 0 && m_options.maxBodyBytes < t.maxBytes) t.maxBytes = m_options.maxBodyBytes;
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
  const bool whole = storable && t.confirmedWhole();
  curl_easy_cleanup(t.easy);
  t.easy = nullptr;

  if (rc != CURLE_OK) return statusOfCurl(rc, t);
  // A login that the server still refuses after the URL's credentials were
  // tried ends the way a declined login prompt did.
  if (code == 401 || code == 407) return VX_NET_LOGIN_DECLINED;
  // Any other answer than 200 OK brought no file: its status says why (a
  // 404 that the server has none), and so does the status returned.
  if (code != kHttpOk && httpStatusOf(httpReplyStatus(int(code))) != 0) return httpReplyStatus(int(code));
  if (!storable) return VX_ERR_FAILURE;
  if (!t.openTemp()) return statusOfWriteErrno(t.writeErrno);
  // The headers promised a whole body that the transport does not vouch
  // for: the two read the reply differently, so neither reading is served.
  if (t.meantAsEntry && !whole) return VX_NET_BAD_REPLY;
  const int fd = t.fd;
  t.fd = -1;
  if (::close(fd) != 0) return statusOfWriteErrno(errno);
  const std::string temp = t.tempPath;
  t.tempPath.clear();
  if (t.once) {
    file = temp;
    once = true;
    return VX_OK;
  }
  const int err = cache.commit(temp, key, t.bytes);
  if (err) return statusOfWriteErrno(err);
  return cache.find(key, file) ? VX_OK : VX_ERR_FAILURE;
}

VXStatus SimpleDownloader::download(VXParsedUrl& url, VXFilePath& path) {
  // Nothing may be thrown through a status-returning entry point.
  return statusOfCall(
      [&]() -> VXStatus {
        std::string file;
        bool once = false;
        const VXStatus status = fetch(url, file, once);
        if (status != VX_OK) return status;
        if (once) VXUrlCache::handOutOnce(file);
        path = VXFilePath(file.c_str(), VX_TEXT_UTF8);
        return path.isEmpty() ? VX_ERR_FAILURE : VX_OK;
      },
      VX_NET_OUT_OF_MEMORY);
}

VXStatus SimpleDownloader::openStream(VXParsedUrl& url, std::unique_ptr<VXIOStreamInf>& stream) {
  return statusOfCall(
      [&]() -> VXStatus {
        std::string file;
        bool once = false;
        const VXStatus status = fetch(url, file, once);
        if (status != VX_OK) return status;
        VXIOFileStream* opened = openFileStream(VXFilePath(file.c_str(), VX_TEXT_UTF8), "rb");
        // A one-use body lives on in the open stream only.
        if (once) (void)::unlink(file.c_str());  // a failure leaves it to the exit sweep
        if (!opened) return VX_ERR_FAILURE;
        stream.reset(opened);
        return VX_OK;
      },
      VX_NET_OUT_OF_MEMORY);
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

#include "sources/jpeg2000/JPIPClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace Vantrel {

namespace {

constexpr int kEORImageDone = 1;
constexpr int kEORWindowDone = 2;
constexpr char kCnewHeader[] = "jpip-cnew:";
constexpr char kContentTypeHeader[] = "content-type:";
constexpr long kCloseTimeoutMs = 2000;
constexpr long kHttpOk = 200;
constexpr uint32_t kMaxTiles = 65535;

struct CurlGlobal {
  CurlGlobal() { (void)curl_global_init(CURL_GLOBAL_DEFAULT); }  // failures show at the first transfer
};

}  // namespace

JPIPClient::JPIPClient(const JPIPClientOptions& options)
    : m_options(options), m_cache(options.cacheCapBytes) {
  static CurlGlobal global;
  (void)global;
}

JPIPClient::~JPIPClient() { close(); }

VXStatus JPIPClient::connect(const std::string& server, const std::string& request) {
  if (server.empty() || request.empty() || m_thread.joinable()) return VX_ERR_FAILURE;
  // Credentials of the authority go to the transport, never into names.
  const size_t at = server.rfind('@');
  m_host = at == std::string::npos ? server : server.substr(at + 1);
  if (at != std::string::npos) {
    const std::string credentials = server.substr(0, at);
    const size_t colon = credentials.find(':');
    m_user = credentials.substr(0, colon);
    m_password = colon == std::string::npos ? std::string() : credentials.substr(colon + 1);
  }
  if (m_host.empty()) return VX_ERR_FAILURE;
  m_request = request[0] == '/' ? request.substr(1) : request;
  m_alive = true;
  m_idle = false;
  m_stop = false;
  try {
    m_thread = std::thread([this] { run(); });
  } catch (...) {
    m_alive = false;
    return VX_ERR_NO_MEMORY;
  }
  return VX_OK;
}

void JPIPClient::close() {
  m_stop = true;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wake.notify_all();
  }
  // The transfer checks the stop flag in its progress callback, which the
  // transport calls at least once a second, and every wait has a time-out.
  if (m_thread.joinable()) m_thread.join();
  m_alive = false;
}

void JPIPClient::setNotifier(Notifier notifier) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_notifier = std::move(notifier);
}

void JPIPClient::postWindow(uint32_t frameWidth, uint32_t frameHeight, uint32_t x, uint32_t y, uint32_t width,
                            uint32_t height) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const Window w{frameWidth, frameHeight, x, y, width, height};
  if (m_haveWindow && w == m_window) return;
  m_window = w;
  m_haveWindow = true;
  ++m_windowSerial;
  m_idle = false;
  m_wake.notify_all();
}

uint64_t JPIPClient::bytesHeld() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_cache.bytesHeld();
}

bool JPIPClient::mainHeaderComplete() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  bool complete = false;
  return m_cache.prefix(JPIPClass::kMainHeader, 0, &complete) != nullptr && complete;
}

bool JPIPClient::snapshot(std::vector<uint8_t>& out, uint64_t& version) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const uint64_t now = m_updates.load();
  if (m_snapshotVersion != now) {
    bool complete = false;
    const std::vector<uint8_t>* header = m_cache.prefix(JPIPClass::kMainHeader, 0, &complete);
    if (header == nullptr || !complete) return false;
    const bool rebuilt = m_precinctStream
                             ? rebuildPrecinctCodestream(m_cache, m_snapshot)
                             : rebuildTileCodestream(m_cache, tileCountOfMainHeader(*header), m_snapshot);
    if (!rebuilt) return false;
    m_snapshotVersion = now;
  }
  out = m_snapshot;
  version = m_snapshotVersion;
  return true;
}

void JPIPClient::notify() {
  Notifier n;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    n = m_notifier;
  }
  if (n) n();
}

void JPIPClient::run() {
  while (!m_stop) {
    Window window;
    bool have = false;
    uint64_t serial = 0;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stop.load() || !m_idle.load(); });
      if (m_stop) break;
      window = m_window;
      have = m_haveWindow;
      serial = m_windowSerial;
    }
    const Outcome outcome = exchange(window, have);
    if (outcome == Outcome::kStopped) break;
    if (outcome == Outcome::kFailed) {
      // A server that failed is not asked again, not even to close.
      m_cid.clear();
      m_alive = false;
      notify();
      break;
    }
    if (outcome == Outcome::kCapReset) {
      // Start afresh: a new channel and an empty cache, then the current
      // window again.
      closeChannel();
      std::lock_guard<std::mutex> lock(m_mutex);
      m_cache.clear();
      m_layoutRead = false;
      m_snapshot.clear();
      m_snapshotVersion = UINT64_MAX;
      continue;
    }
    if (outcome == Outcome::kWindowDone) {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (serial == m_windowSerial) m_idle = true;
    }
    notify();
  }
  closeChannel();
}

void JPIPClient::closeChannel() {
  if (m_cid.empty()) return;
  // The server may free what it kept for the channel; the answer does not
  // matter, and a short time-out keeps close() bounded.
  const std::string url = "http://" + m_host + "/" + m_request +
                          (m_request.find('?') == std::string::npos ? "?" : "&") + "cid=" + m_cid +
                          "&cclose=" + m_cid;
  m_cid.clear();
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return;
  bool ok = curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kCloseTimeoutMs) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onDiscard) == CURLE_OK;
  if (ok && !m_user.empty()) {
    ok = curl_easy_setopt(easy, CURLOPT_USERNAME, m_user.c_str()) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_PASSWORD, m_password.c_str()) == CURLE_OK;
  }
  if (ok) (void)curl_easy_perform(easy);  // best effort: the channel is gone for us either way
  curl_easy_cleanup(easy);
}

size_t JPIPClient::onHeader(char* data, size_t size, size_t count, void* user) {
  // Nothing may be thrown through the transport's C frames: a failure
  // aborts the transfer (0) and is reported after it.
  try {
    return static_cast<JPIPClient*>(user)->takeHeader(data, size * count);
  } catch (...) {
    static_cast<JPIPClient*>(user)->m_badReply = true;
    return 0;
  }
}

size_t JPIPClient::takeHeader(const char* data, size_t n) {
  JPIPClient* self = this;
  std::string line(data, n);
  std::string lower = line;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower.rfind(kCnewHeader, 0) == 0) {
    // cid=<id>,path=...,transport=...
    const size_t at = lower.find("cid=");
    if (at != std::string::npos) {
      size_t end = at + 4;
      while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '-' ||
                                   line[end] == '_' || line[end] == '.'))
        ++end;
      self->m_cid = line.substr(at + 4, end - at - 4);
    }
  } else if (lower.rfind(kContentTypeHeader, 0) == 0) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_precinctStream = lower.find("jpp-stream") != std::string::npos;
  }
  return n;
}

size_t JPIPClient::onBody(char* data, size_t size, size_t count, void* user) {
  try {
    return static_cast<JPIPClient*>(user)->takeBody(data, size * count);
  } catch (...) {
    static_cast<JPIPClient*>(user)->m_badReply = true;
    return 0;
  }
}

size_t JPIPClient::takeBody(const char* data, size_t n) {
  JPIPClient* self = this;
  self->m_pending.insert(self->m_pending.end(), data, data + n);
  size_t pos = 0;
  bool added = false;
  for (;;) {
    JPIPMessage m;
    size_t used = 0;
    const auto r = self->m_parser.next(self->m_pending.data() + pos, self->m_pending.size() - pos, m, used);
    if (r == JPIPMessageParser::kNeedMore) break;
    if (r == JPIPMessageParser::kBad) {
      self->m_badReply = true;
      return 0;
    }
    pos += used;
    if (m.isEOR) {
      self->m_eorReason = m.eorReason;
      continue;
    }
    std::lock_guard<std::mutex> lock(self->m_mutex);
    if (!acceptable(m)) {
      self->m_badReply = true;
      return 0;
    }
    if (m.binClass == JPIPClass::kExtendedTile) m.binClass = JPIPClass::kTile;
    if (m.binClass == JPIPClass::kExtendedPrecinct) m.binClass = JPIPClass::kPrecinct;
    if (self->m_cache.add(m) != VX_OK) {
      self->m_capExceeded = true;
      return 0;
    }
    self->m_received += m.length;
    added = true;
  }
  self->m_pending.erase(self->m_pending.begin(), self->m_pending.begin() + long(pos));
  if (added) {
    ++self->m_updates;
    self->notify();
  }
  return n;
}

bool JPIPClient::acceptable(const JPIPMessage& m) {
  // Only codestream 0, and the classes of JPT- and JPP-streams.
  if (m.codestream != 0) return false;
  bool complete = false;
  const std::vector<uint8_t>* header = m_cache.prefix(JPIPClass::kMainHeader, 0, &complete);
  const bool headerWhole = header != nullptr && complete;
  switch (m.binClass) {
    case JPIPClass::kMainHeader:
    case JPIPClass::kMetadata:
      return true;
    case JPIPClass::kTile:
    case JPIPClass::kExtendedTile:
    case JPIPClass::kTileHeader:
      // Tile numbers within what SIZ allows.
      return m.binId < (headerWhole ? tileCountOfMainHeader(*header) : kMaxTiles);
    case JPIPClass::kPrecinct:
    case JPIPClass::kExtendedPrecinct:
      // Precinct ids within the precinct counts of SIZ and COD, which the
      // server sends first.
      if (!headerWhole) return false;
      if (!m_layoutRead) {
        m_layoutValid = m_layout.parse(*header);
        m_layoutRead = true;
      }
      return m_layoutValid && m_layout.validBinId(m.binId);
    default:
      return false;
  }
}

size_t JPIPClient::onDiscard(char*, size_t size, size_t count, void*) { return size * count; }

int JPIPClient::onProgress(void* user, long long, long long, long long, long long) {
  return static_cast<JPIPClient*>(user)->m_stop.load() ? 1 : 0;
}

JPIPClient::Outcome JPIPClient::exchange(const Window& w, bool haveWindow) {
  std::string url = "http://" + m_host + "/" + m_request;
  url += m_request.find('?') == std::string::npos ? "?" : "&";
  if (m_cid.empty()) {
    url += "type=jpp-stream,jpt-stream&cnew=http";
  } else {
    url += "cid=" + m_cid;
  }
  if (haveWindow) {
    url += "&fsiz=" + std::to_string(w.fx) + "," + std::to_string(w.fy) + "&roff=" + std::to_string(w.x) +
           "," + std::to_string(w.y) + "&rsiz=" + std::to_string(w.w) + "," + std::to_string(w.h);
  }
  url += "&len=" + std::to_string(m_options.replyBytes);
  m_pending.clear();
  m_parser = JPIPMessageParser();
  m_eorReason = -1;
  m_badReply = false;
  m_capExceeded = false;

  CURL* easy = curl_easy_init();
  if (easy == nullptr) return Outcome::kFailed;
  const long stall = std::max(1, m_options.stallSeconds);
  bool ok = curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(m_options.connectTimeoutMs)) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stall) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HEADERDATA, this) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this) == CURLE_OK;
  if (ok && !m_user.empty()) {
    ok = curl_easy_setopt(easy, CURLOPT_USERNAME, m_user.c_str()) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_PASSWORD, m_password.c_str()) == CURLE_OK;
  }
  const CURLcode result = ok ? curl_easy_perform(easy) : CURLE_FAILED_INIT;
  long http = 0;
  (void)curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &http);  // 0 stays when there was no reply
  curl_easy_cleanup(easy);
  if (m_stop) return Outcome::kStopped;
  if (m_capExceeded) return Outcome::kCapReset;
  if (result != CURLE_OK || m_badReply || http != kHttpOk || m_cid.empty() || m_eorReason < 0)
    return Outcome::kFailed;
  return m_eorReason == kEORImageDone || m_eorReason == kEORWindowDone ? Outcome::kWindowDone
                                                                       : Outcome::kMore;
}

}  // namespace Vantrel

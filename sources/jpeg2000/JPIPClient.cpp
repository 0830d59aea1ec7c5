#include "sources/jpeg2000/JPIPClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>

#include "sources/net/SimpleDownloader.h"
#include "sources/net/VXNetStatus.h"

namespace Vantrel {

namespace {

constexpr int kEORImageDone = 1;
constexpr int kEORWindowDone = 2;
constexpr char kCnewHeader[] = "jpip-cnew:";
constexpr char kContentTypeHeader[] = "content-type:";
constexpr long kCloseTimeoutMs = 2000;
constexpr long kHttpOk = 200;
constexpr long kHttpUnavailable = 503;
constexpr uint32_t kMaxTiles = 65535;
// Most bytes of an EOR body taken: the body is the server's own text.
constexpr uint64_t kMaxEORBodyBytes = 4096;
// What is kept of a refusal: the first bytes of its body, and the length of
// the words told of it.
constexpr size_t kMaxRefusalBodyBytes = 4096;
constexpr size_t kMaxRefusalWords = 200;
constexpr char kReasonHeader[] = "reason:";
// Replies in a row that bring nothing new before the window counts as done,
// and the first pause after one (doubled after each).
constexpr int kMaxEmptyReplies = 4;
constexpr int kFirstBackOffMs = 100;
// The most one write of the transport brings (its default buffer).
constexpr uint64_t kTransportWriteBytes = 16 * 1024;
// How far a message on the way may reach beyond the room the cache has: a
// repeat of what the cache holds takes no room there but is buffered all
// the same, and a server that keeps to our "len" sends no longer ones.
constexpr uint64_t kRepeatAllowanceBytes = 16 * 1024;
static_assert(2 * kTransportWriteBytes + kRepeatAllowanceBytes + 64 <= JPIPClient::kReplyBufferSlackBytes,
              "the reply buffer's bound");

std::string trimmed(const std::string& text) {
  const size_t from = text.find_first_not_of(" \t\r\n");
  if (from == std::string::npos) return std::string();
  return text.substr(from, text.find_last_not_of(" \t\r\n") - from + 1);
}

// The first line of a reply's text, markup left out (an HTML page's first
// line of text is its title), no longer than kMaxRefusalWords and with
// nothing a terminal would act on.
std::string firstLineOfText(const std::string& body) {
  std::string line;
  bool inTag = false;
  for (const char c : body) {
    if (inTag) {
      inTag = c != '>';
    } else if (c == '<') {
      inTag = true;
    } else if (c == '\n' || c == '\r') {
      if (!trimmed(line).empty()) break;
      line.clear();
    } else {
      line += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    }
  }
  line = trimmed(line);
  if (line.size() > kMaxRefusalWords) line = line.substr(0, kMaxRefusalWords) + "...";
  return line;
}

// Whether a refusal's words name the channel: "channel", or "cid" as a
// word of its own.
bool namesChannel(const std::string& words) {
  std::string lower = words;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("channel") != std::string::npos) return true;
  const auto letter = [&lower](size_t i) { return std::isalnum(static_cast<unsigned char>(lower[i])) != 0; };
  for (size_t at = lower.find("cid"); at != std::string::npos; at = lower.find("cid", at + 1))
    if ((at == 0 || !letter(at - 1)) && (at + 3 >= lower.size() || !letter(at + 3))) return true;
  return false;
}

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

std::string JPIPClient::refusalText(long status, const std::string& reasonPhrase, const std::string& reason,
                                    const std::string& body) {
  std::string words = firstLineOfText(reason);
  if (words.empty()) words = firstLineOfText(body);
  // A page whose text starts with the status says it once.
  const std::string code = std::to_string(status);
  if (words.rfind(code + " ", 0) == 0) words = trimmed(words.substr(code.size()));
  if (words.empty()) words = firstLineOfText(reasonPhrase);
  return "the server answered " + code + (words.empty() ? std::string() : ": " + words);
}

std::string JPIPClient::hostOf(const std::string& server) {
  const size_t at = server.rfind('@');
  return at == std::string::npos ? server : server.substr(at + 1);
}

VXStatus JPIPClient::connect(const std::string& server, const std::string& request) {
  if (server.empty() || request.empty() || m_thread.joinable()) return VX_ERR_FAILURE;
  // Credentials of the authority go to the transport, never into names.
  const size_t at = server.rfind('@');
  m_host = hostOf(server);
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

uint64_t JPIPClient::postWindow(uint32_t frameWidth, uint32_t frameHeight, uint32_t x, uint32_t y,
                                uint32_t width, uint32_t height) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const Window w{frameWidth, frameHeight, x, y, width, height};
  if (m_haveWindow && w == m_window) return m_windowSerial;
  m_window = w;
  m_haveWindow = true;
  ++m_windowSerial;
  m_idle = false;
  m_wake.notify_all();
  return m_windowSerial;
}

bool JPIPClient::windowEnded(uint64_t serial) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_idle.load() && serial == m_windowSerial;
}

VXStatus JPIPClient::windowStatus() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_lastFailed.load()) return m_failureStatus != VX_OK ? m_failureStatus : VX_ERR_JPIP_NOT_CONNECTED;
  if (m_haveWindow && m_unfinishedSerial == m_windowSerial) return VX_ERR_JPIP_NOT_CONNECTED;
  return VX_OK;
}

std::string JPIPClient::windowProblem() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_lastFailed.load()) return m_failureText.empty() ? "the server's reply failed" : m_failureText;
  if (m_haveWindow && m_unfinishedSerial == m_windowSerial) return m_unfinishedText;
  return std::string();
}

uint64_t JPIPClient::bytesHeld() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_cache.bytesHeld() + m_pendingCapacity.load();
}

bool JPIPClient::mainHeaderComplete() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  bool complete = false;
  return m_cache.prefix(JPIPClass::kMainHeader, 0, &complete) != nullptr && complete;
}

bool JPIPClient::metadataBinZero(std::vector<uint8_t>& out, bool& complete) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  complete = false;
  const std::vector<uint8_t>* bin = m_cache.prefix(JPIPClass::kMetadata, 0, &complete);
  if (bin == nullptr) {
    out.clear();
    return false;
  }
  out = *bin;
  return true;
}

VXStatus JPIPClient::snapshot(std::vector<uint8_t>& out, uint64_t& version, std::vector<uint32_t>* damaged) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const uint64_t now = m_updates.load();
  if (m_snapshotVersion != now) {
    bool complete = false;
    const std::vector<uint8_t>* header = m_cache.prefix(JPIPClass::kMainHeader, 0, &complete);
    if (header == nullptr || !complete) return VX_ERR_JPIP_NOT_CONNECTED;
    // A tile damaged in one rebuild may be whole in the next (what it
    // lacked arrived): the list goes with the snapshot it was found in.
    m_snapshotDamaged.clear();
    m_snapshotWords.clear();
    const VXStatus rebuilt = m_precinctStream
                                 ? rebuildPrecinctCodestream(m_cache, m_snapshot, &m_snapshotDamaged)
                                 : rebuildTileCodestream(m_cache, tileCountOfMainHeader(*header), m_snapshot,
                                                         &m_snapshotDamaged, &m_snapshotWords);
    if (rebuilt != VX_OK) return rebuilt;
    m_snapshotVersion = now;
  }
  if (damaged == nullptr && !m_snapshotDamaged.empty()) return VX_ERR_J2K_FATAL;
  out = m_snapshot;
  version = m_snapshotVersion;
  if (damaged != nullptr) *damaged = m_snapshotDamaged;
  return VX_OK;
}

void JPIPClient::notify() {
  Notifier n;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    n = m_notifier;
  }
  if (n) n();
}

void JPIPClient::setIdleFor(uint64_t serial) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (serial == m_windowSerial) m_idle = true;
}

bool JPIPClient::backOff(uint64_t serial, int emptyReplies) {
  if (emptyReplies >= kMaxEmptyReplies) return false;
  // A new window or close() ends the pause at once.
  std::unique_lock<std::mutex> lock(m_mutex);
  m_wake.wait_for(lock, std::chrono::milliseconds(kFirstBackOffMs << (emptyReplies - 1)),
                  [&] { return m_stop.load() || m_windowSerial != serial; });
  return true;
}

bool JPIPClient::addsTooLittle(const WindowProgress& progress) const {
  const int64_t elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(m_options.now() - progress.start).count();
  if (elapsedMs < int64_t(std::max(0, m_options.windowGraceMs))) return false;
  // In whole numbers, so that no rounding lets a window pass under a floor.
  const uint64_t perReply = m_options.replyBytes / kReplyShareDivisor;
  return progress.toward * 1000 <
             uint64_t(m_options.windowFloorBytesPerSecond) * uint64_t(std::max<int64_t>(elapsedMs, 1)) ||
         progress.toward < perReply * progress.replies;
}

bool JPIPClient::holdsMoreThanItCan(WindowProgress& progress) {
  if (progress.metadata > JPIPWindowNeeds::kMetadataAllowanceBytes || progress.tileHeaderPast) return true;
  if (progress.codestream <= progress.bound) return false;
  // Counted when first passed: the tiles' own headers may have come since.
  std::lock_guard<std::mutex> lock(m_mutex);
  progress.bound = m_needs.bound(m_cache, m_precinctStream);
  return progress.codestream > progress.bound;
}

bool JPIPClient::headerOverdue(std::chrono::steady_clock::time_point since) const {
  if (mainHeaderComplete()) return false;
  return m_options.now() - since >= std::chrono::milliseconds(std::max(0, m_options.headerWaitMs));
}

void JPIPClient::readNeeds(const Window& window, bool haveWindow) {
  std::lock_guard<std::mutex> lock(m_mutex);
  bool complete = false;
  const std::vector<uint8_t>* header = m_cache.prefix(JPIPClass::kMainHeader, 0, &complete);
  m_needsHaveHeader = header != nullptr && complete;
  m_needs.set(m_needsHaveHeader ? header : nullptr, haveWindow, window.fx, window.fy, window.x, window.y,
              window.w, window.h);
}

void JPIPClient::countAdded(const JPIPMessage& m, uint64_t addedBefore, bool opened) {
  const uint64_t added = m_cache.bytesAdded() - addedBefore;
  if (added > 0 && (m_replyBins.empty() || m_replyBins.back() != std::make_pair(m.binClass, m.binId)))
    m_replyBins.emplace_back(m.binClass, m.binId);
  switch (m_needs.use(m.binClass, m.binId)) {
    case JPIPWindowNeeds::Use::kNeeded:
      m_replyCounts.needed += added;
      // A byte new to a tile-header bin past what a tile's header holds:
      // however far the window's bound is, that bin is no header. Its end,
      // not its count, so that no channel sending it again from its start
      // and no piece beyond a gap escapes it.
      if (m.binClass == JPIPClass::kTileHeader && added > 0 &&
          m.offset + m.length > m_needs.tileHeaderBound())
        m_replyCounts.tileHeaderPast = true;
      break;
    case JPIPWindowNeeds::Use::kOther:
      m_replyCounts.other += added;
      break;
    case JPIPWindowNeeds::Use::kMetadata:
      m_replyCounts.metadata += added;
      m_replyCounts.metadataBins += opened ? 1 : 0;
      break;
  }
}

void JPIPClient::run() {
  uint64_t lastSerial = 0;
  int emptyReplies = 0;
  // Replies that may come back empty because a new channel sends again what
  // we kept.
  uint64_t catchUp = 0;
  const auto started = m_options.now();
  WindowProgress progress{started};
  // The work of the current serial ended (the client went idle for it).
  bool serialEnded = false;
  // A window the server called done without precincts its region needs is
  // asked for again at the reduction that lacks them (see
  // JPIPWindowNeeds::missingReduction): the reductions asked so far for
  // the serial, and the one asked now (-1: the window as posted).
  uint64_t fillTried = 0;
  int fillReduction = -1;
  while (!m_stop) {
    Window window;
    bool have = false;
    uint64_t serial = 0;
    uint64_t addedBefore = 0;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stop.load() || !m_idle.load(); });
      if (m_stop) break;
      window = m_window;
      have = m_haveWindow;
      serial = m_windowSerial;
      addedBefore = m_cache.bytesAdded();
    }
    if (serial != lastSerial) {
      // Serial 0 is the time before any window: the first window goes on
      // from it while that work had not ended (see windowGraceMs); what
      // its bins received is not the window's.
      const bool goesOn = lastSerial == 0 && !serialEnded;
      lastSerial = serial;
      serialEnded = false;
      fillTried = 0;
      fillReduction = -1;
      emptyReplies = 0;
      WindowProgress fresh{goesOn ? progress.start : m_options.now()};
      if (goesOn) {
        fresh.replies = progress.replies;
        fresh.toward = progress.toward;
      }
      progress = fresh;
      readNeeds(window, have);
    } else if (!m_needsHaveHeader) {
      // The main header came whole in the last reply: the bins can be told
      // apart from now on, and the bound counted.
      readNeeds(window, have);
      progress.bound = 0;
    }
    Window asked = window;
    if (fillReduction >= 0 &&
        !m_needs.windowAt(fillReduction, asked.fx, asked.fy, asked.x, asked.y, asked.w, asked.h))
      asked = window;
    const Outcome outcome = exchange(asked, have, serial);
    ++m_repliesEnded;
    if (outcome == Outcome::kStopped) break;
    if (outcome == Outcome::kFailed) {
      if (!have) {
        // Before any window (the open): the server is given up, and not
        // asked again, not even to close.
        m_cid.clear();
        m_alive = false;
        notify();
        break;
      }
      const bool renewed = m_renewChannel;
      if (!recoverFromFailure()) break;
      // The window goes on afresh: the time the server failed is no time
      // it had to fill it, and a new channel sends again what was kept.
      progress = WindowProgress{m_options.now()};
      progress.bound = 0;
      emptyReplies = 0;
      if (renewed) {
        std::lock_guard<std::mutex> lock(m_mutex);
        catchUp = m_cache.bytesHeld() / std::max<uint32_t>(m_options.replyBytes, 1) + 2;
      }
      continue;
    }
    if (m_lastFailed.exchange(false)) {
      ++m_failureChanges;  // the window's failure is over
      notify();
    }
    ++progress.replies;
    const ReplyCounts counts = m_replyCounts;
    const uint64_t brought = counts.needed + counts.other + counts.metadata;
    progress.toward += brought >= m_options.replyBytes / kFullReplyDivisor ? brought : counts.needed;
    progress.codestream += counts.needed + counts.other;
    progress.metadata += counts.metadata + counts.metadataBins * JPIPDataBinCache::kBinOverheadBytes;
    progress.tileHeaderPast = progress.tileHeaderPast || counts.tileHeaderPast;
    bool added = false;
    uint64_t addedNow = 0, held = 0;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      addedNow = m_cache.bytesAdded();
      added = addedNow != addedBefore;
      held = m_cache.bytesHeld();
    }
    if (m_evicted || outcome == Outcome::kWindowFull) {
      // The server's record of our cache no longer holds: a new channel
      // starts from nothing and sends again what the window needs. What we
      // kept of that adds nothing, so that many replies may come back empty.
      closeChannel();
      catchUp = held / std::max<uint32_t>(m_options.replyBytes, 1) + 2;
    }
    // The window ends; when the server did not send all it was asked for,
    // why in words (see windowStatus): what the client holds of it is not
    // the window.
    auto endSerial = [&](std::string unfinished) {
      if (have && !unfinished.empty()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_unfinishedSerial = serial;
        m_unfinishedText = std::move(unfinished);
      }
      // The server answered the window to its end: the waits start over.
      m_failures = 0;
      setIdleFor(serial);
      serialEnded = true;
    };
    if (outcome == Outcome::kWindowFull) {
      // The window alone does not fit in the cache: the best that fits stays
      // and nothing more is asked for it.
      endSerial("the window's data do not fit in the client's cache of " +
                std::to_string(m_cache.cap() >> 20) + " MiB (the best that fits is kept)");
    } else if (outcome == Outcome::kWindowDone) {
      int lacking = -1;
      if (have) {
        std::lock_guard<std::mutex> lock(m_mutex);
        lacking = m_needs.missingReduction(m_cache, m_precinctStream, fillTried);
      }
      if (lacking < 0) {
        endSerial(have ? lackingWords() : std::string());
      } else {
        fillTried |= uint64_t{1} << lacking;
        fillReduction = lacking;
      }
    } else if (addsTooLittle(progress)) {
      // One new byte a reply resets no count of empty replies: a window
      // that keeps bringing too little toward it, or more than it can
      // hold, or no whole main header in time, has nothing worth waiting
      // for.
      endSerial("the server sent too little toward the window for too long, and it was left unfinished");
    } else if (holdsMoreThanItCan(progress)) {
      endSerial("the server sent more than the window's data can hold, and it was left unfinished");
    } else if (headerOverdue(started)) {
      endSerial("the main header did not come whole in time");
    } else if (added) {
      emptyReplies = 0;
    } else if (catchUp > 0) {
      --catchUp;
    } else if (!backOff(serial, ++emptyReplies)) {
      // A server that keeps answering with nothing new has nothing more for
      // this window.
      endSerial("the server kept answering with nothing new without ending the window");
    }
    notify();
  }
  closeChannel();
}

std::string JPIPClient::lackingWords() {
  uint64_t lacking = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    lacking = m_needs.lackingReductions(m_cache, m_precinctStream);
  }
  if (lacking == 0) return std::string();
  std::string at;
  for (int d = 63; d >= 0; --d) {
    if ((lacking >> d & 1) == 0) continue;
    if (!at.empty()) at += ", ";
    at += d == 0 ? "full size" : "1/" + std::to_string(uint64_t{1} << d);
  }
  return "the server ended the window without precinct bins it was asked for twice: none came of some of the "
         "region's precincts at " +
         at;
}

bool JPIPClient::recoverFromFailure() {
  const uint32_t failures = m_failures.load() + 1;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_lastUnreadable) {
      // A reply that breaks the stream's rules somewhere may hold wrong
      // bytes anywhere before (a byte flipped on the way): what it added is
      // dropped, and asked for again. The main header stays: the
      // codestream's layout was read from it, and it was whole before any
      // window.
      bool dropped = false;
      for (const auto& [binClass, id] : m_replyBins)
        if (binClass != JPIPClass::kMainHeader) dropped = m_cache.erase(binClass, id) > 0 || dropped;
      if (dropped) ++m_updates;  // the snapshot changes
    }
  }
  // A server that may no longer know what it sent (a reply cut or
  // unreadable, a channel it forgot) is asked on a new channel, which sends
  // the window again from nothing; the old one is not closed: a server that
  // failed is not asked more than it must.
  if (m_renewChannel) m_cid.clear();
  m_failures = failures;
  m_lastFailed = true;
  ++m_failureChanges;
  notify();
  std::unique_lock<std::mutex> lock(m_mutex);
  m_wake.wait_for(
      lock,
      std::chrono::milliseconds(transferRetryWaitMs(failures, m_options.firstRetryMs, m_options.lastRetryMs)),
      [this] { return m_stop.load() || m_askNow; });
  // Asked for now while the reply was on its way, or during the wait: the
  // wait ends at once, once.
  m_askNow = false;
  return !m_stop;
}

void JPIPClient::restartWaits() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_failures = 0;
  m_askNow = true;
  m_wake.notify_all();
}

void JPIPClient::closeChannel() {
  if (m_cid.empty()) return;
  // The server may free what it kept for the channel; the answer does not
  // matter, and a short time-out keeps close() bounded.
  const std::string url = targetUrl() + (m_request.find('?') == std::string::npos ? "?" : "&") +
                          "cid=" + m_cid + "&cclose=" + m_cid;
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
    static_cast<JPIPClient*>(user)->markBadReply(
        "the client could not take the server's reply (out of memory)");
    return 0;
  }
}

size_t JPIPClient::takeHeader(const char* data, size_t n) {
  JPIPClient* self = this;
  std::string line(data, n);
  std::string lower = line;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower.rfind("http/", 0) == 0) {
    // A status line starts the headers of each reply the transport reads
    // (an interim one's too): what came before it is another reply's.
    m_replyReason.clear();
    m_replyText.clear();
    const size_t code = line.find(' ');
    m_replyStatus = code == std::string::npos ? 0 : std::strtol(line.c_str() + code + 1, nullptr, 10);
    const size_t phrase = code == std::string::npos ? std::string::npos : line.find(' ', code + 1);
    m_replyPhrase = phrase == std::string::npos ? std::string() : trimmed(line.substr(phrase + 1));
  } else if (lower.rfind(kReasonHeader, 0) == 0) {
    m_replyReason = trimmed(line.substr(sizeof kReasonHeader - 1));
  } else if (lower.rfind(kCnewHeader, 0) == 0) {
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
    // A refusal's page says nothing of the stream the channel carries.
    const bool jpp = lower.find("jpp-stream") != std::string::npos;
    if (jpp || lower.find("jpt-stream") != std::string::npos) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_precinctStream = jpp;
      if (m_streamType.empty()) m_streamType = jpp ? "jpp-stream" : "jpt-stream";
    }
  }
  return n;
}

size_t JPIPClient::onBody(char* data, size_t size, size_t count, void* user) {
  try {
    return static_cast<JPIPClient*>(user)->takeBody(data, size * count);
  } catch (...) {
    static_cast<JPIPClient*>(user)->markBadReply(
        "the client could not take the server's reply (out of memory)");
    return 0;
  }
}

void JPIPClient::startReply(bool precinctStream, uint64_t stamp) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_precinctStream = precinctStream;
  m_cache.setStamp(stamp);
  clearReplyState();
}

// What one reply gathers as it arrives, cleared before the next.
void JPIPClient::clearReplyState() {
  releaseReplyBuffer();
  m_parser = JPIPMessageParser();
  m_eorReason = -1;
  m_replyCounts = ReplyCounts();
  m_badReply = false;
  m_replyBroken = false;
  m_badReplyWords.clear();
  m_replyBins.clear();
  m_windowFull = false;
  m_evicted = false;
}

void JPIPClient::releaseReplyBuffer() {
  std::vector<uint8_t>().swap(m_pending);
  std::vector<uint8_t>().swap(m_body);
  m_bodyOnTheWay = false;
  m_pendingCapacity = 0;
}

void JPIPClient::fitReplyBuffer(uint64_t messageBytes) {
  // Room for the unfinished message (a header, or an EOR and its short
  // text) and the write that ends it; otherwise no more than a write beyond
  // what is held.
  const uint64_t want = messageBytes > 0 ? messageBytes + kTransportWriteBytes : 0;
  const uint64_t keep = std::max<uint64_t>(want, m_pending.size());
  if (keep == 0) {
    std::vector<uint8_t>().swap(m_pending);  // between messages the client holds its cache alone
  } else if (m_pending.capacity() < want) {
    m_pending.reserve(size_t(want));
  } else if (m_pending.capacity() > keep + kTransportWriteBytes) {
    std::vector<uint8_t> fitted;
    fitted.reserve(size_t(keep));
    fitted.assign(m_pending.begin(), m_pending.end());
    m_pending.swap(fitted);
  }
  updateHeld();
}

void JPIPClient::startBody(const JPIPMessage& parsed, const JPIPMessage& admitted, size_t pos,
                           size_t headerBytes) {
  m_bodyParsed = parsed;
  m_bodyMessage = admitted;
  // Exactly the message's length: a buffer that becomes a bin's storage
  // costs what the cache charged for it.
  m_body.clear();
  m_body.shrink_to_fit();
  m_body.reserve(size_t(admitted.length));
  // A message cut to the tile-parts of its bin may be here whole already.
  const size_t here = std::min<size_t>(m_pending.size() - (pos + headerBytes), size_t(admitted.length));
  m_body.assign(m_pending.begin() + long(pos + headerBytes),
                m_pending.begin() + long(pos + headerBytes + here));
  m_bodyOnTheWay = true;
}

bool JPIPClient::finishBody() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    JPIPMessage m = m_bodyMessage;
    m.body = m_body.data();
    // Its header was admitted; its bytes are judged now that they are here.
    if (!admit(m)) return false;
    const uint64_t addedBefore = m_cache.bytesAdded();
    const bool opens = m_cache.prefix(m.binClass, m.binId, nullptr) == nullptr;
    // admit() said it fits and the cache has not changed since.
    if (m_cache.add(m, &m_body) != VX_OK) {
      m_windowFull = true;
      return false;
    }
    countAdded(m, addedBefore, opens);
    m_received += m.length;
  }
  m_parser.carryOver(m_bodyParsed);
  std::vector<uint8_t>().swap(m_body);
  m_bodyOnTheWay = false;
  updateHeld();
  return true;
}

bool JPIPClient::absorbReply(const uint8_t* data, size_t size) {
  return takeBody(reinterpret_cast<const char*>(data), size) == size;
}

size_t JPIPClient::takeBody(const char* data, size_t n) {
  const size_t taken = n;
  if (m_replyStatus != 0 && m_replyStatus != kHttpOk) {
    // A refusal's body is the server's words, not a JPIP stream.
    m_replyText.append(data, std::min(n, kMaxRefusalBodyBytes - m_replyText.size()));
    return taken;
  }
  bool added = false;
  // What the messages before a refused one brought is shown all the same.
  auto giveUp = [&] {
    releaseReplyBuffer();
    if (added) {
      ++m_updates;
      notify();
    }
    return size_t{0};
  };
  if (m_bodyOnTheWay) {
    // Straight into the body's own buffer, never through the pending bytes.
    const size_t k = size_t(std::min<uint64_t>(n, m_bodyMessage.length - m_body.size()));
    m_body.insert(m_body.end(), data, data + k);
    data += k;
    n -= k;
    if (m_body.size() < m_bodyMessage.length) return taken;
    if (!finishBody()) return giveUp();
    added = true;
    if (m_badReply) return giveUp();  // what it held within its tile-parts is kept
  }
  // Grown to what is needed, never doubled: the buffer is charged to us.
  if (m_pending.size() + n > m_pending.capacity()) m_pending.reserve(m_pending.size() + n);
  m_pending.insert(m_pending.end(), data, data + n);
  updateHeld();
  size_t pos = 0;
  uint64_t unfinished = 0;  // the bytes of the message on the way, once known
  for (;;) {
    JPIPMessage m;
    size_t used = 0;
    const uint8_t* at = m_pending.data() + pos;
    const size_t left = m_pending.size() - pos;
    const auto r = m_parser.next(at, left, m, used);
    if (r == JPIPMessageParser::kNeedMore) {
      // A message still on the way is held only when its bin can take what
      // it claims and the cache has room for what we buffer meanwhile: a
      // peer's length never decides alone. Its body gathers in a buffer of
      // its own, which a bin it opens takes over; any other bin copies it
      // once it is whole, so the room must hold both (a repeat takes no room
      // in the cache).
      size_t headerBytes = 0;
      if (m_parser.header(at, left, m, headerBytes) == JPIPMessageParser::kMessage) {
        const JPIPMessage parsed = m;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!admit(m)) {
          lock.unlock();
          return giveUp();
        }
        if (m.isEOR) {
          unfinished = headerBytes + m.length;
          break;
        }
        const uint64_t room = m_cache.cap() - std::min(m_cache.bytesHeld(), m_cache.cap());
        const uint64_t copied = m_cache.adopts(m) ? 0 : m.length;
        if (copied + m_cache.growthOf(m) > room + kRepeatAllowanceBytes) {
          m_windowFull = true;
          lock.unlock();
          return giveUp();
        }
        lock.unlock();
        startBody(parsed, m, pos, headerBytes);
        pos = m_pending.size();
        if (m_body.size() == m.length) {
          // Cut to the tile-parts of its bin, and whole: nothing after it
          // is taken.
          if (finishBody()) added = true;
          return giveUp();
        }
      }
      break;
    }
    if (r == JPIPMessageParser::kBad) {
      markBadReply("the server's reply broke the rules of a JPIP stream", true);
      return giveUp();
    }
    pos += used;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!admit(m)) {
      lock.unlock();
      return giveUp();
    }
    if (m.isEOR) {
      m_eorReason = m.eorReason;
      continue;
    }
    const uint64_t addedBefore = m_cache.bytesAdded();
    const bool opens = m_cache.prefix(m.binClass, m.binId, nullptr) == nullptr;
    if (m_cache.add(m) != VX_OK) {
      m_windowFull = true;  // admit said it fits: only memory can make it fail
      lock.unlock();
      return giveUp();
    }
    countAdded(m, addedBefore, opens);
    m_received += m.length;
    added = true;
    if (m_badReply) {
      lock.unlock();
      return giveUp();  // what it held within its tile-parts is kept
    }
  }
  m_pending.erase(m_pending.begin(), m_pending.begin() + long(pos));
  fitReplyBuffer(unfinished);
  if (added) {
    ++m_updates;
    notify();
  }
  return taken;
}

bool JPIPClient::admit(JPIPMessage& m) {
  if (m.isEOR) {
    if (m.length <= kMaxEORBodyBytes) return true;
    markBadReply("the server's reply ended with an end-of-response message too long to be one", true);
    return false;
  }
  if (!acceptable(m)) {
    markBadReply("the server sent a data-bin the target cannot have", true);
    return false;
  }
  if (m.binClass == JPIPClass::kExtendedTile) m.binClass = JPIPClass::kTile;
  if (m.binClass == JPIPClass::kExtendedPrecinct) m.binClass = JPIPClass::kPrecinct;
  switch (m_cache.admits(m)) {
    case JPIPDataBinCache::kFits:
      return true;
    case JPIPDataBinCache::kNever: {
      // A tile bin's bytes that are no tile-parts are the server's data;
      // any other message no bin can take is a stream read wrongly (a
      // length no bin has).
      markBadReply("the server sent bytes no data-bin of the target can hold",
                   m.binClass != JPIPClass::kTile);
      // Bytes of a tile bin past its tile-parts are bad data, and so is the
      // rest of the reply; those before them are taken all the same.
      const uint64_t within = m.binClass == JPIPClass::kTile ? m_cache.tileBytesWithin(m) : 0;
      if (within == 0 || within >= m.length) return false;
      m.length = within;
      m.last = false;
      return m_cache.admits(m) == JPIPDataBinCache::kFits;
    }
    case JPIPDataBinCache::kNeedsRoom:
      break;
  }
  // Bins that only older windows asked for make room; the main header and
  // what this window brought stay.
  if (m_cache.evictOlderBins() > 0) {
    m_evicted = true;
    ++m_updates;  // the snapshot changes
  }
  if (m_cache.admits(m) == JPIPDataBinCache::kFits) return true;
  m_windowFull = true;
  return false;
}

void JPIPClient::markBadReply(const char* words, bool broken) {
  m_badReply = true;
  m_replyBroken = m_replyBroken || broken;
  if (m_badReplyWords.empty()) m_badReplyWords = words;
}

bool JPIPClient::acceptable(const JPIPMessage& m) {
  // The target is read as one codestream: its data are taken under the
  // number the channel first sends for them, whatever it is (a server
  // serving several targets may number a target's one codestream 1), and
  // data of any other number are refused. Meta-data bins belong to no
  // codestream.
  if (m.binClass != JPIPClass::kMetadata) {
    if (!m_codestreamKnown) {
      m_codestreamKnown = true;
      m_codestream = m.codestream;
    } else if (m.codestream != m_codestream) {
      markBadReply("", true);
      m_badReplyWords = "the server sent data for codestream " + std::to_string(m.codestream) +
                        "; the target has one codestream (its data came as codestream " +
                        std::to_string(m_codestream) + ")";
      return false;
    }
  }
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
      return m_layoutValid && m_layout.validBinId(m.binId, &m_cache);
    default:
      return false;
  }
}

size_t JPIPClient::onDiscard(char*, size_t size, size_t count, void*) { return size * count; }

int JPIPClient::onProgress(void* user, long long, long long, long long, long long) {
  return static_cast<JPIPClient*>(user)->m_stop.load() ? 1 : 0;
}

std::string JPIPClient::targetUrl() const {
  // The target may hold blanks, line breaks or other bytes a request line
  // cannot carry; escapes already written stay as they are. A '#' would make
  // the rest, our own parameters with it, a fragment that is never sent.
  return percentEncodeForWire("http://" + m_host + "/" + m_request, "#");
}

JPIPClient::Outcome JPIPClient::exchange(const Window& w, bool haveWindow, uint64_t serial) {
  std::string url = targetUrl();
  url += m_request.find('?') == std::string::npos ? "?" : "&";
  if (m_cid.empty()) {
    // A new channel carries the stream the first one did: the cache holds
    // its bins.
    std::lock_guard<std::mutex> lock(m_mutex);
    url +=
        "type=" + (m_streamType.empty() ? std::string("jpp-stream,jpt-stream") : m_streamType) + "&cnew=http";
    m_codestreamKnown = false;
  } else {
    url += "cid=" + m_cid;
  }
  if (haveWindow) {
    url += "&fsiz=" + std::to_string(w.fx) + "," + std::to_string(w.fy) + "&roff=" + std::to_string(w.x) +
           "," + std::to_string(w.y) + "&rsiz=" + std::to_string(w.w) + "," + std::to_string(w.h);
  }
  url += "&len=" + std::to_string(haveWindow ? m_options.replyBytes : m_options.openReplyBytes);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cache.setStamp(serial);
  }
  clearReplyState();

  CURL* easy = curl_easy_init();
  if (easy == nullptr) return Outcome::kFailed;
  const long stall = std::max(1, m_options.stallSeconds);
  bool ok =
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(m_options.connectTimeoutMs)) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stall) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 1000L * std::max(1, m_options.replySeconds)) == CURLE_OK &&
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
  char transportWords[CURL_ERROR_SIZE] = {};
  if (ok) ok = curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transportWords) == CURLE_OK;
  m_replyStatus = 0;
  m_replyPhrase.clear();
  m_replyReason.clear();
  m_replyText.clear();
  const CURLcode result = ok ? curl_easy_perform(easy) : CURLE_FAILED_INIT;
  long http = 0;
  (void)curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &http);  // 0 stays when there was no reply
  curl_easy_cleanup(easy);
  releaseReplyBuffer();
  if (m_stop) return Outcome::kStopped;
  if (m_windowFull && !m_badReply) return Outcome::kWindowFull;
  if (result != CURLE_OK || m_badReply || http != kHttpOk || m_cid.empty() || m_eorReason < 0) {
    // What a person is told of the end: a refusal in the server's words,
    // what made the reply unreadable, or the transport's words when no
    // whole reply came.
    std::string words;
    VXStatus status = VX_OK;
    m_lastUnreadable = false;
    m_renewChannel = true;
    if (http != 0 && http != kHttpOk) {
      words = refusalText(http, m_replyPhrase, m_replyReason, m_replyText);
      if (httpStatusOf(httpReplyStatus(int(http))) != 0) status = httpReplyStatus(int(http));
      // A refusal keeps the channel, unless the server no longer knows it
      // (restarted since it opened it): it is unavailable, or its words
      // name the channel.
      m_renewChannel = http == kHttpUnavailable || namesChannel(words);
    } else if (m_badReply) {
      words = m_badReplyWords.empty() ? "the server's reply could not be read" : m_badReplyWords;
      m_lastUnreadable = m_replyBroken;
    } else if (result != CURLE_OK) {
      const std::string detail = transportWords[0] != '\0' ? transportWords : curl_easy_strerror(result);
      const bool unreachable = result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST ||
                               result == CURLE_COULDNT_RESOLVE_PROXY;
      if (unreachable) status = VX_NET_CANNOT_CONNECT;
      words = (unreachable ? "the server cannot be reached: "
               : http == 0 ? "the server sent no reply: "
                           : "the server's reply broke off: ") +
              detail;
    } else if (m_cid.empty()) {
      words = "the server opened no channel (its reply had no JPIP-cnew header)";
    } else {
      words = "the server's reply ended without its end-of-response message";
      m_lastUnreadable = true;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failureText = words;
    m_failureStatus = status;
    return Outcome::kFailed;
  }
  return m_eorReason == kEORImageDone || m_eorReason == kEORWindowDone ? Outcome::kWindowDone
                                                                       : Outcome::kMore;
}

}  // namespace Vantrel

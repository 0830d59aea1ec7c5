#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "sources/jpeg2000/JPIPDataBins.h"
#include "sources/jpeg2000/JPIPPrecincts.h"
#include "sources/jpeg2000/JPIPWindowNeeds.h"

namespace Vantrel {

struct JPIPClientOptions {
  // Most the data-bin cache may cost in memory: the bytes of its bins and
  // their book-keeping, and the message on the way (see bytesHeld()). Past
  // it the bins older windows asked for make room (and a new channel asks
  // for the current window again); when the current window alone fills it,
  // the best that fits is kept and nothing more is asked for that window.
  uint64_t cacheCapBytes = uint64_t{256} << 20;
  int connectTimeoutMs = 10000;
  // A reply that brings nothing for this long ends the connection.
  int stallSeconds = 10;
  // A reply that is not whole this long after it was asked for ends the
  // connection: a server that sends a byte now and then never stalls.
  int replySeconds = 30;
  // How long the source waits for the main header, counted from the open
  // (bytes that arrive meanwhile do not extend it). The client itself asks
  // no more once it has worked this long, counted from connect(), without
  // the main header whole: until then no window has a bound, and a server
  // that drips into the main header without ever ending it would keep it
  // busy for as long as the main header bin may grow.
  int headerWaitMs = 30000;
  // The "len" of every request for a window: replies stay short, so a new
  // window waits for at most one of them.
  uint32_t replyBytes = 32768;
  // The "len" of requests before any window is posted: only the main
  // header and the boxes of meta-data bins come then, and no window waits
  // behind them. Each reply costs a round trip, and the main header must
  // be whole within headerWaitMs: a server that sends metadata-bin 0 first,
  // as large as a bin may be (16 MiB), sends it in 17 replies, not 512.
  uint32_t openReplyBytes = uint32_t{1} << 20;
  // A window whose replies keep bringing too little toward it ends as one
  // that cannot be filled (the client goes idle until the next window):
  // once windowGraceMs have passed since the client began on it, what came
  // toward it since then must average at least windowFloorBytesPerSecond,
  // and at least 1/kReplyShareDivisor of replyBytes per reply. Toward it
  // are the bytes new to the bins it needs (JPIPWindowNeeds: the main
  // header, and the tile, tile-header and precinct bins of the tiles its
  // region meets), and every new byte of a reply that brings at least
  // 1/kFullReplyDivisor of replyBytes: a server with more to send for the
  // window, its boxes too, fills its replies up to the length asked for,
  // while one that drips a little of a bin the window does not need (a
  // meta-data bin that never ends, a tile outside the region) brings
  // nothing toward it. The rate alone cannot tell a server that adds one
  // byte a reply (thousands of replies a second nearby) from a slow link;
  // what each reply brings can. After a minute, as the HTTP downloader, and
  // at its floor of 1 KiB/s. Whatever the pace, a window also ends once
  // the bytes new to its codestream bins pass what the bins it needs can
  // hold (JPIPWindowNeeds::bound), a tile-header bin it needs reaches past
  // what a tile's header can hold (JPIPWindowNeeds::tileHeaderBound), or
  // the bytes new to meta-data bins pass
  // JPIPWindowNeeds::kMetadataAllowanceBytes.
  //
  // The first window goes on from the time before it while the client was
  // still at work then, without a window (the main header and meta-data
  // bin 0, which the open waits for before any window is posted): that
  // time and what came in it count toward the window's first period and
  // its floors, so that a server that drips into those bins is given up
  // windowGraceMs after the client began, not that long after the open
  // stopped waiting. A window posted after that work ended (the client was
  // idle) begins afresh.
  int windowGraceMs = 60000;
  uint32_t windowFloorBytesPerSecond = 1024;
  // A window whose reply failed once a window was posted (an error status,
  // a reply cut or unreadable, a lost connection) is asked again after
  // these waits, as every network source asks again for data that never
  // came: the first after one failure, doubled after each further failure
  // in a row, up to the last, which repeats while the client works on a
  // window (see transferRetryWaitMs). A failure before any window (the
  // open) gives the server up at once.
  int firstRetryMs = kTransferFirstRetryMs;
  int lastRetryMs = kTransferLastRetryMs;
  // The clock of the waits and periods above that the client and the
  // source measure themselves (the header wait, a window's first period
  // and its pace): the steady clock, unless a test steps its own. The
  // transport's time limits (connectTimeoutMs, stallSeconds, replySeconds)
  // are the steady clock's.
  std::function<std::chrono::steady_clock::time_point()> clock;
  std::chrono::steady_clock::time_point now() const {
    return clock ? clock() : std::chrono::steady_clock::now();
  }
};

// Our JPIP client: a network thread of its own that asks an HTTP JPIP
// server for the current window of interest as a JPP-stream or a
// JPT-stream (the server chooses), keeps the data-bins in a capped cache
// and rebuilds a codestream from them. Windows
// are posted from any thread; the notifier runs on the network thread.
class JPIPClient {
 public:
  using Notifier = std::function<void()>;

  explicit JPIPClient(const JPIPClientOptions& options = JPIPClientOptions());
  ~JPIPClient();
  JPIPClient(const JPIPClient&) = delete;
  JPIPClient& operator=(const JPIPClient&) = delete;

  // server: host[:port], optionally with "user:password@" in front, which
  // goes to the transport only; request: path and query naming the target.
  // Starts the network thread, which opens the channel. 1 for missing
  // arguments.
  VXStatus connect(const std::string& server, const std::string& request);
  // Stops the thread and joins it: a transfer sees the stop within about a
  // second (the transport's progress callback), a wait at once. An open
  // channel is closed at the server (cclose) on the way out.
  void close();

  void setNotifier(Notifier notifier);
  // Frame size at the wanted resolution, and the region in it. The serial
  // of the window now current (the same as before when it is the window
  // already current).
  uint64_t postWindow(uint32_t frameWidth, uint32_t frameHeight, uint32_t x, uint32_t y, uint32_t width,
                      uint32_t height);

  // What the reply's buffers may hold beyond the room the cache has for the
  // message on the way: the message's header, the part of a transport write
  // past it, and a repeat of what the cache holds (which takes no room).
  static constexpr uint64_t kReplyBufferSlackBytes = 64 * 1024;
  // A reply brings on average at least replyBytes / kReplyShareDivisor new
  // bytes once its window's first windowGraceMs are over (1 KiB of the
  // 32 KiB asked for), or the window ends.
  static constexpr uint32_t kReplyShareDivisor = 32;
  // A reply that brings at least replyBytes / kFullReplyDivisor new bytes
  // counts all of them toward its window (see windowGraceMs).
  static constexpr uint32_t kFullReplyDivisor = 4;

  bool isAlive() const { return m_alive.load(); }
  bool isIdle() const { return m_idle.load(); }
  // Replies that failed since a window was posted, or since the last
  // window the client ended (0 then): the client asks again after its wait
  // (firstRetryMs), which doubles with each, replies that succeed between
  // them or not: a server that fails a window's replies again and again is
  // asked less and less often.
  uint32_t failures() const { return m_failures.load(); }
  // A person asks for the window now (an export): the waits start over,
  // and the one under way ends at once.
  void restartWaits();
  // Counts each reply that failed, and each that succeeded after one
  // (what windowStatus says changed).
  uint32_t failureChanges() const { return m_failureChanges.load(); }
  // Whether the last reply failed (the client waits to ask again).
  bool lastReplyFailed() const { return m_lastFailed.load(); }
  // Whether the client ended the window of this serial (it is idle for it).
  bool windowEnded(uint64_t serial) const;
  // What keeps the current window from its data: while its last reply failed,
  // the status the open would give that failure (failureStatus), else
  // 50971; 50971 too when the window ended without all it was asked for:
  // the server called it done without precinct bins its region meets,
  // asked for twice (JPIPWindowNeeds::lackingReductions), or it ended as
  // one that cannot be filled (too little toward it, more than it can
  // hold, nothing new without an end, more than the cache holds). 0
  // otherwise: what the client holds of it is all the server has for it.
  VXStatus windowStatus() const;
  // The words of that status, for a person ("the server answered 500: ...",
  // "the server left out ..."); empty with 0.
  std::string windowProblem() const;
  uint64_t receivedBytes() const { return m_received.load(); }
  uint64_t updateCount() const { return m_updates.load(); }
  // Replies that have ended, whatever they brought.
  uint64_t repliesEnded() const { return m_repliesEnded.load(); }
  // What the client holds in memory for its data: the data-bin cache's
  // cost and the reply's buffers (bytes not parsed yet, and the body of the
  // message on the way). At most the cap plus kReplyBufferSlackBytes,
  // whatever the server sends: a message on the way is taken only while the
  // room left holds its body and what its bin grows by, and a message that
  // opens its bin hands its body over as the bin's storage, so that it is
  // held once.
  uint64_t bytesHeld() const;
  bool mainHeaderComplete() const;
  // Metadata-bin 0 as far as it came without a gap (the top-level boxes of
  // the target, placeholders standing for those the server holds
  // elsewhere), and whether that is the whole bin; false when none of it
  // came.
  bool metadataBinZero(std::vector<uint8_t>& out, bool& complete) const;
  // Whether the server chose a JPP-stream (precinct bins).
  bool precinctStream() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_precinctStream;
  }
  // The rebuilt codestream and the update count it belongs to; the same
  // snapshot is handed out until new data arrive. 50971 before the main
  // header is whole, 50907 when what arrived would cost too much to decode,
  // else the rebuild's failure. The tiles the rebuild found damaged (see
  // rebuildTileCodestream and rebuildPrecinctCodestream) go in damaged:
  // they stand in the snapshot as tiles without data, and their reads must
  // fail. A snapshot of damaged tiles is 50905 to a caller that takes no
  // list.
  VXStatus snapshot(std::vector<uint8_t>& out, uint64_t& version, std::vector<uint32_t>* damaged = nullptr);
  // Why the last rebuild failed, in words for a person (what the
  // completion found: "tile-part 1 of tile 0 holds a COD segment: ..."),
  // empty when it said nothing.
  std::string snapshotWords() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_snapshotWords;
  }
  const JPIPClientOptions& options() const { return m_options; }
  // Why the last reply failed, in words for a person: "the server answered
  // 404: Target x.jp2 not found" (the HTTP status and the server's Reason:
  // header, else the first line of its reply's text, else its status
  // line's reason), "the server cannot be reached: ...", "the server sent
  // no reply: ..." or "the server's reply broke off: ..." (the transport's
  // words), or what made the reply unreadable ("the server sent data for
  // codestream 1; ..."). Kept after a later reply succeeds.
  std::string failureText() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failureText;
  }
  // The status of that failure as the HTTP downloader gives it for the same
  // answer: httpReplyStatus of the HTTP status a server refused with
  // (0x80190194 for a 404), 0x80072EFD for a server that cannot be reached;
  // VX_OK for any other failure. The open fails with it, so that the plug-in's
  // About box tells a refusal as it tells a downloaded file's.
  VXStatus failureStatus() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failureStatus;
  }
  // The words of a reply of HTTP status other than 200, from its reason
  // phrase, Reason: header and body as they came.
  static std::string refusalText(long status, const std::string& reasonPhrase, const std::string& reason,
                                 const std::string& body);

  // A reply body taken exactly as the network thread takes one, without a
  // network: startReply once, then the body in pieces. For replaying
  // recorded or made-up replies (the fuzz harness); never while connected.
  // absorbReply is false once the reply must be given up (a broken message,
  // a bin the cache can never hold, bytes of a tile bin that are no
  // tile-part of its tile, or a window that does not fit).
  void startReply(bool precinctStream, uint64_t stamp);
  bool absorbReply(const uint8_t* data, size_t size);

  // Host (and port) without credentials.
  const std::string& host() const { return m_host; }
  // The same of a server as connect() takes it.
  static std::string hostOf(const std::string& server);

 private:
  void clearReplyState();
  // Frees the reply's buffers (their bytes are of no use once the reply ends).
  void releaseReplyBuffer();
  // Keeps the unparsed bytes' buffer to what the unfinished message needs.
  void fitReplyBuffer(uint64_t messageBytes);
  // Starts gathering the body of an admitted message whose header is at
  // m_pending[pos, pos + headerBytes); the pending bytes past it are its
  // first body bytes.
  void startBody(const JPIPMessage& parsed, const JPIPMessage& admitted, size_t pos, size_t headerBytes);
  // The body is whole: into its bin. False when the cache refuses it.
  bool finishBody();
  void updateHeld() { m_pendingCapacity = m_pending.capacity() + m_body.capacity(); }
  // What the window the client works on has received since it began on it
  // (see JPIPClientOptions::windowGraceMs).
  struct WindowProgress {
    std::chrono::steady_clock::time_point start;
    uint64_t replies = 0;
    uint64_t toward = 0;          // bytes that count toward the window
    uint64_t codestream = 0;      // bytes new to codestream bins
    uint64_t metadata = 0;        // bytes new to meta-data bins, and their bins' book-keeping
    uint64_t bound = 0;           // the window's bound, as last counted
    bool tileHeaderPast = false;  // a tile-header bin it needs grew past its share
  };
  // The bytes a reply added, by what their bins are to its window.
  struct ReplyCounts {
    uint64_t needed = 0, other = 0, metadata = 0, metadataBins = 0;
    bool tileHeaderPast = false;
  };
  // Whether the window keeps bringing too little toward it.
  bool addsTooLittle(const WindowProgress& progress) const;
  // Whether the window has received more than its bins can hold (the bound
  // is counted again, with the tiles' own styles as they came, before it
  // says so), or more than one of its tile-header bins can.
  bool holdsMoreThanItCan(WindowProgress& progress);
  // Whether the main header is still not whole headerWaitMs after since.
  bool headerOverdue(std::chrono::steady_clock::time_point since) const;
  // Counts what a message just added to the cache (cache lock held).
  void countAdded(const JPIPMessage& m, uint64_t addedBefore, bool opened);
  struct Window {
    uint32_t fx = 0, fy = 0, x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Window& o) const {
      return fx == o.fx && fy == o.fy && x == o.x && y == o.y && w == o.w && h == o.h;
    }
  };
  enum class Outcome { kMore, kWindowDone, kWindowFull, kFailed, kStopped };
  // The window's needs from the window and the main header as they are now.
  void readNeeds(const Window& window, bool haveWindow);

  void run();
  Outcome exchange(const Window& window, bool haveWindow, uint64_t serial);
  // After a reply that failed once a window was posted: what it brought
  // is dropped when it was unreadable, the channel is given up when the
  // server may no longer know what it holds, and the client waits its turn
  // to ask again (false: stopped).
  bool recoverFromFailure();
  // The reply cannot be taken: why, for failureText. broken: its stream
  // was read wrongly (a message that breaks the stream's rules, a length
  // or a bin no target has), so that any byte of it may be wrong.
  void markBadReply(const char* words, bool broken = false);
  // The words of a window the server called done without precinct bins
  // its region meets, asked for twice; empty when none lacks.
  std::string lackingWords();
  // Backs off after a reply that brought nothing new; false when the window
  // should count as done instead.
  bool backOff(uint64_t serial, int emptyReplies);
  void setIdleFor(uint64_t serial);
  static size_t onBody(char* data, size_t size, size_t count, void* user);
  size_t takeBody(const char* data, size_t n);
  size_t takeHeader(const char* data, size_t n);
  static size_t onHeader(char* data, size_t size, size_t count, void* user);
  static size_t onDiscard(char* data, size_t size, size_t count, void* user);
  static int onProgress(void* user, long long, long long, long long, long long);
  void notify();
  void closeChannel();
  // Whether a peer's bin may go into the cache (cache lock held).
  bool acceptable(const JPIPMessage& m);
  // Whether the message (whole or only its header) may be taken: a bin the
  // cache can never hold marks the reply bad, one that does not fit even
  // after older bins made room marks the window full (cache lock held).
  bool admit(JPIPMessage& m);
  // The request with every byte that cannot go on a request line escaped.
  std::string targetUrl() const;

  JPIPClientOptions m_options;
  std::string m_host, m_user, m_password, m_request;
  std::string m_cid;

  mutable std::mutex m_mutex;  // guards the cache, the window and the snapshot
  std::condition_variable m_wake;
  JPIPDataBinCache m_cache;
  Window m_window;
  bool m_haveWindow = false;
  uint64_t m_windowSerial = 0;
  std::vector<uint8_t> m_snapshot;
  std::vector<uint32_t> m_snapshotDamaged;
  std::string m_snapshotWords;
  uint64_t m_snapshotVersion = UINT64_MAX;
  Notifier m_notifier;

  // Network-thread state of the reply being read.
  JPIPMessageParser m_parser;
  std::vector<uint8_t> m_pending;
  // The message whose body is on the way (as parsed, for the parser's
  // carry-over, and as admitted), and its body so far, in a buffer of
  // exactly its length.
  bool m_bodyOnTheWay = false;
  JPIPMessage m_bodyParsed, m_bodyMessage;
  std::vector<uint8_t> m_body;
  // The bytes the reply's buffers have reserved, for bytesHeld() on any thread.
  std::atomic<uint64_t> m_pendingCapacity{0};
  int m_eorReason = -1;
  ReplyCounts m_replyCounts;
  // The reply's HTTP status as its status line gave it (0 before one
  // came), that line's reason phrase, the server's Reason: header, and the
  // first bytes of a body that is not a JPIP stream (a refusal's text).
  long m_replyStatus = 0;
  std::string m_replyPhrase, m_replyReason, m_replyText;
  std::string m_failureText;         // under m_mutex
  VXStatus m_failureStatus = VX_OK;  // under m_mutex
  // Why the reply under way is unreadable (network thread).
  std::string m_badReplyWords;
  bool m_replyBroken = false;
  // The failed reply was unreadable (its stream broken, or no end), and
  // what it added is dropped; it, or one cut, left the server's record of
  // what the client holds wrong: the channel is given up.
  bool m_lastUnreadable = false;
  bool m_renewChannel = false;
  // The bins the reply under way added bytes to, dropped when its stream
  // proves broken: a reply read wrongly somewhere may have wrong bytes
  // anywhere before (a byte flipped on the way).
  std::vector<std::pair<int, uint64_t>> m_replyBins;
  // The window that ended without all the server was asked for (see
  // windowStatus), and why in words (under m_mutex).
  uint64_t m_unfinishedSerial = 0;
  std::string m_unfinishedText;
  // The codestream number the channel's data carry: the first it sent; a
  // target's one codestream may come under any number (see acceptable).
  bool m_codestreamKnown = false;
  uint64_t m_codestream = 0;
  // The stream type of the first channel, asked for again on a new one.
  std::string m_streamType;
  // What the window of the reply needs (network thread).
  JPIPWindowNeeds m_needs;
  bool m_needsHaveHeader = false;
  bool m_badReply = false;
  bool m_windowFull = false;
  // Room was made in the reply: the server's record of what we hold is
  // wrong from then on.
  bool m_evicted = false;
  // The stream type the server chose (its Content-Type), and the precinct
  // layout once the main header is whole (both under m_mutex).
  bool m_precinctStream = false;
  bool m_layoutRead = false;
  bool m_layoutValid = false;
  JPIPPrecinctLayout m_layout;

  std::atomic<bool> m_alive{false};
  std::atomic<bool> m_idle{false};
  std::atomic<uint32_t> m_failures{0};
  std::atomic<uint32_t> m_failureChanges{0};
  std::atomic<bool> m_lastFailed{false};
  bool m_askNow = false;  // under m_mutex
  std::atomic<bool> m_stop{false};
  std::atomic<uint64_t> m_received{0};
  std::atomic<uint64_t> m_updates{0};
  std::atomic<uint64_t> m_repliesEnded{0};
  std::thread m_thread;
};

}  // namespace Vantrel

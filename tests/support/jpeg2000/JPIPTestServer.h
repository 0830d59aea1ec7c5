#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "tests/support/jpeg2000/JPIPStreamBuilder.h"
#include "tests/support/net/LoopbackHttpServer.h"

namespace vxtest {

// A loopback JPIP server (ISO/IEC 15444-9) serving one tiled codestream as
// a JPT-stream or a JPP-stream over the HTTP fixture: target, fsiz, roff,
// rsiz, len, type, cnew, cid and cclose; main header, tile header, tile,
// precinct and metadata bins and EOR; a record per channel of what was
// sent; and faults on demand. Precincts go out layer by layer over the
// window, so replies cut packets anywhere.
class JPIPTestServer {
 public:
  enum class Fault {
    None,
    Stall,              // headers, then nothing (the connection stays open)
    CloseBeforeHeader,  // the reply breaks off before the main header
    SmallPieces,        // every reply more than 32 KiB, in messages of 64 bytes, written a byte at a time
    DamagedPackets,     // every 7th byte of packet data in tile and precinct bins flipped
    // A JPP-stream's window whose region does not start at the frame's
    // origin is sent the precincts of its own resolution only, none of the
    // lower ones it needs, and is called done: as a server that compares
    // the region with each lower resolution's precincts without scaling it.
    OwnResolutionOnly,
  };
  enum class StreamType { Jpt, Jpp };

  // Replies still on the way (a delayed one, say) end before the members
  // their handler uses.
  ~JPIPTestServer() { stop(); }

  // False when the codestream does not split into tiles (and, for JPP,
  // into precincts: see splitIntoPrecincts) or the server cannot start.
  // Metadata-bin 0 goes first on every channel: empty (the codestream has
  // no boxes), unless set.
  bool start(const Bytes& codestream, StreamType preferred = StreamType::Jpt);
  // What metadata-bin 0 holds (a JP2's top-level boxes: see splitJP2), or,
  // with send false, no metadata-bin 0 at all, as a server that sends no
  // boxes. Before start.
  void setMetadataBin0(const Bytes& bin, bool send = true) {
    m_metadata = bin;
    m_sendMetadata = send;
  }
  // Metadata-bin 0 in this many pieces of about the same length, the last
  // piece (with its "last" flag) first and the first last, as a server may
  // send a bin's pieces in any order; each reply goes on where the one
  // before stopped. 1: in order. Before start.
  void setMetadataPieces(size_t pieces) { m_metadataPieces = std::max<size_t>(pieces, 1); }
  // For a JPP-stream, the last packets of tile (in its order of layer,
  // resolution, component and position) left out of their precinct bins,
  // which go out whole all the same: the bins of a codestream whose tile
  // ends before its last packet, as a server sends them. Before start.
  void setPacketsLeftOut(uint32_t tile, uint32_t packets) {
    m_leftOutTile = tile;
    m_leftOut = packets;
  }
  // Tile-header bins of a JPP-stream as some servers send them, the
  // tile-part's header as it stands in the codestream: the SOT segment's
  // fields (Lsot, Isot, Psot, TPsot, TNsot) before the marker segments,
  // and SOD after them. Before start.
  void setTileHeadersWithSotAndSod(bool on) { m_sotAndSod = on; }
  // Every reply holds all its window lacks, whatever len asks, as a server
  // that ignores len.
  void setLengthIgnored(bool on) { m_lengthIgnored.store(on); }
  // Tile's header bin in a JPP-stream replaced by bin (one that does not
  // read, say). Before start.
  void setTileHeaderBin(uint32_t tile, const Bytes& bin) { m_tileHeaderBins[tile] = bin; }
  // Every request answered with this status and body, with a "Reason:"
  // header unless reason is empty, as a server answers for a target it
  // does not have; 0: served.
  void setRefusal(int status, const std::string& reason, const std::string& body = std::string()) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refusalStatus = status;
    m_refusalReason = reason;
    m_refusalBody = body;
  }
  void stop() { m_http.stop(); }

  // How the replies to requests for a window (those with fsiz) fail, as a
  // server or the way to it fails: answered with an HTTP status, cut at
  // half their body (the connection closes), or with every 97th byte of
  // their body after the first 40 flipped. Requests that open a channel
  // are served; the rest of a window's requests fail this way for `count`
  // replies (-1: until told otherwise). Any time.
  enum class WindowFault { None, Status, Cut, Garble };
  void failWindows(WindowFault fault, int count = -1, int status = 500) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_windowFault = fault;
    m_windowFaults = count;
    m_windowFaultStatus = status;
  }
  // The server restarts: every channel is forgotten, and a request naming
  // one is answered 503, as a server that no longer knows it. Any time.
  void forgetChannels() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sent.clear();
    m_forgotten = true;
  }
  // The precinct bins of the lowest `resolutions` resolutions are never
  // sent (a JPP-stream), and every window is called done all the same.
  // Any time.
  void setResolutionsLeftOut(uint32_t resolutions) { m_resolutionsLeftOut.store(resolutions); }
  // The codestream number the data of the codestream's bins carry (0 by
  // default), as a server serving several targets may number them. Any
  // time.
  void setCodestreamNumber(uint64_t number) { m_codestreamNumber.store(number); }
  // Requests for a window so far, and the replies failWindows failed.
  size_t windowRequestCount() const;
  size_t failedWindowReplies() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_windowFaultsServed;
  }

  std::string server() const { return "127.0.0.1:" + std::to_string(m_http.port()); }
  static std::string request() { return "jpip?target=image.j2k"; }
  void setFault(Fault fault) { m_fault.store(fault); }
  // Every reply waits this long before it goes out, as over a slow link.
  void setReplyDelayMs(int ms) { m_delayMs.store(ms); }
  // While held, the replies to requests for a window (those with fsiz)
  // wait before they go out (a minute at most), so that a test can act
  // after an open and before a window's data arrive.
  void holdReplies(bool held) { m_held.store(held); }
  // Called with the bytes of each reply's body as it goes out (a test's
  // clock stepped by what a link would take for it). Before start.
  void setReplyHook(std::function<void(uint64_t bodyBytes)> hook) { m_replyHook = std::move(hook); }
  // What a drip sends into tile 0's bin: the tile's own tile-parts, then
  // zeros; or one tile-part whose Psot of 0 runs it to the end of the bin,
  // then zeros (a bin that is tile-parts however long it grows), its header
  // bare or with the main header's COD declaring 65,535 layers. Or into
  // tile 0's header bin, a JPP-stream's (its marker segments, then zeros),
  // or into the main header bin (the main header, then zeros).
  enum class Drip {
    TilePartsThenZeros,
    EndlessTilePart,
    EndlessTilePartOfManyLayers,
    TileHeaderThenZeros,
    MainHeaderThenZeros
  };
  // A server that drips into one bin without end (tile 0's, unless the
  // shape says another): each reply makes the next bytesPerReply bytes of
  // the bin there to send, none of them marked last, and sends the channel
  // what it lacks of them after the main header (whole, unless the drip is
  // into it), whatever len asks, with "byte limit" at the end. With
  // newChannelEachReply every reply names a fresh channel (JPIP-cnew), which
  // has been sent nothing, so that the main header and the bin from its
  // start come again. 0 bytes: no drip.
  void setTileDrip(uint64_t bytesPerReply, bool newChannelEachReply, Drip shape = Drip::TilePartsThenZeros) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dripBytes = bytesPerReply;
    m_dripNewChannels = newChannelEachReply;
    m_dripShape = shape;
  }
  // The drip's bin up to where the zeros start (a tile header's only from
  // a server started for JPP-streams).
  Bytes dripStart() const;
  // The bytes of its bin the drip has made there to send so far.
  uint64_t dripped() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dripEnd;
  }
  size_t requestCount() const { return m_http.requestCount(); }
  std::vector<HttpRequest> requests() const { return m_http.requests(); }
  // Bytes sent on a channel so far; channels closed by cclose.
  uint64_t bytesSent(const std::string& cid) const;
  // Bin bytes sent on every channel together.
  uint64_t totalBytesSent() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_total;
  }
  std::vector<std::string> closedChannels() const;

 private:
  HttpReply handle(const HttpRequest& request);
  // Appends messages of the bins the window wants to body, up to budget
  // bytes of bin data; true when all of them are sent.
  bool serveJpt(const std::vector<uint32_t>& tiles, uint64_t budget, size_t piece, const std::string& cid,
                Bytes& body);
  // Metadata-bin 0 in its pieces, last first (see setMetadataPieces).
  void sendMetadataPieces(uint64_t& budget, const std::string& cid, Bytes& body);
  // The drip's reply on a channel (see setTileDrip).
  void serveDrip(const std::string& cid, Bytes& body);
  Bytes dripStartLocked() const;
  // The precincts of resolutions below lowest are left out.
  bool serveJpp(const std::vector<uint32_t>& tiles, uint32_t discard, uint32_t lowest, uint64_t budget,
                size_t piece, const std::string& cid, Bytes& body);
  // Sends bytes [done, upTo) of a bin; false when the budget ends first.
  bool send(int binClass, uint64_t id, const Bytes& bytes, uint64_t upTo, uint64_t& budget, size_t piece,
            const std::string& cid, Bytes& body);

  LoopbackHttpServer m_http;
  TileSplit m_split;
  PrecinctSplit m_precincts;
  StreamType m_preferred = StreamType::Jpt;
  uint32_t m_levels = 0;
  // Per tile, its precinct bins and their resolutions.
  std::map<uint32_t, std::vector<std::pair<uint64_t, uint32_t>>> m_tilePrecincts;
  std::vector<std::string> m_closed;
  uint64_t m_x0 = 0, m_y0 = 0, m_x1 = 0, m_y1 = 0, m_tx0 = 0, m_ty0 = 0, m_tw = 0, m_th = 0;
  uint32_t m_across = 0, m_down = 0;
  Bytes m_metadata;
  bool m_sendMetadata = true;
  size_t m_metadataPieces = 1;
  uint32_t m_leftOutTile = 0, m_leftOut = 0;
  bool m_sotAndSod = false;
  std::map<uint32_t, Bytes> m_tileHeaderBins;
  int m_refusalStatus = 0;
  std::string m_refusalReason, m_refusalBody;
  std::atomic<Fault> m_fault{Fault::None};
  WindowFault m_windowFault = WindowFault::None;  // under m_mutex, with the next two
  int m_windowFaults = 0;
  int m_windowFaultStatus = 500;
  size_t m_windowFaultsServed = 0;
  bool m_forgotten = false;
  std::atomic<uint32_t> m_resolutionsLeftOut{0};
  std::atomic<uint64_t> m_codestreamNumber{0};
  std::atomic<int> m_delayMs{0};
  std::atomic<bool> m_lengthIgnored{false};
  std::atomic<bool> m_held{false};
  std::function<void(uint64_t)> m_replyHook;
  mutable std::mutex m_mutex;
  int m_nextChannel = 0;
  uint64_t m_total = 0;
  uint64_t m_dripBytes = 0, m_dripEnd = 0;
  bool m_dripNewChannels = false;
  Drip m_dripShape = Drip::TilePartsThenZeros;
  // Per channel: bytes of each (class, bin) sent.
  std::map<std::string, std::map<std::pair<int, uint64_t>, uint64_t>> m_sent;
};

}  // namespace vxtest

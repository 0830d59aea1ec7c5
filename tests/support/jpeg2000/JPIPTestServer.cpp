/*
 * Serves a codestream over HTTP the way a JPIP server would, with JPT or JPP streams on numbered
 * channels, so a client can be checked against controlled replies and faults. start splits the
 * codestream into tile bins (and, for JPP, precinct bins), reads the SIZ geometry, and registers
 * handle with the HTTP server. Each request passes through handle, which picks the tiles and
 * resolutions a window needs and has serveJpt, serveJpp or serveDrip write messages through send.
 * m_sent, guarded by m_mutex, records per channel how many bytes of each bin went out. Later
 * requests therefore resume where earlier ones stopped, and a len budget can cut a reply short.
 */
#include "tests/support/jpeg2000/JPIPTestServer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "sources/jpeg2000/JPIPPrecincts.h"

namespace vxtest {

namespace {

// Data-bin class numbers as the message header carries them.
constexpr int kPrecinctClass = 0, kTileHeaderClass = 2, kTileClass = 4, kMainHeaderClass = 6,
              kMetadataClass = 8;
// Entries of the per-channel record that say which stream type it has.
constexpr int kJptMark = -1, kJppMark = -2;
// Entries of the per-channel record of metadata-bin 0's pieces (bytes of
// each piece sent, by its number).
constexpr int kMetadataPieceMark = -3;
// EOR reason codes: window done when everything was sent, byte limit when the budget ran out
// first.
constexpr int kEORWindowDone = 2, kEORByteLimit = 4;

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Parses "a,b" query values such as fsiz=640,480. strtoull yields 0 for a part that is not a
// number, so callers check for zero.
bool pair(const std::string& text, uint64_t& a, uint64_t& b) {
  const size_t comma = text.find(',');
  if (text.empty() || comma == std::string::npos) return false;
  a = std::strtoull(text.c_str(), nullptr, 10);
  b = std::strtoull(text.c_str() + comma + 1, nullptr, 10);
  return true;
}

}  // namespace

bool JPIPTestServer::start(const Bytes& codestream, StreamType preferred) {
  // SIZ is read as if it follows SOC directly; siz points at Lsiz, and 4 + 38 bytes reach through
  // Csiz.
  if (!splitIntoTiles(codestream, m_split) || m_split.mainHeader.size() < 4 + 38) return false;
  const uint8_t* siz = &m_split.mainHeader[4];
  m_x1 = be32(siz + 4), m_y1 = be32(siz + 8), m_x0 = be32(siz + 12), m_y0 = be32(siz + 16);
  m_tw = be32(siz + 20), m_th = be32(siz + 24), m_tx0 = be32(siz + 28), m_ty0 = be32(siz + 32);
  if (m_tw == 0 || m_th == 0) return false;
  // Tile counts round up: Xsiz 1000, XTOsiz 0 and XTsiz 256 give 4 tiles across.
  m_across = uint32_t((m_x1 - m_tx0 + m_tw - 1) / m_tw);
  m_down = uint32_t((m_y1 - m_ty0 + m_th - 1) / m_th);
  m_preferred = preferred;
  if (preferred == StreamType::Jpp) {
    Vantrel::JPIPPrecinctLayout layout;
    if (!splitIntoPrecincts(codestream, m_precincts) || !layout.parse(m_split.mainHeader)) return false;
    m_levels = layout.levels();
    // Each tile's precinct bins are listed together with their resolution, so serveJpp can skip
    // resolutions a window does not need.
    for (uint32_t t = 0; t < layout.tiles(); ++t)
      for (uint32_t r = 0; r <= layout.levels(); ++r)
        for (uint32_t c = 0; c < layout.components(); ++c)
          for (uint64_t p = 0; p < layout.precincts(t, c, r); ++p)
            m_tilePrecincts[t].push_back({layout.binId(t, c, r, p), r});
    // The packets left out, from the tile's last back.
    uint32_t left = m_leftOut;
    // Trims m_leftOut packets off m_leftOutTile, walking backwards by layer, resolution, component
    // and precinct and taking each precinct's last packet. If a precinct does not hold exactly l+1
    // packets at that point, start fails.
    for (uint32_t l = m_precincts.layers; l-- > 0 && left > 0;)
      for (uint32_t r = layout.levels() + 1; r-- > 0 && left > 0;)
        for (uint32_t c = layout.components(); c-- > 0 && left > 0;)
          for (uint64_t p = layout.precincts(m_leftOutTile, c, r); p-- > 0 && left > 0;) {
            const uint64_t id = layout.binId(m_leftOutTile, c, r, p);
            std::vector<size_t>& lengths = m_precincts.packetLengths[id];
            if (lengths.size() != l + 1) return false;
            Bytes& bin = m_precincts.precincts[id];
            bin.resize(bin.size() - lengths.back());
            lengths.pop_back();
            --left;
          }
    for (auto& [t, header] : m_precincts.tileHeaders) {
      // With m_sotAndSod, each tile header bin gains the 10 SOT field bytes after the marker in
      // front and an SOD at its end.
      if (!m_sotAndSod) break;
      // The fields of the tile's one SOT, after its marker.
      const Bytes& part = m_split.tiles[t];
      Bytes bin(part.begin() + 2, part.begin() + 12);
      bin.insert(bin.end(), header.begin(), header.end());
      bin.insert(bin.end(), {0xFF, 0x93});
      header = bin;
    }
    // Tile header bins set in advance replace the computed ones.
    for (const auto& [t, bin] : m_tileHeaderBins) m_precincts.tileHeaders[t] = bin;
  }
  m_http.handle("/jpip", [this](const HttpRequest& r) { return handle(r); });
  return m_http.start();
}

size_t JPIPTestServer::windowRequestCount() const {
  size_t n = 0;
  // Only requests that carry fsiz count as window requests.
  for (const HttpRequest& r : m_http.requests()) n += !r.param("fsiz").empty();
  return n;
}

uint64_t JPIPTestServer::bytesSent(const std::string& cid) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  uint64_t total = 0;
  auto it = m_sent.find(cid);
  if (it != m_sent.end())
    for (const auto& [bin, n] : it->second) total += n;
  return total;
}

std::vector<std::string> JPIPTestServer::closedChannels() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_closed;
}

// Sends bytes [done, upTo) of one bin on channel cid, in messages of at most piece bytes, each
// drawn from budget. done is the channel's record for this bin, so a later call resumes here.
// Returns false when the budget runs out before upTo.
bool JPIPTestServer::send(int binClass, uint64_t id, const Bytes& bytes, uint64_t upTo, uint64_t& budget,
                          size_t piece, const std::string& cid, Bytes& body) {
  uint64_t& done = m_sent[cid][{binClass, id}];
  // An empty bin still goes out once, as a message with its last flag.
  const bool announce = bytes.empty() && done == 0 && m_sent[cid].count({binClass + 1000, id}) == 0;
  if (announce) {
    m_sent[cid][{binClass + 1000, id}] = 0;
    const Bytes m =
        jpipMessage(3, binClass, binClass == kMetadataClass ? 0 : m_codestreamNumber.load(), id, true, 0, {});
    body.insert(body.end(), m.begin(), m.end());
    return true;
  }
  Bytes damaged;
  if (m_fault.load() == Fault::DamagedPackets && (binClass == kTileClass || binClass == kPrecinctClass)) {
    // Tile bins start with their tile-part header: only their second half
    // is surely packet data.
    damaged = bytes;
    // Bytes are flipped every 7 from the middle of a tile bin, or from byte 1 of a precinct bin;
    // the stored bins themselves keep their bytes.
    for (size_t i = binClass == kTileClass ? damaged.size() / 2 : 1; i < damaged.size(); i += 7)
      damaged[i] ^= 0x5A;
  }
  const Bytes& source = damaged.empty() ? bytes : damaged;
  while (done < upTo) {
    if (budget == 0) return false;
    // With 100 bytes left, budget 30 and piece 64, one 30-byte message goes out, and the next pass
    // returns false on the empty budget.
    const uint64_t n = std::min<uint64_t>({upTo - done, budget, piece});
    const Bytes part(source.begin() + long(done), source.begin() + long(done + n));
    m_total += n;
    // Class and codestream always written: the parser's carry-over is
    // checked by its own tests.
    const Bytes m = jpipMessage(3, binClass, binClass == kMetadataClass ? 0 : m_codestreamNumber.load(), id,
                                done + n == bytes.size(), done, part);
    body.insert(body.end(), m.begin(), m.end());
    done += n;
    budget -= n;
  }
  return true;
}

bool JPIPTestServer::serveJpt(const std::vector<uint32_t>& tiles, uint64_t budget, size_t piece,
                              const std::string& cid, Bytes& body) {
  // The main header always comes first; JPT then sends each window tile whole, in the given order.
  if (!send(kMainHeaderClass, 0, m_split.mainHeader, m_split.mainHeader.size(), budget, piece, cid, body))
    return false;
  for (uint32_t t : tiles)
    if (!send(kTileClass, t, m_split.tiles[t], m_split.tiles[t].size(), budget, piece, cid, body))
      return false;
  return true;
}

bool JPIPTestServer::serveJpp(const std::vector<uint32_t>& tiles, uint32_t discard, uint32_t lowest,
                              uint64_t budget, size_t piece, const std::string& cid, Bytes& body) {
  if (!send(kMainHeaderClass, 0, m_split.mainHeader, m_split.mainHeader.size(), budget, piece, cid, body))
    return false;
  for (uint32_t t : tiles) {
    const Bytes& h = m_precincts.tileHeaders[t];
    if (!send(kTileHeaderClass, t, h, h.size(), budget, piece, cid, body)) return false;
  }
  // Layer by layer over every precinct of the window's resolutions.
  for (uint32_t l = 0; l < m_precincts.layers; ++l)
    for (uint32_t t : tiles)
      for (const auto& [id, r] : m_tilePrecincts[t]) {
        // Resolutions finer than the frame needs (r + discard > m_levels) and those below lowest
        // are skipped.
        if (r + discard > m_levels || r < lowest) continue;
        const std::vector<size_t>& lengths = m_precincts.packetLengths[id];
        uint64_t end = 0;
        // end is the bin's length through layer l: packet lengths 10, 20, 5 give 30 at layer 1.
        // send adds only what this channel still lacks up to there.
        for (uint32_t k = 0; k <= l && k < lengths.size(); ++k) end += lengths[k];
        if (!send(kPrecinctClass, id, m_precincts.precincts[id], end, budget, piece, cid, body)) return false;
      }
  return true;
}

// Sends metadata-bin 0 in m_metadataPieces slices, last slice first, each tracked under
// kMetadataPieceMark, so the client gets the bin out of order. For example, 100 bytes in 3 slices
// go out as 66..100, 33..66, then 0..33. No piece limit applies here.
void JPIPTestServer::sendMetadataPieces(uint64_t& budget, const std::string& cid, Bytes& body) {
  const uint64_t size = m_metadata.size(), pieces = m_metadataPieces;
  for (uint64_t k = pieces; k-- > 0;) {
    const uint64_t from = size * k / pieces, to = size * (k + 1) / pieces;
    uint64_t& done = m_sent[cid][{kMetadataPieceMark, k}];
    while (from + done < to) {
      if (budget == 0) return;
      const uint64_t at = from + done, n = std::min(to - at, budget);
      const Bytes part(m_metadata.begin() + long(at), m_metadata.begin() + long(at + n));
      // Only the slice reaching the bin's end carries the last flag, and it is the first one sent.
      const Bytes m = jpipMessage(3, kMetadataClass, 0, 0, at + n == size, at, part);
      body.insert(body.end(), m.begin(), m.end());
      m_total += n;
      done += n;
      budget -= n;
    }
  }
}

Bytes JPIPTestServer::dripStart() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return dripStartLocked();
}

// The caller must hold m_mutex.
Bytes JPIPTestServer::dripStartLocked() const {
  if (m_dripShape == Drip::MainHeaderThenZeros) return m_split.mainHeader;
  if (m_dripShape == Drip::TileHeaderThenZeros) {
    const auto it = m_precincts.tileHeaders.find(0);
    return it == m_precincts.tileHeaders.end() ? Bytes() : it->second;
  }
  if (m_dripShape == Drip::TilePartsThenZeros) {
    const auto it = m_split.tiles.find(0);
    return it == m_split.tiles.end() ? Bytes() : it->second;
  }
  // SOT (tile 0, Psot 0, TPsot 0, TNsot 1), COD perhaps, and SOD.
  Bytes endless = {0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 0, 0, 1};
  if (m_dripShape == Drip::EndlessTilePartOfManyLayers) {
    // The main header's COD (marker, Lcod, Scod, progression, layers...).
    const Bytes& h = m_split.mainHeader;
    for (size_t at = 2; at + 4 <= h.size(); at += 2 + (size_t(h[at + 2]) << 8 | h[at + 3])) {
      if (h[at] != 0xFF || h[at + 1] != 0x52) continue;
      Bytes cod(h.begin() + long(at), h.begin() + long(at + 2 + (size_t(h[at + 2]) << 8 | h[at + 3])));
      // Bytes 6-7 of COD, after marker, Lcod, Scod and progression, are the layer count; it is set
      // to 65535.
      cod[6] = 0xFF, cod[7] = 0xFF;
      endless.insert(endless.end(), cod.begin(), cod.end());
      break;
    }
  }
  endless.push_back(0xFF), endless.push_back(0x93);
  return endless;
}

// Each call extends the dripped bin by m_dripBytes, using the start bytes while they last and
// zeros after, never with the last flag. m_dripEnd is shared by every channel.
void JPIPTestServer::serveDrip(const std::string& cid, Bytes& body) {
  const int binClass = m_dripShape == Drip::MainHeaderThenZeros   ? kMainHeaderClass
                       : m_dripShape == Drip::TileHeaderThenZeros ? kTileHeaderClass
                                                                  : kTileClass;
  uint64_t budget = UINT64_MAX;
  if (binClass != kMainHeaderClass)
    send(kMainHeaderClass, 0, m_split.mainHeader, m_split.mainHeader.size(), budget, SIZE_MAX, cid, body);
  m_dripEnd += m_dripBytes;
  uint64_t& done = m_sent[cid][{binClass, 0}];
  // A channel that has sent nothing gets the whole bin so far, from offset 0, in one message.
  if (done >= m_dripEnd) return;
  // Its start, zeros past it.
  const Bytes start = dripStartLocked();
  // With m_dripBytes 100 and a 42-byte start, the first reply carries the start followed by 58
  // zeros.
  Bytes part(size_t(m_dripEnd - done), 0);
  if (done < start.size())
    std::copy(start.begin() + long(done), start.begin() + long(std::min<uint64_t>(start.size(), m_dripEnd)),
              part.begin());
  const Bytes m = jpipMessage(3, binClass, 0, 0, false, done, part);
  body.insert(body.end(), m.begin(), m.end());
  m_total += part.size();
  done = m_dripEnd;
}

HttpReply JPIPTestServer::handle(const HttpRequest& request) {
  if (const int delay = m_delayMs.load(); delay > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  // While m_held is set, window requests wait in 5 ms steps, up to 60 s.
  for (int waited = 0; m_held.load() && !request.param("fsiz").empty() && waited < 60000; waited += 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  HttpReply reply;
  std::string cid = request.param("cid");
  // The lock is taken only after the waits, so a delayed or held request does not block others.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_refusalStatus != 0) {
    reply = HttpReply::withStatus(m_refusalStatus);
    reply.body = m_refusalBody;
    if (!m_refusalReason.empty()) reply.headers.push_back({"Reason", m_refusalReason});
    return reply;
  }
  const std::string type = request.param("type");
  // Only a type naming jpt-stream or jpp-stream opens a channel; anything else gets 400.
  if (!request.param("cnew").empty()) {
    if (type.find("jpt-stream") == std::string::npos && type.find("jpp-stream") == std::string::npos)
      return HttpReply::withStatus(400);
    cid = "C" + std::to_string(++m_nextChannel);
    // The channel keeps the stream type of its first request.
    const bool jpp = m_preferred == StreamType::Jpp ? type.find("jpp-stream") != std::string::npos
                                                    : type.find("jpt-stream") == std::string::npos;
    // This mark entry records the stream type, and it is also what makes the channel known to
    // later requests.
    m_sent[cid][{jpp ? kJppMark : kJptMark, 0}] = 0;
    reply.headers.push_back({"JPIP-cnew", "cid=" + cid + ",path=jpip,transport=http"});
  } else if (m_sent.find(cid) == m_sent.end()) {
    // A channel this server never opened, or forgot when it restarted.
    return HttpReply::withStatus(m_forgotten ? 503 : 400);
  }
  if (!request.param("cclose").empty()) {
    m_sent.erase(cid);
    m_closed.push_back(cid);
    return HttpReply::ok("");
  }
  // With drip and m_dripNewChannels, every later request on a channel is answered on a fresh
  // channel of the same type, so the drip starts again from zero.
  if (m_dripBytes > 0 && m_dripNewChannels && request.param("cnew").empty()) {
    // The old channel is forgotten: the new one, of its stream type, has
    // been sent nothing.
    const bool jpp = m_sent[cid].count({kJppMark, 0}) == 1;
    m_sent.erase(cid);
    cid = "C" + std::to_string(++m_nextChannel);
    m_sent[cid][{jpp ? kJppMark : kJptMark, 0}] = 0;
    reply.headers.push_back({"JPIP-cnew", "cid=" + cid + ",path=jpip,transport=http"});
  }
  const bool jpp = m_sent[cid].count({kJppMark, 0}) == 1;
  // A window's reply that fails: refused before anything is sent on the
  // channel; cut or garbled on the way, after the channel's record counts
  // it as sent.
  WindowFault windowFault = WindowFault::None;
  // m_windowFaults counts the faulty replies left; a negative count is never run down, so every
  // later window reply gets the fault.
  if (!request.param("fsiz").empty() && request.param("cnew").empty() && m_windowFaults != 0 &&
      m_windowFault != WindowFault::None) {
    windowFault = m_windowFault;
    ++m_windowFaultsServed;
    if (m_windowFaults > 0) --m_windowFaults;
  }
  if (windowFault == WindowFault::Status) return HttpReply::withStatus(m_windowFaultStatus);
  reply.headers.push_back({"Content-Type", jpp ? "image/jpp-stream" : "image/jpt-stream"});
  const Fault fault = m_fault.load();
  if (fault == Fault::Stall) {
    reply.fault = HttpFault::Stall;
    reply.body = "x";
    return reply;
  }
  // An empty len means no limit. len=0 still gets one byte of budget, from the max below.
  uint64_t budget = request.param("len").empty() || m_lengthIgnored.load()
                        ? UINT64_MAX
                        : std::strtoull(request.param("len").c_str(), nullptr, 10);
  budget = std::max<uint64_t>(budget, 1);
  size_t piece = SIZE_MAX;
  if (fault == Fault::SmallPieces) {
    // SmallPieces raises the budget to at least 40000, cuts messages to 64 bytes, and has the HTTP
    // layer drip the reply.
    budget = std::max<uint64_t>(budget, 40000);
    piece = 64;
    reply.fault = HttpFault::SlowDrip;
    reply.dripMs = 0;
  }

  // The tiles the window meets, and the resolution levels it leaves out.
  std::vector<uint32_t> tiles;
  uint32_t discard = 0;
  uint64_t fx = 0, fy = 0, ox = 0, oy = 0, sx = 0, sy = 0;
  if (pair(request.param("fsiz"), fx, fy) && fx > 0 && fy > 0) {
    if (!pair(request.param("roff"), ox, oy)) ox = oy = 0;
    if (!pair(request.param("rsiz"), sx, sy)) sx = fx, sy = fy;
    while (discard < m_levels && ((m_x1 - m_x0) >> (discard + 1)) >= fx) ++discard;
    // The frame's scale to the full canvas.
    const double scaleX = double(m_x1 - m_x0) / double(fx), scaleY = double(m_y1 - m_y0) / double(fy);
    // The region roff..roff+rsiz in frame coordinates is scaled to the canvas, and every tile
    // overlapping it is kept; with no rsiz, the whole frame is used.
    const double rx0 = double(m_x0) + double(ox) * scaleX, rx1 = double(m_x0) + double(ox + sx) * scaleX;
    const double ry0 = double(m_y0) + double(oy) * scaleY, ry1 = double(m_y0) + double(oy + sy) * scaleY;
    for (uint32_t ty = 0; ty < m_down; ++ty)
      for (uint32_t tx = 0; tx < m_across; ++tx) {
        const double tx0 = double(m_tx0 + tx * m_tw), ty0 = double(m_ty0 + ty * m_th);
        if (tx0 < rx1 && tx0 + double(m_tw) > rx0 && ty0 < ry1 && ty0 + double(m_th) > ry0)
          tiles.push_back(ty * m_across + tx);
      }
  }
  Bytes body;
  // Metadata bin 0 first on every channel.
  if (m_sendMetadata && m_metadataPieces > 1 && !m_metadata.empty())
    sendMetadataPieces(budget, cid, body);
  else if (m_sendMetadata)
    send(kMetadataClass, 0, m_metadata, m_metadata.size(), budget, piece, cid, body);
  bool allSent = false;
  if (m_dripBytes > 0)
    serveDrip(cid, body);
  else
    allSent =
        jpp ? serveJpp(
                  tiles, discard,
                  std::max(fault == Fault::OwnResolutionOnly && (ox != 0 || oy != 0) ? m_levels - discard : 0,
                           m_resolutionsLeftOut.load()),
                  budget, piece, cid, body)
            : serveJpt(tiles, budget, piece, cid, body);
  // A drip reply always ends with the byte-limit reason, since allSent stays false for it.
  const Bytes eor = jpipEOR(allSent ? kEORWindowDone : kEORByteLimit);
  body.insert(body.end(), eor.begin(), eor.end());
  if (fault == Fault::CloseBeforeHeader) {
    reply.fault = HttpFault::ShortBody;
    // CloseBeforeHeader keeps at most 3 bytes, which cuts into the first message.
    body.resize(std::min<size_t>(body.size(), 3));
  }
  if (windowFault == WindowFault::Cut) {
    reply.fault = HttpFault::ShortBody;
    // Cut and Garble act after m_sent has counted the bytes, so the channel's record claims data
    // the client did not receive intact.
    body.resize(body.size() / 2);
  } else if (windowFault == WindowFault::Garble) {
    // From byte 40 on, every 97th byte is inverted.
    for (size_t i = 40; i < body.size(); i += 97) body[i] ^= 0xFF;
  }
  reply.body.assign(body.begin(), body.end());
  // m_replyHook receives the body's length after any cutting.
  if (m_replyHook) m_replyHook(body.size());
  return reply;
}

}  // namespace vxtest

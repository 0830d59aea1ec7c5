#include "tests/support/jpeg2000/JPIPTestServer.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace vxtest {

namespace {

constexpr int kMainHeaderClass = 6, kTileClass = 4;
constexpr int kEORWindowDone = 2, kEORByteLimit = 4;

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool pair(const std::string& text, uint64_t& a, uint64_t& b) {
  const size_t comma = text.find(',');
  if (text.empty() || comma == std::string::npos) return false;
  a = std::strtoull(text.c_str(), nullptr, 10);
  b = std::strtoull(text.c_str() + comma + 1, nullptr, 10);
  return true;
}

}  // namespace

bool JPIPTestServer::start(const Bytes& codestream) {
  if (!splitIntoTiles(codestream, m_split) || m_split.mainHeader.size() < 4 + 38) return false;
  const uint8_t* siz = &m_split.mainHeader[4];
  m_x1 = be32(siz + 4), m_y1 = be32(siz + 8), m_x0 = be32(siz + 12), m_y0 = be32(siz + 16);
  m_tw = be32(siz + 20), m_th = be32(siz + 24), m_tx0 = be32(siz + 28), m_ty0 = be32(siz + 32);
  if (m_tw == 0 || m_th == 0) return false;
  m_across = uint32_t((m_x1 - m_tx0 + m_tw - 1) / m_tw);
  m_down = uint32_t((m_y1 - m_ty0 + m_th - 1) / m_th);
  m_http.handle("/jpip", [this](const HttpRequest& r) { return handle(r); });
  return m_http.start();
}

uint64_t JPIPTestServer::bytesSent(const std::string& cid) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  uint64_t total = 0;
  auto it = m_sent.find(cid);
  if (it != m_sent.end())
    for (const auto& [bin, n] : it->second) total += n;
  return total;
}

HttpReply JPIPTestServer::handle(const HttpRequest& request) {
  HttpReply reply;
  std::string cid = request.param("cid");
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!request.param("cnew").empty()) {
    cid = "C" + std::to_string(++m_nextChannel);
    m_sent[cid];
    reply.headers.push_back({"JPIP-cnew", "cid=" + cid + ",path=jpip,transport=http"});
  } else if (m_sent.find(cid) == m_sent.end()) {
    return HttpReply::withStatus(400);
  }
  if (!request.param("cclose").empty()) {
    m_sent.erase(cid);
    return HttpReply::ok("");
  }
  reply.headers.push_back({"Content-Type", "image/jpt-stream"});
  const Fault fault = m_fault.load();
  if (fault == Fault::Stall) {
    reply.fault = HttpFault::Stall;
    reply.body = "x";
    return reply;
  }
  uint64_t budget =
      request.param("len").empty() ? UINT64_MAX : std::strtoull(request.param("len").c_str(), nullptr, 10);
  budget = std::max<uint64_t>(budget, 1);

  // The bins the window needs: the main header, then every tile it meets.
  std::vector<std::pair<int, uint32_t>> wanted = {{kMainHeaderClass, 0}};
  uint64_t fx = 0, fy = 0, ox = 0, oy = 0, sx = 0, sy = 0;
  if (pair(request.param("fsiz"), fx, fy) && fx > 0 && fy > 0) {
    if (!pair(request.param("roff"), ox, oy)) ox = oy = 0;
    if (!pair(request.param("rsiz"), sx, sy)) sx = fx, sy = fy;
    // The frame's scale to the full canvas.
    const double scaleX = double(m_x1 - m_x0) / double(fx), scaleY = double(m_y1 - m_y0) / double(fy);
    const double rx0 = double(m_x0) + double(ox) * scaleX, rx1 = double(m_x0) + double(ox + sx) * scaleX;
    const double ry0 = double(m_y0) + double(oy) * scaleY, ry1 = double(m_y0) + double(oy + sy) * scaleY;
    for (uint32_t ty = 0; ty < m_down; ++ty)
      for (uint32_t tx = 0; tx < m_across; ++tx) {
        const double tx0 = double(m_tx0 + tx * m_tw), ty0 = double(m_ty0 + ty * m_th);
        if (tx0 < rx1 && tx0 + double(m_tw) > rx0 && ty0 < ry1 && ty0 + double(m_th) > ry0)
          wanted.push_back({kTileClass, ty * m_across + tx});
      }
  }
  auto& sent = m_sent[cid];
  Bytes body;
  bool first = true, allSent = true;
  for (const auto& bin : wanted) {
    const Bytes& bytes = bin.first == kMainHeaderClass ? m_split.mainHeader : m_split.tiles[bin.second];
    uint64_t& done = sent[bin];
    if (done >= bytes.size()) continue;
    if (body.size() >= budget) {
      allSent = false;
      break;
    }
    const uint64_t n = std::min<uint64_t>(bytes.size() - done, budget - body.size());
    const Bytes piece(bytes.begin() + long(done), bytes.begin() + long(done + n));
    const Bytes m =
        jpipMessage(first ? 3 : 2, bin.first, 0, bin.second, done + n == bytes.size(), done, piece);
    body.insert(body.end(), m.begin(), m.end());
    first = false;
    done += n;
    if (done < bytes.size()) allSent = false;
  }
  const Bytes eor = jpipEOR(allSent ? kEORWindowDone : kEORByteLimit);
  body.insert(body.end(), eor.begin(), eor.end());
  if (fault == Fault::CloseBeforeHeader) {
    reply.fault = HttpFault::ShortBody;
    body.resize(std::min<size_t>(body.size(), 3));
  }
  reply.body.assign(body.begin(), body.end());
  return reply;
}

}  // namespace vxtest

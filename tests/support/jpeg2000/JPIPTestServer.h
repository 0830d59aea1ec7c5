#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "tests/support/jpeg2000/JPIPStreamBuilder.h"
#include "tests/support/net/LoopbackHttpServer.h"

namespace vxtest {

// A loopback JPIP server (ISO/IEC 15444-9) serving one tiled codestream as
// a JPT-stream over the HTTP fixture: target, fsiz, roff, rsiz, len, type,
// cnew, cid and cclose; main header, tile and metadata bins and EOR; a
// record per channel of what was sent; and faults on demand.
class JPIPTestServer {
 public:
  enum class Fault {
    None,
    Stall,              // headers, then nothing (the connection stays open)
    CloseBeforeHeader,  // the reply breaks off before the main header
  };

  // False when the codestream does not split into tiles or the server
  // cannot start.
  bool start(const Bytes& codestream);
  void stop() { m_http.stop(); }

  std::string server() const { return "127.0.0.1:" + std::to_string(m_http.port()); }
  static std::string request() { return "jpip?target=image.j2k"; }
  void setFault(Fault fault) { m_fault.store(fault); }
  size_t requestCount() const { return m_http.requestCount(); }
  std::vector<HttpRequest> requests() const { return m_http.requests(); }
  // Bytes sent on a channel so far.
  uint64_t bytesSent(const std::string& cid) const;

 private:
  HttpReply handle(const HttpRequest& request);

  LoopbackHttpServer m_http;
  TileSplit m_split;
  uint64_t m_x0 = 0, m_y0 = 0, m_x1 = 0, m_y1 = 0, m_tx0 = 0, m_ty0 = 0, m_tw = 0, m_th = 0;
  uint32_t m_across = 0, m_down = 0;
  std::atomic<Fault> m_fault{Fault::None};
  mutable std::mutex m_mutex;
  int m_nextChannel = 0;
  // Per channel: bytes of each (class, bin) sent.
  std::map<std::string, std::map<std::pair<int, uint32_t>, uint64_t>> m_sent;
};

}  // namespace vxtest

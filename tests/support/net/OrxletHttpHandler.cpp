/*
 * Answers one HTTP request by handing the "txn" query parameter to the wrapped server connection.
 * "schema" fetches the schema reply; any other value is turned from hexadecimal text into bytes
 * and sent as a message. The reply stream is read back whole into a 200 body.
 */
#include "tests/support/net/OrxletHttpHandler.h"

#include <memory>
#include <vector>

#include "foundation/base/VXIOStreamUtils.h"

namespace vxtest {
namespace {

// Lower-case hex digits give -1, so a lower-case txn is answered 400.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // the client sends upper case only
}

std::string readAll(Vantrel::VXIOStreamInf& s) {
  std::string out;
  // Reads from the start whatever the stream's position; a failed seek gives an empty body.
  if (s.seek(0, Vantrel::VX_SEEK_BEGIN) != Vantrel::VX_OK) return out;
  char buf[65536];
  uint32_t n;
  while ((n = s.read(buf, sizeof buf)) > 0) out.append(buf, n);
  return out;
}

}  // namespace

HttpReply OrxletHttpHandler::operator()(const HttpRequest& request) {
  if (request.param("oif") != "orxlet") return HttpReply::withStatus(400);
  const std::string txn = request.param("txn");
  size_t seen = longestTxn.load();
  // Raises longestTxn to this length unless another thread already stored more; a failed exchange
  // reloads seen and tries again.
  while (txn.size() > seen && !longestTxn.compare_exchange_weak(seen, txn.size())) {
  }
  std::unique_ptr<Vantrel::VXIOStreamInf> reply;
  Vantrel::VXStatus status;
  if (txn == "schema") {
    status = m_server.getSchema(reply);
  } else {
    if (txn.size() % 2) return HttpReply::withStatus(400);
    std::unique_ptr<Vantrel::VXIODynamicMemStream> req(Vantrel::newMemoryStream());
    for (size_t i = 0; i < txn.size(); i += 2) {
      const int hi = hexValue(txn[i]), lo = hexValue(txn[i + 1]);
      if (hi < 0 || lo < 0) return HttpReply::withStatus(400);
      // Two digits make one byte, e.g. "4F" gives 4*16+15 = 79.
      const unsigned char b = static_cast<unsigned char>(hi * 16 + lo);
      if (req->write(&b, 1) != 1) return HttpReply::withStatus(500);
    }
    status = m_server.sendMessage(*req, reply);
  }
  if (status != Vantrel::VX_OK || !reply) return HttpReply::withStatus(500);
  return HttpReply::ok(readAll(*reply));
}

}  // namespace vxtest

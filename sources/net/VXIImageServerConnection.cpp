/*
 * Turns a page URL into the image server's base address and sends each Orxlet request as one GET
 * built on it. setURL must run first. getSchema and sendMessage copy m_baseUrl, add "txn" and
 * "oif", and hand the URL to the subclass's fetch.
 */
#include "sources/net/VXIImageServerConnection.h"

#include <string>

#include "foundation/base/VXUtilException.h"

namespace Vantrel {

void imageServerBaseUrl(const VXParsedUrl& page, VXParsedUrl& base) {
  base = page;
  base.clearQueryParams();
  // Page values arrive as the browser wrote them, often escaped already
  // ("A%20B"): an escape is kept, or the server would get "%20" back.
  base.addQueryParam({"cat", percentEncodeKeepingEscapes(page.queryParamValue("cat"))});
  const char* item = page.queryParamValue("item");
  // "item" wins over "img"; an empty "item" counts as absent, so "?item=&img=a.jpg" yields
  // img=a.jpg.
  const char* name = item && *item ? item : page.queryParamValue("img");
  if (name && *name) base.addQueryParam({"img", percentEncodeKeepingEscapes(name)});
}

VXStatus VXIImageServerConnection::setURL(const VXParsedUrl& page) {
  // Nothing may be thrown through a status-returning entry point.
  return statusOfCall(
      [&]() -> VXStatus {
        imageServerBaseUrl(page, m_baseUrl);
        // Only the scheme changes; other schemes stay as they are.
        if (m_baseUrl.scheme() == "vxcs")
          m_baseUrl.setScheme("http");
        else if (m_baseUrl.scheme() == "vxcss")
          m_baseUrl.setScheme("https");
        return VX_OK;
      },
      VX_ERR_NO_MEMORY);
}

VXStatus VXIImageServerConnection::getSchema(std::unique_ptr<VXIOStreamInf>& reply) {
  return statusOfCall(
      [&]() -> VXStatus {
        VXParsedUrl url = m_baseUrl;
        url.addQueryParam({"txn", "schema"});
        url.addQueryParam({"oif", "orxlet"});
        return fetch(url, reply);
      },
      VX_ERR_NO_MEMORY);
}

VXStatus VXIImageServerConnection::sendMessage(VXIOStreamInf& request,
                                               std::unique_ptr<VXIOStreamInf>& reply) {
  return statusOfCall(
      [&]() -> VXStatus {
        // The size is found by seeking to the end, then the stream is rewound so the hex text
        // starts at byte 0.
        VXStatus status = request.seek(0, VX_SEEK_END);
        if (status != VX_OK) return status;
        const int64_t size = request.tell();
        if (size < 0) return VX_ERR_FAILURE;
        std::string hex;
        hex.reserve(size_t(size) * 2);
        status = request.seek(0, VX_SEEK_BEGIN);
        if (status != VX_OK) return status;
        static const char kHex[] = "0123456789ABCDEF";
        unsigned char byte = 0;
        // Each byte becomes two upper-case hex digits, high nibble first: 0x3A gives "3A", so
        // "txn" is twice the message length.
        while (request.read(&byte, 1) == 1) {
          hex += kHex[byte >> 4];
          hex += kHex[byte & 0xF];
        }
        VXParsedUrl url = m_baseUrl;
        url.addQueryParam({"txn", std::move(hex)});
        url.addQueryParam({"oif", "orxlet"});
        return fetch(url, reply);
      },
      VX_ERR_NO_MEMORY);
}

}  // namespace Vantrel

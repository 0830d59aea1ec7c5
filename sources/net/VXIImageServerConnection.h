#pragma once

#include <memory>

#include "foundation/base/VXParsedUrl.h"
#include "rz3/net/VXIServerConnection.h"

namespace Vantrel {

// The base address of every image-server request: the page URL without its
// query, then "cat" (percent-encoded, empty when absent) and, when the page
// names an image ("item", else "img"), "img" percent-encoded. The scheme is
// left as it is.
void imageServerBaseUrl(const VXParsedUrl& page, VXParsedUrl& base);

// The Orxlet transport over the image server: every request is one GET whose
// query carries the request message as hexadecimal text ("txn") and
// "oif" = "orxlet". The transfer itself is the subclass's (fetch).
class VXIImageServerConnection : public VXIServerConnection {
 public:
  // The base URL from the page URL; the schemes "vxcs" and "vxcss" become
  // "http" and "https". Set once, before any request.
  VXStatus setURL(const VXParsedUrl& page);
  VXStatus getSchema(std::unique_ptr<VXIOStreamInf>& reply) override;
  VXStatus sendMessage(VXIOStreamInf& request, std::unique_ptr<VXIOStreamInf>& reply) override;
  ~VXIImageServerConnection() override = default;
  // Fetches one request URL; on success the caller owns the reply.
  virtual VXStatus fetch(const VXParsedUrl& url, std::unique_ptr<VXIOStreamInf>& reply) = 0;

  const VXParsedUrl& baseUrl() const { return m_baseUrl; }

 private:
  VXParsedUrl m_baseUrl;
};

}  // namespace Vantrel

#pragma once

#include <memory>

#include "foundation/base/VXIOStreamInf.h"
#include "foundation/base/VXStatus.h"

namespace Vantrel {

// The request/reply transport of the Orxlet protocol: the streamed readers
// hand it request streams and read the reply streams it returns; they never
// touch the network themselves. The connection must outlive every fetch
// that uses it.
class VXIServerConnection {
 public:
  virtual ~VXIServerConnection() = default;

  // The stream's first reply; on success the caller owns it (it may stand
  // anywhere; the caller seeks it to 0).
  virtual VXStatus getSchema(std::unique_ptr<VXIOStreamInf>& reply) = 0;
  // Sends the whole request stream and returns the reply, owned by the
  // caller. On failure no reply is returned.
  virtual VXStatus sendMessage(VXIOStreamInf& request, std::unique_ptr<VXIOStreamInf>& reply) = 0;
};

}  // namespace Vantrel

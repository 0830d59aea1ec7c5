#pragma once

#include <cstdint>
#include <memory>

#include "foundation/base/VXIOStreamInf.h"
#include "rz3/container/RZ3Container.h"
#include "rz3/container/RZ3List.h"

namespace Vantrel {

class RZ3ForeignHeaderMessage;

// The container of a streamed image, filled from the server's first reply:
// header and metadata packets from packet replies, a planeset packet without
// data for every image header (its planes arrive later through the client
// plane store), and the RZ2 headers of foreign header messages.
class RZ3NetSimpleContainer : public RZ3Container {
 public:
  // replyStream: the first reply, borrowed, positioned at its start.
  explicit RZ3NetSimpleContainer(VXIOStreamInf* replyStream);
  ~RZ3NetSimpleContainer() override;

  // A stream has no name.
  const char* getSourceName() override { return nullptr; }

  // The decoded RZ2 header of the image, or null; the container keeps it.
  VXIOStreamInf* foreignHeaderStream(uint32_t imageId) const;

 protected:
  VXStatus readDatabase() override;

 private:
  VXIOStreamInf* m_replyStream;
  RZ3List<RZ3ForeignHeaderMessage*> m_foreignHeaders;
};

}  // namespace Vantrel

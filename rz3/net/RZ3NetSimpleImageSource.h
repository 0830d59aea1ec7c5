#pragma once

#include "rz3/container/RZ3ImageSource.h"

namespace Vantrel {

class RZ3NetSimpleContainer;

// The image source of a streamed image: the ordinary image source over the
// streamed container.
class RZ3NetSimpleImageSource : public RZ3ImageSource {
 public:
  RZ3NetSimpleImageSource(RZ3NetSimpleContainer& container, uint32_t imageId);
  ~RZ3NetSimpleImageSource() override;
  RZ3NetSimpleContainer& netContainer() const { return m_netContainer; }

 private:
  RZ3NetSimpleContainer& m_netContainer;
};

}  // namespace Vantrel

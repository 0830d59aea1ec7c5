/*
 * Builds the streamed image source: the container goes to the base image source, and a typed
 * reference to it is kept for netContainer().
 */
#include "rz3/net/RZ3NetSimpleImageSource.h"

#include "rz3/net/RZ3NetSimpleContainer.h"

namespace Vantrel {

RZ3NetSimpleImageSource::RZ3NetSimpleImageSource(RZ3NetSimpleContainer& container, uint32_t imageId)
    : RZ3ImageSource(container, imageId), m_netContainer(container) {}

RZ3NetSimpleImageSource::~RZ3NetSimpleImageSource() = default;

}  // namespace Vantrel

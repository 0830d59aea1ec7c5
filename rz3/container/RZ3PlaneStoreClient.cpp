/*
 * Builds a client over a borrowed store and image info, with a band set sized to the image's band
 * count.
 */
#include "rz3/container/RZ3PlaneStoreClient.h"

#include "rz3/container/RZ3ImageInfo.h"

namespace Vantrel {

RZ3PlaneStoreClient::RZ3PlaneStoreClient(RZ3PlaneStore& store, const RZ3ImageInfo& info)
    : m_store(store), m_info(info), m_bands(info.bandCount) {}

}  // namespace Vantrel

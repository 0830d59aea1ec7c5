#pragma once

#include "rz3/container/RZ3DataFirstPlaneReader.h"

namespace Vantrel {

// Layout 3: a block count, then blocks each laid out as layout 2 over all
// descriptors of the image; always buffered.
class RZ3RasterBlockPlaneReader final : public RZ3DataFirstPlaneReader {
 public:
  RZ3RasterBlockPlaneReader(const RZ3ImageInfo& info, const RZ3PlanesetPacket& packet, VXIOStreamInf* stream,
                            bool ownsStream, bool keepOpen)
      : RZ3DataFirstPlaneReader(info, packet, stream, ownsStream, keepOpen, true) {}

  VXStatus scan(RZ3FilePlaneStore& store, int64_t dataPosition) override;
  VXStatus seekForward(const RZ3PlaneDesc&, const RZ3RunPosition&, int32_t, bool& found, RZ3PlaneDesc&,
                       RZ3RunPosition&) override {
    found = false;
    return VX_ERR_RZ3_UNSUPPORTED_TABLE;
  }
};

}  // namespace Vantrel

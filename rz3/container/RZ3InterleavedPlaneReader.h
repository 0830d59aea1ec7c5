#pragma once

#include "rz3/container/RZ3FilePlaneReader.h"

namespace Vantrel {

// Layout 0: each plane record header is followed by its fields and data.
class RZ3InterleavedPlaneReader final : public RZ3FilePlaneReader {
 public:
  RZ3InterleavedPlaneReader(const RZ3ImageInfo& info, const RZ3PlanesetPacket& packet, VXIOStreamInf* stream,
                            bool ownsStream, bool keepOpen, bool useBuffers)
      : RZ3FilePlaneReader(info, packet, stream, ownsStream, keepOpen, useBuffers) {}

  VXStatus readPlanes(const RZ3RunPosition& run, const RZ3PlaneDesc& runStart, const RZ3BandSet& bands,
                      RZ3SubblockPlane* records) override;
  VXStatus scan(RZ3FilePlaneStore& store, int64_t dataPosition) override;
};

}  // namespace Vantrel

#pragma once

#include <vector>

#include "rz3/container/RZ3FilePlaneReader.h"

namespace Vantrel {

// Layout 2: an offset field, the data area, then the header area.
class RZ3DataFirstPlaneReader : public RZ3FilePlaneReader {
 public:
  static constexpr size_t kHeaderCapacity = 262144;

  RZ3DataFirstPlaneReader(const RZ3ImageInfo& info, const RZ3PlanesetPacket& packet, VXIOStreamInf* stream,
                          bool ownsStream, bool keepOpen, bool useBuffers)
      : RZ3FilePlaneReader(info, packet, stream, ownsStream, keepOpen, useBuffers) {}

  VXStatus readPlanes(const RZ3RunPosition& run, const RZ3PlaneDesc& runStart, const RZ3BandSet& bands,
                      RZ3SubblockPlane* records) override;
  VXStatus scan(RZ3FilePlaneStore& store, int64_t dataPosition) override;
  VXStatus seekForward(const RZ3PlaneDesc& start, const RZ3RunPosition& run, int32_t targetIndex, bool& found,
                       RZ3PlaneDesc& outDesc, RZ3RunPosition& outRun) override;

 protected:
  // Scans one block whose offset field lies at blockPosition; headerEnd
  // receives the position after its last header.
  VXStatus scanBlock(RZ3FilePlaneStore& store, int64_t blockPosition, int64_t& headerEnd);
  RZ3ReadBuffer& dataBuffer(uint8_t subband) {
    return m_buffers.size() > 2 ? m_buffers[1 + subband] : m_buffers[1];
  }

  std::vector<uint64_t> m_lengths;
  std::vector<uint8_t> m_present;
  std::vector<uint8_t> m_raw;
};

}  // namespace Vantrel

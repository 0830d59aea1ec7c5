#pragma once

#include <cstdint>
#include <vector>

#include "rz3/container/RZ3ImageInfo.h"
#include "rz3/container/RZ3PacketDB.h"
#include "rz3/container/RZ3PlaneDesc.h"

namespace vxtest {

// One image of a test container, written with the production writers. The
// stored planes follow a deterministic pattern (seeded), so that a reader's
// result can be checked plane by plane with expectedPlane().
struct RZ3TestImage {
  uint32_t imageId = 1;
  int32_t width = 40;
  int32_t height = 24;
  uint8_t levels = 2;
  uint16_t bands = 1;
  uint16_t subblockSize = 8;
  uint32_t sampleType = 5;  // container code: 5 uint8
  uint32_t colorCode = 1;
  bool has16BitField = false;
  bool cropped = false;
  Vantrel::RZ3IntRect valid{0, 0, 0, 0};
  uint8_t levelOffset = 0;
  bool bandRanges = false;
  uint8_t orderKind = 1;  // 1 pipelined, 5 subband by subband
  uint8_t layout = 2;     // 0 interleaved, 2 data first
  uint32_t seed = 1;
  bool withPlaneset = true;
  bool withProperties = false;       // kind-3 metadata block with geo and pixels
  bool withClassicMetadata = false;  // kind-1 metadata block
};

struct RZ3TestFile {
  Vantrel::RZ3Version version;
  std::vector<RZ3TestImage> images;
  bool contents = false;  // contents packet (format A 1) after the images
  int32_t contentsImageId = 1;
  bool rawPacketAtEnd = false;  // a type-0 packet after everything
};

Vantrel::RZ3ImageInfo makeTestInfo(const RZ3TestImage& image);
// The plane the pattern stores for a descriptor, if any.
bool expectedPlane(const RZ3TestImage& image, const Vantrel::RZ3PlaneDesc& desc, std::vector<uint8_t>& data,
                   uint16_t& value16, bool& raw);
std::vector<uint8_t> buildRZ3File(const RZ3TestFile& file);
// The bytes of the properties block written for withProperties.
std::vector<uint8_t> testPropertiesBlock();

}  // namespace vxtest

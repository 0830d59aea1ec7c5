#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vxtest {

using Bytes = std::vector<uint8_t>;

// JP2/JPX boxes put together by hand, independent of the reader: any
// length field (including wrong ones), nesting and order.
namespace jp2box {

// A box with LBox = 8 + payload (or lengthOverride when >= 0).
Bytes box(const std::string& type, const Bytes& payload, int64_t lengthOverride = -1);
// A box with LBox = 1 and the 64-bit XLBox.
Bytes longBox(const std::string& type, const Bytes& payload);
Bytes concat(const std::vector<Bytes>& parts);

Bytes signature();
Bytes fileType(const std::string& brand = "jp2 ");
Bytes imageHeader(uint32_t width, uint32_t height, uint16_t components, uint8_t bitsMinus1);
Bytes colourEnumerated(uint32_t space);     // 16 sRGB, 17 greyscale, 12 CMYK ...
Bytes colourIcc(const std::string& space);  // a minimal profile of that data colour space
struct ChannelDef {
  uint16_t channel, type, association;
};
Bytes channelDefinition(const std::vector<ChannelDef>& entries);
Bytes uuid(const std::array<uint8_t, 16>& id, const Bytes& payload);
Bytes label(const std::string& text);
Bytes xml(const std::string& text);
Bytes numberList(const std::vector<uint32_t>& numbers);
Bytes association(const std::vector<Bytes>& children);
// depth association boxes, each holding the next and nothing else (lengths
// written from inside, so that a deep tree costs no recursion to build).
Bytes nestedAssociations(size_t depth);
Bytes codestream(const Bytes& j2k);

// signature, ftyp, jp2h(ihdr + headerBoxes), the extra boxes, then one jp2c
// per codestream (the extra boxes before them).
Bytes jp2File(const std::vector<Bytes>& headerBoxes, const std::vector<Bytes>& codestreams,
              const std::vector<Bytes>& extraBoxes = {}, const std::string& brand = "jp2 ");

// The identifiers the reader looks for.
extern const std::array<uint8_t, 16> kClassicMetadataId;
extern const std::array<uint8_t, 16> kChunkBlockId;
extern const std::array<uint8_t, 16> kGeoJP2Id;

}  // namespace jp2box

// The metadata-chunk block ("QSIG"), little-endian, from its parts.
struct QsigChunk {
  uint8_t type = 0;
  uint8_t subType = 0;
  Bytes payload;
  int64_t sizeOverride = -1;  // the size field when >= 0
};
Bytes qsigBlock(uint8_t version1, uint8_t version2, const std::vector<QsigChunk>& chunks);
// A geo chunk of six doubles.
QsigChunk qsigGeoChunk(const std::array<double, 6>& values);

}  // namespace vxtest

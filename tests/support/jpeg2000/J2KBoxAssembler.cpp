/*
 * Writes JP2/JPX boxes byte by byte: a big-endian 32-bit length, a four-character type, then the
 * payload. The small builders each wrap their payload with box(), and concat and jp2File join the
 * results in the order given, so a test controls every length, nesting and order. The second part
 * builds the little-endian QSIG metadata block from its chunks.
 */
#include "tests/support/jpeg2000/J2KBoxAssembler.h"

#include <algorithm>
#include <cstring>

namespace vxtest {
namespace jp2box {

namespace {

// Big-endian: the most significant byte comes first.
void put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
void put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void putType(Bytes& b, const std::string& type) {
  // Types shorter than four characters are padded with spaces, and longer ones are cut to four.
  for (size_t i = 0; i < 4; ++i) b.push_back(i < type.size() ? uint8_t(type[i]) : uint8_t(' '));
}

}  // namespace

const std::array<uint8_t, 16> kClassicMetadataId = {0xC0, 0xD4, 0x8E, 0x27, 0x9F, 0x13, 0x4B, 0x6A,
                                                    0x83, 0xE5, 0x71, 0xA2, 0xF6, 0xB9, 0xD0, 0x4C};
const std::array<uint8_t, 16> kChunkBlockId = {0x3B, 0x71, 0xE0, 0xC4, 0x5A, 0x92, 0x4D, 0x1F,
                                               0xB6, 0x08, 0x2E, 0x9C, 0x47, 0xD1, 0xA3, 0x5F};
const std::array<uint8_t, 16> kGeoJP2Id = {0xB1, 0x4B, 0xF8, 0xBD, 0x08, 0x3D, 0x4B, 0x43,
                                           0xA5, 0xAE, 0x8C, 0xD7, 0xD5, 0xA6, 0xCE, 0x03};

Bytes box(const std::string& type, const Bytes& payload, int64_t lengthOverride) {
  Bytes b;
  // The length counts the 8-byte header. An override is written as given (truncated to 32 bits),
  // so tests can write wrong lengths.
  put32(b, lengthOverride >= 0 ? uint32_t(lengthOverride) : uint32_t(payload.size() + 8));
  putType(b, type);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// LBox 1 means a 64-bit XLBox follows. The length counts the 16-byte header, so a 100-byte payload
// gives 116, written as the high word then the low word.
Bytes longBox(const std::string& type, const Bytes& payload) {
  Bytes b;
  put32(b, 1);
  putType(b, type);
  const uint64_t length = payload.size() + 16;
  put32(b, uint32_t(length >> 32));
  put32(b, uint32_t(length));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes signature() { return box("jP  ", {0x0D, 0x0A, 0x87, 0x0A}); }

// Brand, minor version 0, then a compatibility list that starts with the brand and adds "jp2 "
// when the brand is another: "jpx " lists both "jpx " and "jp2 ".
Bytes fileType(const std::string& brand) {
  Bytes p;
  putType(p, brand);
  put32(p, 0);
  putType(p, brand);
  if (brand != "jp2 ") putType(p, "jp2 ");
  return box("ftyp", p);
}

Bytes imageHeader(uint32_t width, uint32_t height, uint16_t components, uint8_t bitsMinus1) {
  Bytes p;
  // Height comes before width in this box.
  put32(p, height);
  put32(p, width);
  put16(p, components);
  p.push_back(bitsMinus1);
  p.push_back(7);  // compression type
  p.push_back(0);
  p.push_back(0);
  return box("ihdr", p);
}

Bytes colourEnumerated(uint32_t space) {
  // Method 1 (enumerated), precedence 0 and approximation 0, then the 32-bit colour space code.
  Bytes p = {1, 0, 0};
  put32(p, space);
  return box("colr", p);
}

Bytes colourIcc(const std::string& space) {
  // A 128-byte zero header plus a tag count of 0 gives a 132-byte profile, whose size goes
  // big-endian into its first four bytes. A space shorter than four characters leaves zeros after
  // it.
  Bytes profile(128, 0);
  put32(profile, 0);  // no tags
  const uint32_t size = uint32_t(profile.size());
  for (int i = 0; i < 4; ++i) profile[size_t(i)] = uint8_t(size >> (24 - 8 * i));
  std::memcpy(&profile[12], "mntr", 4);
  std::memcpy(&profile[16], space.data(), std::min<size_t>(4, space.size()));
  std::memcpy(&profile[36], "acsp", 4);
  // Method 2 (restricted ICC), precedence and approximation 0, the profile.
  Bytes p(3 + profile.size(), 0);
  p[0] = 2;
  std::copy(profile.begin(), profile.end(), p.begin() + 3);
  return box("colr", p);
}

Bytes channelDefinition(const std::vector<ChannelDef>& entries) {
  Bytes p;
  // The entry count is written as 16 bits, followed by three 16-bit fields per entry.
  put16(p, uint16_t(entries.size()));
  for (const auto& e : entries) {
    put16(p, e.channel);
    put16(p, e.type);
    put16(p, e.association);
  }
  return box("cdef", p);
}

Bytes uuid(const std::array<uint8_t, 16>& id, const Bytes& payload) {
  Bytes p(id.begin(), id.end());
  p.insert(p.end(), payload.begin(), payload.end());
  return box("uuid", p);
}

Bytes label(const std::string& text) { return box("lbl ", Bytes(text.begin(), text.end())); }
Bytes xml(const std::string& text) { return box("xml ", Bytes(text.begin(), text.end())); }

Bytes numberList(const std::vector<uint32_t>& numbers) {
  Bytes p;
  for (uint32_t n : numbers) put32(p, n);
  return box("nlst", p);
}

Bytes association(const std::vector<Bytes>& children) { return box("asoc", concat(children)); }

// Box i starts at byte 8i with length (depth - i) * 8, which covers itself and every deeper
// header. Depth 3 gives 24 bytes with lengths 24, 16 and 8, and the innermost box is empty.
Bytes nestedAssociations(size_t depth) {
  Bytes nested(depth * 8);
  for (size_t i = 0; i < depth; ++i) {
    const uint32_t length = uint32_t((depth - i) * 8);
    uint8_t* p = &nested[i * 8];
    p[0] = uint8_t(length >> 24), p[1] = uint8_t(length >> 16), p[2] = uint8_t(length >> 8),
    p[3] = uint8_t(length);
    std::memcpy(p + 4, "asoc", 4);
  }
  return nested;
}
Bytes codestream(const Bytes& j2k) { return box("jp2c", j2k); }

Bytes jp2File(const std::vector<Bytes>& headerBoxes, const std::vector<Bytes>& codestreams,
              const std::vector<Bytes>& extraBoxes, const std::string& brand) {
  Bytes header = concat(headerBoxes);
  // jp2h holds only the header boxes passed in. The extra boxes come before every jp2c box.
  std::vector<Bytes> parts = {signature(), fileType(brand), box("jp2h", header)};
  for (const Bytes& b : extraBoxes) parts.push_back(b);
  for (const Bytes& c : codestreams) parts.push_back(codestream(c));
  return concat(parts);
}

}  // namespace jp2box

namespace {
// Little-endian: the least significant byte comes first.
void putLE32(Bytes& b, uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(uint8_t(v >> s));
}
}  // namespace

// Layout: the tag, two version bytes, eight fixed bytes, and 16 more only for version 0x32 0x10.
// Next come a one-byte chunk count (truncated past 255) and one fixed byte. Each chunk is type,
// subtype, a 32-bit size and its payload, and six fixed bytes close the block.
Bytes qsigBlock(uint8_t version1, uint8_t version2, const std::vector<QsigChunk>& chunks) {
  Bytes b = {'Q', 'S', 'I', 'G', version1, version2};
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(0xA0 + i));
  if (version1 == 0x32 && version2 == 0x10) b.insert(b.end(), 16, 0x5A);
  b.push_back(uint8_t(chunks.size()));
  b.push_back(0x77);
  for (const QsigChunk& c : chunks) {
    b.push_back(c.type);
    b.push_back(c.subType);
    putLE32(b, c.sizeOverride >= 0 ? uint32_t(c.sizeOverride) : uint32_t(c.payload.size()));
    b.insert(b.end(), c.payload.begin(), c.payload.end());
  }
  b.insert(b.end(), 6, 0xEE);
  return b;
}

QsigChunk qsigGeoChunk(const std::array<double, 6>& values) {
  QsigChunk c;
  c.type = 0;
  c.payload.resize(48);
  // The six doubles are copied raw into the 48-byte payload, and the subtype stays 0.
  std::memcpy(c.payload.data(), values.data(), 48);  // little-endian host
  return c;
}

}  // namespace vxtest

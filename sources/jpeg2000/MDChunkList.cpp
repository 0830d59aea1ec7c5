/*
 * Reads and writes a block of metadata chunks: a four-byte magic, two version bytes and kept
 * bytes, a count byte and one more byte, then each chunk as type, subtype, a little-endian 32-bit
 * payload size and the payload, then a trailer. MDChunkList::parse walks the chunks and builds a
 * chunk object for each of types 0 to 2. After the first chunk of any other type, later chunks are
 * stepped over without being kept. getGeoChunk reads the six doubles of the first type-0 chunk.
 */
#include "sources/jpeg2000/MDChunkList.h"

#include <cstring>
#include <new>

namespace Vantrel {

namespace {

constexpr uint8_t kMagic[4] = {'Q', 'S', 'I', 'G'};
constexpr size_t kShortHeader = 14;
constexpr size_t kLongHeader = 30;
constexpr uint8_t kLongVersion1 = 0x32, kLongVersion2 = 0x10;
constexpr size_t kTrailer = 6;

// Puts the bytes together lowest first, so 10 00 00 00 gives 16; a set top bit gives a negative
// value, which parse refuses.
int32_t le32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

}  // namespace

// Writes the same layout parse reads (type, subtype, payload size low byte first, payload); length
// is set to the payload plus the chunk header.
bool MDChunk::write(std::vector<uint8_t>& out, size_t& length) const {
  const std::vector<uint8_t> body = payload();
  out.push_back(uint8_t(m_type));
  out.push_back(m_subType);
  const uint32_t size = uint32_t(body.size());
  for (int s = 0; s < 32; s += 8) out.push_back(uint8_t(size >> s));
  out.insert(out.end(), body.begin(), body.end());
  length = body.size() + kHeaderSize;
  return true;
}

bool GeoMDChunk::read(const uint8_t* bytes, int64_t size) {
  if (size != kPayloadSize) return false;
  m_type = bytes[0];
  m_subType = bytes[1];
  // Stored little-endian like the rest of the block.
  for (int i = 0; i < 6; ++i) {
    uint64_t bits = 0;
    // Walking b from 7 down shifts the first byte of each 8-byte group into the lowest place.
    for (int b = 7; b >= 0; --b) bits = bits << 8 | bytes[kHeaderSize + size_t(i) * 8 + size_t(b)];
    std::memcpy(&m_values[i], &bits, sizeof bits);
  }
  return true;
}

std::vector<uint8_t> GeoMDChunk::payload() const {
  std::vector<uint8_t> out;
  for (double v : m_values) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    for (int b = 0; b < 8; ++b) out.push_back(uint8_t(bits >> (8 * b)));
  }
  return out;
}

bool UserMDChunk::read(const uint8_t* bytes, int64_t size) {
  m_type = bytes[0];
  m_subType = bytes[1];
  m_data.assign(bytes + kHeaderSize, bytes + kHeaderSize + size);
  return true;
}

// Answers -1 for a missing magic or a failed allocation, 2 for a short or inconsistent block, 1
// when an unknown type was met, 0 otherwise; chunks read before a failure stay in the list.
int MDChunkList::parse(const uint8_t* bytes, size_t length) {
  clear();
  if (bytes == nullptr || length < sizeof kMagic || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return -1;
  if (length < kShortHeader + 2) return 2;
  m_version[0] = bytes[4];
  m_version[1] = bytes[5];
  std::memcpy(m_kept, bytes + 6, sizeof m_kept);
  // Only this version pair uses the long header.
  const size_t h = bytes[4] == kLongVersion1 && bytes[5] == kLongVersion2 ? kLongHeader : kShortHeader;
  if (length < h + 2) return 2;
  const unsigned count = bytes[h];
  m_afterCount = bytes[h + 1];
  size_t pos = h + 2;
  bool otherType = false;
  for (unsigned i = 0; i < count; ++i) {
    // pos never passes length, because each step below is checked to fit, so this subtraction
    // cannot wrap.
    if (length - pos < MDChunk::kHeaderSize) return 2;
    const uint8_t type = bytes[pos];
    const int32_t size = le32(bytes + pos + 2);
    // A negative size would move the position back; one past the block
    // would read outside it.
    if (size < 0 || uint64_t(size) > length - pos - MDChunk::kHeaderSize) return 2;
    if (type <= 2) {
      std::unique_ptr<MDChunk> chunk;
      switch (type) {
        case 0:
          chunk.reset(new (std::nothrow) GeoMDChunk());
          break;
        case 1:
          chunk.reset(new (std::nothrow) UserMDChunk());
          break;
        default:
          chunk.reset(new (std::nothrow) CmdLineMDChunk());
          break;
      }
      if (chunk == nullptr) return -1;
      if (!otherType) {
        if (!chunk->read(bytes + pos, size)) return 2;
        m_chunks.push_back(std::move(chunk));
      }
    } else {
      otherType = true;
    }
    pos += size_t(size) + MDChunk::kHeaderSize;
  }
  // The trailer must end exactly where the block ends.
  if (length != pos + kTrailer) return 2;
  return otherType ? 1 : 0;
}

bool MDChunkList::hasGeoChunk() const {
  for (const auto& c : m_chunks)
    if (c->getType() == 0) return true;
  return false;
}

bool MDChunkList::getGeoChunk(double& d0, double& d1, double& d2, double& d3, double& d4, double& d5) const {
  for (const auto& c : m_chunks) {
    if (c->getType() != 0) continue;
    // parse creates type-0 chunks only as GeoMDChunk.
    const double* v = static_cast<const GeoMDChunk*>(c.get())->values();
    d0 = v[0], d1 = v[1], d2 = v[2], d3 = v[3], d4 = v[4], d5 = v[5];
    return true;
  }
  return false;
}

}  // namespace Vantrel

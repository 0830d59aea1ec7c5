#include "tests/support/jpeg2000/JPIPStreamBuilder.h"

namespace vxtest {

namespace {
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
}  // namespace

bool splitIntoTiles(const Bytes& cs, TileSplit& out) {
  out = TileSplit();
  // Marker segments of the main header: SOC, then FFxx Lxx ... until SOT.
  if (cs.size() < 4 || cs[0] != 0xFF || cs[1] != 0x4F) return false;
  size_t pos = 2;
  while (pos + 4 <= cs.size() && !(cs[pos] == 0xFF && cs[pos + 1] == 0x90)) {
    const size_t length = size_t(cs[pos + 2]) << 8 | cs[pos + 3];
    pos += 2 + length;
  }
  if (pos + 12 > cs.size()) return false;
  out.mainHeader.assign(cs.begin(), cs.begin() + long(pos));
  while (pos + 12 <= cs.size() && cs[pos] == 0xFF && cs[pos + 1] == 0x90) {
    const uint32_t tile = uint32_t(cs[pos + 4]) << 8 | cs[pos + 5];
    const uint32_t psot = be32(&cs[pos + 6]);
    if (psot < 14 || pos + psot > cs.size()) return false;
    Bytes& bin = out.tiles[tile];
    bin.insert(bin.end(), cs.begin() + long(pos), cs.begin() + long(pos + psot));
    pos += psot;
  }
  return true;
}

Bytes vbas(uint64_t value, int firstBits, uint8_t firstFlags) {
  // Low groups of 7 bits until what is left fits the first byte's bits.
  std::vector<uint8_t> low;
  uint64_t v = value;
  while (v >= (uint64_t{1} << firstBits)) {
    low.push_back(uint8_t(v & 0x7F));
    v >>= 7;
  }
  Bytes out = {uint8_t(v | firstFlags | (low.empty() ? 0 : 0x80))};
  for (size_t i = low.size(); i-- > 0;) out.push_back(uint8_t(low[i] | (i != 0 ? 0x80 : 0)));
  return out;
}

Bytes jpipMessage(int indicator, int binClass, uint64_t codestream, uint64_t binId, bool last,
                  uint64_t offset, const Bytes& body, uint64_t aux) {
  const uint8_t flags = uint8_t(indicator << 5 | (last ? 0x10 : 0));
  Bytes out = vbas(binId, 4, flags);
  auto append = [&out](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
  if (indicator >= 2) append(vbas(uint64_t(binClass)));
  if (indicator == 3) append(vbas(codestream));
  append(vbas(offset));
  append(vbas(body.size()));
  if (binClass % 2 == 1) append(vbas(aux));
  append(body);
  return out;
}

Bytes jpipEOR(int reason, const Bytes& body) {
  Bytes out = {0x00, uint8_t(reason)};
  const Bytes length = vbas(body.size());
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace vxtest

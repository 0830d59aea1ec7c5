/*
 * Cuts a JPEG 2000 codestream or JP2 file into the data-bins a JPIP server sends, and writes JPIP
 * response messages byte by byte. splitIntoTiles finds the main header and groups tile-parts by
 * tile index. splitIntoPrecincts builds on it: it reads each tile's PLT lengths and walks the
 * tile's progression with the library's precinct order to hand each packet to its precinct bin.
 * vbas is the variable-length encoding that jpipMessage and jpipEOR are built from.
 */
#include "tests/support/jpeg2000/JPIPStreamBuilder.h"

#include "sources/jpeg2000/J2KTilePackets.h"
#include "sources/jpeg2000/JPIPPrecincts.h"

namespace vxtest {

namespace {
// Big-endian 32-bit read; the caller must make sure four bytes are there.
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
}  // namespace

bool splitIntoTiles(const Bytes& cs, TileSplit& out) {
  out = TileSplit();
  // Marker segments of the main header: SOC, then FFxx Lxx ... until SOT.
  if (cs.size() < 4 || cs[0] != 0xFF || cs[1] != 0x4F) return false;
  size_t pos = 2;
  // Each main-header segment is skipped by its length, which counts itself but not the marker,
  // hence 2 + length. A length running past the end stops the loop, and the size check below then
  // fails.
  while (pos + 4 <= cs.size() && !(cs[pos] == 0xFF && cs[pos + 1] == 0x90)) {
    const size_t length = size_t(cs[pos + 2]) << 8 | cs[pos + 3];
    pos += 2 + length;
  }
  // A first SOT needs all 12 of its bytes: marker, Lsot, Isot, Psot, TPsot and TNsot.
  if (pos + 12 > cs.size()) return false;
  out.mainHeader.assign(cs.begin(), cs.begin() + long(pos));
  while (pos + 12 <= cs.size() && cs[pos] == 0xFF && cs[pos + 1] == 0x90) {
    const uint32_t tile = uint32_t(cs[pos + 4]) << 8 | cs[pos + 5];
    const uint32_t psot = be32(&cs[pos + 6]);
    // Psot counts the whole tile-part from its SOT marker; below 14 it cannot hold SOT and SOD, so
    // Psot 0 is refused too.
    if (psot < 14 || pos + psot > cs.size()) return false;
    // Tile-parts of one tile are appended in file order, so tiles[t] becomes that tile's bin. A
    // marker other than SOT, such as EOC, ends the loop with success.
    Bytes& bin = out.tiles[tile];
    bin.insert(bin.end(), cs.begin() + long(pos), cs.begin() + long(pos + psot));
    pos += psot;
  }
  return true;
}

bool splitJP2(const Bytes& file, Bytes& codestream, Bytes& metadataBin0) {
  codestream.clear();
  metadataBin0.clear();
  bool found = false;
  for (size_t pos = 0; pos < file.size();) {
    if (file.size() - pos < 8) return false;
    const uint64_t lbox = be32(&file[pos]);
    const uint32_t type = be32(&file[pos + 4]);
    // Lbox 0 means the box runs to the end of the file; Lbox 1, which needs an XLBox, is refused
    // below.
    const uint64_t length = lbox == 0 ? file.size() - pos : lbox;
    if (lbox == 1 || length < 8 || length > file.size() - pos) return false;
    const auto begin = file.begin() + long(pos), end = begin + long(length);
    // Only the first codestream box is cut out; any later one stays in metadata-bin 0 unchanged.
    if (type == 0x6A703263 && !found) {  // jp2c
      found = true;
      codestream.assign(begin + 8, end);
      // Flags 4 (the codestream stands for itself, CSID), OrigID, the
      // original box's header, EquivID and an empty equivalent header,
      // CSID 0.
      Bytes phld = {0, 0, 0, 4};
      phld.insert(phld.end(), 8, 0);
      // The original box header is copied as its 8 bytes, Lbox and the jp2c type.
      phld.insert(phld.end(), begin, begin + 8);
      phld.insert(phld.end(), 8 + 8 + 8, 0);
      const Bytes box = jp2box::box("phld", phld);
      metadataBin0.insert(metadataBin0.end(), box.begin(), box.end());
    } else {
      metadataBin0.insert(metadataBin0.end(), begin, end);
    }
    pos += size_t(length);
  }
  return found;
}

bool splitIntoPrecincts(const Bytes& cs, PrecinctSplit& out) {
  out = PrecinctSplit();
  TileSplit tiles;
  Vantrel::JPIPPrecinctLayout layout;
  // A POC would change the order within a tile, so such codestreams are refused rather than cut in
  // the wrong places.
  if (!splitIntoTiles(cs, tiles) || !layout.parse(tiles.mainHeader) || layout.layout().hasPOC()) return false;
  out.mainHeader = tiles.mainHeader;
  out.layers = layout.layers();
  for (const auto& tile : tiles.tiles) {
    const uint32_t t = tile.first;
    const Bytes& bytes = tile.second;
    // One tile-part: SOT, its marker segments, SOD, packets.
    if (be32(&bytes[6]) != bytes.size()) return false;
    std::vector<size_t> lengths;
    Bytes& header = out.tileHeaders[t];
    size_t pos = 12;
    while (pos + 2 <= bytes.size() && !(bytes[pos] == 0xFF && bytes[pos + 1] == 0x93)) {
      if (pos + 4 > bytes.size()) return false;
      const size_t length = size_t(bytes[pos + 2]) << 8 | bytes[pos + 3];
      if (pos + 2 + length > bytes.size()) return false;
      // PLT (FF58) segments are left out of the tile header. Their lengths are 7-bit groups with a
      // continuation bit, read from pos+5, past the marker, Lplt and Zplt; for example, bytes 0x81
      // 0x05 give 133.
      if (bytes[pos + 1] == 0x58) {
        uint64_t v = 0;
        for (size_t i = pos + 5; i < pos + 2 + length; ++i) {
          v = v << 7 | (bytes[i] & 0x7F);
          if ((bytes[i] & 0x80) == 0) lengths.push_back(size_t(v)), v = 0;
        }
      } else {
        header.insert(header.end(), bytes.begin() + long(pos), bytes.begin() + long(pos + 2 + length));
      }
      pos += 2 + length;
    }
    // Steps over the SOD marker, so pos now stands at the first packet.
    pos += 2;
    // The packets in the tile's progression order.
    Vantrel::J2KTileStyle style = layout.layout().mainStyle();
    // The tile header's segments are applied over the main coding style before the packet order is
    // worked out.
    if (!layout.layout().tileStyle(header.data(), header.size(), style)) return false;
    std::vector<Vantrel::j2k::PrecinctRef> refs;
    std::vector<uint32_t> order;
    Vantrel::J2KHeaderWork work(UINT64_MAX);
    if (!Vantrel::j2k::precinctOrder(layout.layout(), style, t, refs, order, UINT64_MAX, work)) return false;
    size_t k = 0;
    bool split = true;
    Vantrel::j2k::forEachPacket(style, refs, order, [&](uint32_t, uint32_t index) {
      // A length that runs past the tile, or running out of lengths before packets, sets split to
      // false, and the tile then fails below.
      if (k >= lengths.size() || lengths[k] > bytes.size() - pos) return split = false;
      const Vantrel::j2k::PrecinctRef& p = refs[index];
      const uint64_t id = layout.binId(t, p.component, p.resolution, p.precinct);
      out.precincts[id].insert(out.precincts[id].end(), bytes.begin() + long(pos),
                               bytes.begin() + long(pos + lengths[k]));
      out.packetLengths[id].push_back(lengths[k]);
      pos += lengths[k++];
      return true;
    });
    // Every PLT length must be used, and the packets must end exactly at the tile's end.
    if (!split || k != lengths.size() || pos != bytes.size()) return false;
  }
  return true;
}

// Writes the most significant group first, with bit 0x80 set on every byte but the last. The first
// byte holds only firstBits value bits beside firstFlags. For example, 300 with firstBits 4 gives
// the low group 0x2C, leaving 2, which is below 16, so the bytes are 0x82 0x2C.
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
  // The indicator takes bits 5-6 and the last flag bit 4 of the first byte, leaving 4 bits there
  // for the bin id.
  const uint8_t flags = uint8_t(indicator << 5 | (last ? 0x10 : 0));
  Bytes out = vbas(binId, 4, flags);
  auto append = [&out](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
  if (indicator >= 2) append(vbas(uint64_t(binClass)));
  if (indicator == 3) append(vbas(codestream));
  append(vbas(offset));
  append(vbas(body.size()));
  // Odd classes are the extended forms, which carry an Aux field after the length.
  if (binClass % 2 == 1) append(vbas(aux));
  append(body);
  return out;
}

Bytes jpipEOR(int reason, const Bytes& body) {
  // EOR is a 0x00 byte, the reason code, then the body length as a VBAS.
  Bytes out = {0x00, uint8_t(reason)};
  const Bytes length = vbas(body.size());
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace vxtest

#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "tests/support/jpeg2000/J2KBoxAssembler.h"

namespace vxtest {

// A codestream split the way a JPT-stream serves it: the main header (up to
// the first SOT) and, per tile, its tile-parts concatenated.
struct TileSplit {
  Bytes mainHeader;
  std::map<uint32_t, Bytes> tiles;
};
bool splitIntoTiles(const Bytes& codestream, TileSplit& out);

// A codestream split the way a JPP-stream serves it: per tile its header
// bin (the tile-part header without SOT, SOD and PLT), and per precinct bin
// id its packets, with each packet's length. Packets are cut by the PLT
// lengths the encoder wrote (-PLT), in the tile's progression order (any of
// the five; no POC), one tile-part per tile, no SOP.
struct PrecinctSplit {
  Bytes mainHeader;
  std::map<uint32_t, Bytes> tileHeaders;
  std::map<uint64_t, Bytes> precincts;
  std::map<uint64_t, std::vector<size_t>> packetLengths;
  uint32_t layers = 0;
};
bool splitIntoPrecincts(const Bytes& codestream, PrecinctSplit& out);

// A JP2 file as a JPIP server serves it: its codestream, and metadata-bin
// 0, the file's top-level boxes with the codestream box replaced by a
// placeholder (phld, ISO/IEC 15444-9 A.3.6) that names it. False when the
// file's top-level boxes do not parse or hold no codestream box.
bool splitJP2(const Bytes& file, Bytes& codestream, Bytes& metadataBin0);

// JPIP response messages written independently of the parser (ISO/IEC
// 15444-9, A.2): a VBAS with a chosen number of value bits in its first
// byte, data-bin messages with any indicator, and EOR.
Bytes vbas(uint64_t value, int firstBits = 7, uint8_t firstFlags = 0);
// indicator 3 writes class and codestream, 2 the class, 1 neither.
Bytes jpipMessage(int indicator, int binClass, uint64_t codestream, uint64_t binId, bool last,
                  uint64_t offset, const Bytes& body, uint64_t aux = 0);
Bytes jpipEOR(int reason, const Bytes& body = {});
inline Bytes concatBytes(const std::vector<Bytes>& parts) { return jp2box::concat(parts); }

}  // namespace vxtest

#include "tests/support/jpeg2000/J2KHostile.h"

#include <algorithm>

#include "sources/jpeg2000/J2KCompleter.h"
#include "sources/jpeg2000/JPIPDataBins.h"
#include "tests/support/jpeg2000/JPIPStreamBuilder.h"

namespace vxtest {
namespace j2khostile {

namespace {

constexpr uint32_t kTileSide = 2048;
// SOT's segment (marker included) and SOD.
constexpr size_t kSotBytes = 12, kSodBytes = 2;
// A COM segment: marker, Lcom, Rcom; Lcom counts itself, Rcom and the text.
constexpr size_t kComFieldBytes = 6;
constexpr size_t kMaxComText = 65535 - 4;

void put16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void put32(Bytes& b, uint32_t v) {
  b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// SOC, SIZ (one 8-bit unsigned component, origin 0), COD (one layer
// progression, no levels, 4 x 4 code-blocks, reversible, default
// precincts) and QCD (no quantisation, one band).
Bytes mainHeader(uint32_t width, uint32_t height, uint32_t tileSide, uint16_t layers) {
  Bytes b = {0xFF, 0x4F, 0xFF, 0x51};
  put16(b, 41);
  put16(b, 0);  // Rsiz
  for (uint32_t v : {width, height, 0u, 0u, tileSide, tileSide, 0u, 0u}) put32(b, v);
  put16(b, 1);
  b.insert(b.end(), {0x07, 0x01, 0x01});
  b.insert(b.end(), {0xFF, 0x52, 0x00, 0x0C, 0x00, 0x00});  // Scod, LRCP
  put16(b, layers);
  b.insert(b.end(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x01});  // no MCT, no levels, xcb ycb 4, style, 5/3
  b.insert(b.end(), {0xFF, 0x5C, 0x00, 0x04, 0x40, 0x48});
  return b;
}

// COM segments (Latin text of zeros) of `bytes` bytes in all.
void addPadding(Bytes& b, size_t bytes) {
  while (bytes > 0) {
    size_t text = std::min(bytes - kComFieldBytes, kMaxComText);
    // What is left must be no segment or a whole one.
    if (const size_t rest = bytes - kComFieldBytes - text; rest > 0 && rest < kComFieldBytes)
      text -= kComFieldBytes - rest;
    b.insert(b.end(), {0xFF, 0x64});
    put16(b, uint32_t(text + 4));
    put16(b, 1);
    b.insert(b.end(), text, 0);
    bytes -= kComFieldBytes + text;
  }
}

void addTilePart(Bytes& b, uint32_t tile, uint32_t psot, const Bytes& header) {
  b.insert(b.end(), {0xFF, 0x90, 0x00, 0x0A});
  put16(b, tile);
  put32(b, psot);
  b.insert(b.end(), {0x00, 0x01});  // tile-part 0 of 1
  b.insert(b.end(), header.begin(), header.end());
  b.insert(b.end(), {0xFF, 0x93});
}

}  // namespace

Bytes LayersBomb::codestream(bool whole) const {
  Bytes cs = main;
  constexpr uint32_t kPromisedMore = 1000000;
  const uint32_t psot =
      uint32_t(kSotBytes + tileHeader.size() + kSodBytes + packets.size() + (whole ? 0 : kPromisedMore));
  addTilePart(cs, 0, psot, tileHeader);
  cs.insert(cs.end(), packets.begin(), packets.end());
  if (whole) cs.insert(cs.end(), {0xFF, 0xD9});
  return cs;
}

LayersBomb layersBomb(size_t headers, size_t padding) {
  LayersBomb b;
  b.main = mainHeader(kTileSide, kTileSide, kTileSide, uint16_t(kBombMaxHeaders));
  addPadding(b.main, padding);
  b.packets.assign(headers, 0x80);
  return b;
}

LayersBomb layersBombOfSize(size_t bytes, bool whole) {
  const size_t fixed = layersBomb(0).codestream(whole).size();
  const uint64_t budget = kBudgetPerByte * bytes + kBudgetFloor;
  size_t headers = std::min<uint64_t>((budget - 1) / kBombBlocks, kBombMaxHeaders);
  headers = std::min(headers, bytes - fixed);
  // Padding is none or a whole COM segment: give up headers to make room.
  while (bytes - fixed - headers > 0 && bytes - fixed - headers < kComFieldBytes) --headers;
  return layersBomb(headers, bytes - fixed - headers);
}

LayersBomb layersBombAtTheRule(bool whole) {
  using Vantrel::J2KCompleter;
  const uint64_t tileBlocks = kBombBlocks + 1;
  const uint64_t fixedWork = tileBlocks + 1;
  size_t headers = 0;
  for (;;) {
    const uint64_t bytes = layersBomb(headers + 1).codestream(whole).size();
    const uint64_t allowed = J2KCompleter::kWorkPerByte * bytes + J2KCompleter::kWorkFloor +
                             (J2KCompleter::kRealLayers + 1) * tileBlocks;
    if (fixedWork + (headers + 1) * kBombBlocks > allowed) break;
    ++headers;
  }
  return layersBomb(headers);
}

Bytes emptyTiles(uint32_t tilesAcross, uint32_t tilesDown, bool whole) {
  Bytes cs = mainHeader(tilesAcross * kTileSide, tilesDown * kTileSide, kTileSide, 1);
  const uint32_t tiles = whole ? tilesAcross * tilesDown : 1;
  for (uint32_t t = 0; t < tiles; ++t) {
    addTilePart(cs, t, uint32_t(kSotBytes + kSodBytes + 1), {});
    cs.push_back(0x00);  // the one packet, empty
  }
  if (whole) cs.insert(cs.end(), {0xFF, 0xD9});
  return cs;
}

Bytes jptReply(const Bytes& cs) {
  size_t pos = 2;
  while (pos + 4 <= cs.size() && be16(&cs[pos]) != 0xFF90) pos += 2 + be16(&cs[pos + 2]);
  pos = std::min(pos, cs.size());
  Bytes reply = jpipMessage(3, Vantrel::JPIPClass::kMainHeader, 0, 0, true, 0,
                            Bytes(cs.begin(), cs.begin() + long(pos)));
  // Each tile's tile-parts in codestream order, gathered by tile.
  struct Bin {
    Bytes bytes;
    bool complete = false;
  };
  std::vector<std::pair<uint32_t, Bin>> bins;
  while (pos + kSotBytes <= cs.size() && be16(&cs[pos]) == 0xFF90) {
    const uint32_t tile = be16(&cs[pos + 4]), psot = be32(&cs[pos + 6]);
    const size_t end = psot == 0 ? cs.size() : std::min(cs.size(), pos + psot);
    auto it = std::find_if(bins.begin(), bins.end(), [tile](const auto& b) { return b.first == tile; });
    if (it == bins.end()) it = bins.insert(bins.end(), {tile, Bin()});
    it->second.bytes.insert(it->second.bytes.end(), cs.begin() + long(pos), cs.begin() + long(end));
    it->second.complete = psot != 0 && pos + psot <= cs.size() && cs[pos + 10] + 1 == cs[pos + 11];
    pos = end;
  }
  for (const auto& [tile, bin] : bins)
    reply =
        concatBytes({reply, jpipMessage(3, Vantrel::JPIPClass::kTile, 0, tile, bin.complete, 0, bin.bytes)});
  return reply;
}

std::vector<Input> inputs(bool large) {
  std::vector<Input> out;
  auto add = [&](const std::string& name, const std::string& description, const Bytes& cs) {
    if (!large && cs.size() > 100 * 1000) return;
    out.push_back({name, description, false, cs});
    out.push_back({"jpt-" + name, description + ", as a JPT reply", true, jptReply(cs)});
  };
  for (const bool whole : {false, true}) {
    const std::string end = whole ? "whole" : "cut";
    add("layers-bomb-16-" + end, "2048 x 2048 gray, 65,535 layers, 16 one-byte headers of 2^18 code-blocks",
        layersBomb(16).codestream(whole));
    const std::pair<size_t, const char*> sizes[] = {{65535, "65kb"}, {size_t{1} << 20, "1mb"}};
    for (const auto& [bytes, size] : sizes) {
      const LayersBomb b = layersBombOfSize(bytes, whole);
      add(std::string("layers-bomb-") + size + "-" + end,
          std::to_string(bytes) + " bytes: 2048 x 2048 gray, 65,535 layers, " +
              std::to_string(b.packets.size()) + " one-byte headers of 2^18 code-blocks, COM padding",
          b.codestream(whole));
    }
    add("layers-bomb-edge-" + end,
        "2048 x 2048 gray, 65,535 layers, as many one-byte headers of 2^18 code-blocks as the work rule "
        "allows",
        layersBombAtTheRule(whole).codestream(whole));
    for (const uint32_t side : {32u, 128u})
      add("empty-tiles-" + std::to_string(side * side) + "-" + end,
          std::to_string(side * side) + " tiles of 2048 x 2048 gray, 4 x 4 code-blocks, " +
              (whole ? "every tile" : "tile 0 only") + " of one empty packet",
          emptyTiles(side, side, whole));
  }
  return out;
}

}  // namespace j2khostile
}  // namespace vxtest

#include "sources/jpeg2000/J2KAbsentTile.h"

#include "sources/jpeg2000/J2KLimits.h"
#include "sources/jpeg2000/J2KMarkers.h"

namespace Vantrel {

using namespace j2k;

bool J2KAbsentTile::prepare(const J2KCodestreamLayout& layout, const uint8_t* h, size_t size) {
  m_header.clear();
  if (size < 6) return false;
  bool haveCod = false;
  // Each COD or COC without SOP, EPH or precinct sizes, and with one layer;
  // the main header's COCs come after, as they must override the COD.
  for (const bool cod : {true, false}) {
    const bool read = forEachSegment(h, size, 4 + size_t(be16(h + 4)), nullptr, [&](const Segment& g) {
      if (g.marker != (cod ? kCOD : kCOC)) return true;
      const size_t id = cod ? 0 : (layout.components() < 257 ? 1 : 2);
      // COD keeps Scod, progression, layers, MCT and five SPcod bytes (10). COC keeps its
      // component index (1 byte below 257 components, else 2), Scoc and five SPcoc bytes, so
      // precinct sizes are dropped. A shorter segment fails prepare.
      if (g.length < id + (cod ? 10 : 6)) return false;
      std::vector<uint8_t> body(g.body, g.body + id + (cod ? 10 : 6));
      body[id] = 0;  // Scod, Scoc
      if (cod) body[2] = 0, body[3] = 1;
      const size_t length = body.size() + 2;
      m_header.insert(m_header.end(),
                      {0xFF, uint8_t(cod ? 0x52 : 0x53), uint8_t(length >> 8), uint8_t(length)});
      m_header.insert(m_header.end(), body.begin(), body.end());
      haveCod = haveCod || cod;
      return true;
    });
    if (!read) return false;
  }
  return haveCod && layout.tileStyle(m_header.data(), m_header.size(), m_style);
}

uint64_t J2KAbsentTile::bytes(const J2KCodestreamLayout& layout, uint32_t tile) const {
  // SOT, header, SOD (2), then a byte per precinct: a 14-byte COD and six one-precinct resolutions
  // give kSOTSize + 14 + 2 + 6.
  uint64_t n = kSOTSize + m_header.size() + 2;
  for (uint32_t c = 0; c < m_style.components.size(); ++c)
    for (uint32_t r = 0; r <= m_style.components[c].levels; ++r) n += layout.precincts(m_style, tile, c, r);
  return n;
}

bool J2KAbsentTile::append(const J2KCodestreamLayout& layout, uint32_t tile, std::vector<uint8_t>& out,
                           J2KHeaderWork& work) const {
  const size_t sot = out.size();
  const uint8_t sotBytes[kSOTSize] = {0xFF, 0x90, 0x00, 0x0A, uint8_t(tile >> 8), uint8_t(tile), 0, 0,
                                      0,    0,    0,    1};
  out.insert(out.end(), sotBytes, sotBytes + kSOTSize);
  out.insert(out.end(), m_header.begin(), m_header.end());
  out.push_back(0xFF);
  out.push_back(0x93);
  for (uint32_t c = 0; c < m_style.components.size(); ++c)
    for (uint32_t r = 0; r <= m_style.components[c].levels; ++r) {
      const uint64_t n = layout.precincts(m_style, tile, c, r);
      if (!work.charge(n + 1) || out.size() + n > J2KLimits::kMaxOutputBytes) return false;
      out.insert(out.end(), size_t(n), 0x00);
    }
  // Psot, at SOT's offset 6, counts the whole tile-part from its marker; it stays 0 until that
  // length is known.
  putBe32(&out[sot + 6], uint32_t(out.size() - sot));
  return true;
}

}  // namespace Vantrel

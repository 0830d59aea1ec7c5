#include "sources/jpeg2000/J2KWindow.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Vantrel {

namespace {

constexpr uint16_t kSIZ = 0xFF51, kPPM = 0xFF60;
constexpr uint8_t kEOC[2] = {0xFF, 0xD9};
// Where SIZ's image and tile grid fields lie from its marker: Xsiz, Ysiz,
// XOsiz, YOsiz, XTsiz, YTsiz, XTOsiz, YTOsiz.
constexpr size_t kSizImage = 6, kSizTileGrid = 30;
// Where the components' Ssiz, XRsiz, YRsiz start from the marker.
constexpr size_t kSizComponents = 40, kSizComponentBytes = 3;
constexpr uint8_t kSigned = 0x80, kWidestPrecision = 31;

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
void putBe32(uint8_t* p, uint64_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

}  // namespace

J2KWindowStream::~J2KWindowStream() = default;

void J2KWindowStream::addBytes(const uint8_t* data, size_t n) {
  if (n == 0) return;
  m_pieces.push_back({m_length, n, From::kBytes, m_bytes.size()});
  m_bytes.insert(m_bytes.end(), data, data + n);
  m_length += n;
}

void J2KWindowStream::addHeaderRun(size_t from, size_t to) {
  if (to <= from) return;
  m_pieces.push_back({m_length, to - from, From::kHeader, from});
  m_length += to - from;
}

void J2KWindowStream::addSource(uint64_t from, uint64_t n) {
  if (n == 0) return;
  m_pieces.push_back({m_length, n, From::kSource, from});
  m_length += n;
}

bool J2KWindowStream::addHeader(const J2KCodestreamLayout& layout, const J2KMainHeader& header, uint32_t p0,
                                uint32_t q0, uint32_t p1, uint32_t q1, bool rawColour) {
  const uint32_t across = layout.tilesAcross();
  if (header.kept == nullptr) return false;
  const std::vector<uint8_t>& h = *header.kept;
  if (across == 0 || p0 > p1 || q0 > q1 || p1 >= across || uint64_t(q1 + 1) * across > layout.tiles() ||
      h.size() < 4 + 38 || be16(&h[2]) != kSIZ)
    return false;
  // The image area narrowed to the tiles and the grid's origin moved to
  // the first of them.
  const size_t lsiz = be16(&h[4]);
  if (h.size() < 4 + lsiz) return false;
  std::vector<uint8_t> siz(h.begin(), h.begin() + long(4 + lsiz));
  const int64_t tx0 = layout.tileX0() + int64_t(p0) * layout.tileWidth();
  const int64_t ty0 = layout.tileY0() + int64_t(q0) * layout.tileHeight();
  const int64_t x1 = std::min(layout.x1(), layout.tileX0() + int64_t(p1 + 1) * layout.tileWidth());
  const int64_t y1 = std::min(layout.y1(), layout.tileY0() + int64_t(q1 + 1) * layout.tileHeight());
  uint8_t* f = siz.data() + 2;
  putBe32(f + kSizImage, uint64_t(x1));
  putBe32(f + kSizImage + 4, uint64_t(y1));
  putBe32(f + kSizImage + 8, uint64_t(std::max(layout.x0(), tx0)));
  putBe32(f + kSizImage + 12, uint64_t(std::max(layout.y0(), ty0)));
  putBe32(f + kSizTileGrid, uint64_t(tx0));
  putBe32(f + kSizTileGrid + 4, uint64_t(ty0));
  if (rawColour) {
    // Ssiz holds the precision less one. The transform's values, and those
    // of lower resolutions, which the wavelet lets overshoot, pass the
    // samples' range: the widest the decoder takes.
    if (siz.size() < 2 + kSizComponents + 3 * kSizComponentBytes) return false;
    for (size_t c = 0; c < 3; ++c)
      f[kSizComponents + c * kSizComponentBytes] = kSigned | (kWidestPrecision - 1);
  }
  addBytes(siz.data(), siz.size());
  // The other segments are read where the header is held, which keeps
  // none that no decode reads: a window copies only what it changes. Packed
  // headers are left out: a survey that finds them makes no windows, and
  // the description reads none (the decoder would copy them all).
  m_header = header.kept;
  size_t run = siz.size(), pos = siz.size();
  while (h.size() - pos >= 4) {
    const size_t length = be16(&h[pos + 2]);
    if (length < 2 || h.size() - pos - 2 < length) break;
    if (be16(&h[pos]) == kPPM) {
      addHeaderRun(run, pos);
      run = pos + 2 + length;
    }
    pos += 2 + length;
  }
  addHeaderRun(run, pos);
  return true;
}

std::unique_ptr<J2KWindowStream> J2KWindowStream::make(const J2KSurvey& survey, VXIOStreamInf* source,
                                                       uint64_t begin, uint32_t p0, uint32_t q0, uint32_t p1,
                                                       uint32_t q1, bool everyTile, bool rawColour) {
  const J2KCodestreamLayout& layout = survey.layout;
  if (!survey.windowed || source == nullptr || survey.tiles.size() != layout.tiles()) return nullptr;
  std::unique_ptr<J2KWindowStream> w(new (std::nothrow) J2KWindowStream());
  if (w == nullptr || !w->addHeader(layout, survey.mainHeader, p0, q0, p1, q1, rawColour)) return nullptr;
  w->m_source = source;
  w->m_ahead.reset(new (std::nothrow) J2KReadAhead(source, 0, UINT64_MAX));
  if (w->m_ahead == nullptr) return nullptr;
  // The tiles with data, each tile-part's SOT with the tile's index in the
  // window, the rest where it lies.
  const uint32_t across = layout.tilesAcross();
  const uint32_t wide = p1 - p0 + 1;
  for (uint32_t q = q0; q <= q1; ++q)
    for (uint32_t p = p0; p <= p1; ++p) {
      const uint32_t tile = q * across + p;
      if (tile >= survey.decoded.size() || (survey.decoded[tile] == 0 && !everyTile)) continue;
      const uint32_t index = (q - q0) * wide + (p - p0);
      for (const J2KPartPlace& part : survey.tiles[tile].parts) {
        // Its length written out: a last tile-part that runs to the end
        // of the codestream (Psot 0) need not be the window's last.
        if (part.length < 12 || part.length > UINT32_MAX) return nullptr;
        uint8_t sot[10] = {0xFF, 0x90, 0x00, 0x0A, uint8_t(index >> 8), uint8_t(index)};
        if (part.kept.empty()) {
          putBe32(sot + 6, part.length);
          w->addBytes(sot, sizeof sot);
          w->addSource(begin + part.at + sizeof sot, part.length - sizeof sot);
          continue;
        }
        // Its header less what no decode reads: TPsot and TNsot, then the
        // segments kept, SOD and the packets.
        uint64_t length = 12;
        for (const auto& run : part.kept) length += run.second;
        putBe32(sot + 6, length);
        w->addBytes(sot, sizeof sot);
        w->addSource(begin + part.at + sizeof sot, 2);
        for (const auto& run : part.kept) w->addSource(begin + run.first, run.second);
      }
    }
  w->addBytes(kEOC, sizeof kEOC);
  return w;
}

std::unique_ptr<J2KWindowStream> J2KWindowStream::ofHeader(const J2KMainHeader& mainHeader) {
  J2KCodestreamLayout layout;
  if (mainHeader.kept == nullptr || !layout.parseHeader(mainHeader.kept->data(), mainHeader.kept->size()))
    return nullptr;
  std::unique_ptr<J2KWindowStream> w(new (std::nothrow) J2KWindowStream());
  if (w == nullptr || !w->addHeader(layout, mainHeader, 0, 0, 0, 0, false)) return nullptr;
  // Tile 0, one tile-part of no packets.
  const uint8_t part[] = {0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x01, 0xFF, 0x93};
  w->addBytes(part, sizeof part);
  w->addBytes(kEOC, sizeof kEOC);
  return w;
}

std::unique_ptr<J2KWindowStream> J2KWindowStream::ofCodestream(const J2KMainHeader& mainHeader,
                                                               VXIOStreamInf* source, uint64_t begin,
                                                               uint64_t end) {
  if (mainHeader.kept == nullptr || source == nullptr || end < begin || end - begin < mainHeader.length)
    return nullptr;
  std::unique_ptr<J2KWindowStream> w(new (std::nothrow) J2KWindowStream());
  if (w == nullptr) return nullptr;
  w->m_source = source;
  w->m_ahead.reset(new (std::nothrow) J2KReadAhead(source, 0, UINT64_MAX));
  if (w->m_ahead == nullptr) return nullptr;
  w->m_header = mainHeader.kept;
  w->addHeaderRun(0, mainHeader.kept->size());
  w->addSource(begin + mainHeader.length, end - begin - mainHeader.length);
  return w;
}

uint32_t J2KWindowStream::read(void* buffer, uint32_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  // The piece that holds m_pos: the last that starts at or before it.
  auto it = std::upper_bound(m_pieces.begin(), m_pieces.end(), m_pos,
                             [](uint64_t pos, const Piece& p) { return pos < p.at; });
  if (it != m_pieces.begin()) --it;
  for (; done < count && it != m_pieces.end() && m_pos < m_length; ++it) {
    const Piece& p = *it;
    if (m_pos < p.at || m_pos >= p.at + p.size) continue;
    const uint64_t skip = m_pos - p.at;
    const uint32_t n = uint32_t(std::min<uint64_t>(count - done, p.size - skip));
    if (p.kind == From::kSource) {
      if (!m_ahead->read(p.from + skip, out + done, n)) {
        m_error = m_source->lastError() != 0 ? m_source->lastError() : int(VX_ERR_J2K_FILE_READ);
        break;
      }
    } else {
      const uint8_t* bytes = p.kind == From::kHeader ? m_header->data() : m_bytes.data();
      std::memcpy(out + done, bytes + p.from + skip, n);
    }
    done += n;
    m_pos += n;
  }
  m_atEnd = done < count;
  return done;
}

VXStatus J2KWindowStream::seek(int64_t offset, int origin) {
  const int64_t base = origin == VX_SEEK_BEGIN     ? 0
                       : origin == VX_SEEK_CURRENT ? int64_t(m_pos)
                       : origin == VX_SEEK_END     ? int64_t(m_length)
                                                   : -1;
  if (base < 0) return VX_ERR_J2K_FILE_READ;
  const int64_t to = base + offset;
  if (to < 0 || uint64_t(to) > m_length) return VX_ERR_J2K_FILE_READ;
  m_pos = uint64_t(to);
  m_atEnd = false;
  return VX_OK;
}

}  // namespace Vantrel

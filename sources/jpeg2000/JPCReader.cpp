#include "sources/jpeg2000/JPCReader.h"

#include <openjpeg.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <thread>
#include <tuple>

#include "foundation/base/VXBaseUtils.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIImage.h"
#include "foundation/model/VXIMetadataAccessor.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "sources/jpeg2000/J2KWindow.h"
#include "sources/jpeg2000/Jpeg2000ReaderSource.h"

namespace Vantrel {

namespace {

constexpr uint32_t kMaxComponents = 65535;
constexpr uint32_t kMaxPrecision = 16;
constexpr int kLastProgression = 4;  // CPRL
constexpr uint32_t kOpacityAlpha = 0x10000;
constexpr uint32_t kOpacityPremultiplied = 0x30000;
// Enumerated colour spaces of the colr box.
constexpr int kEnumCMY = 11, kEnumCMYK = 12, kEnumSRGB = 16, kEnumGray = 17, kEnumESRGB = 20, kEnumROMM = 21;

// ceil(n / 2^r) for any sign of n.
int64_t ceilShift(int64_t n, int r) {
  const int64_t d = int64_t{1} << r;
  return n >= 0 ? (n + d - 1) / d : -((-n) / d);
}

// Samples of at most 16 bits: the clamp in 32 bits, which vectorises.
template <class T>
void copyRow(T* out, const OPJ_INT32* in, int64_t count, int32_t lo, int32_t hi) {
  for (int64_t i = 0; i < count; ++i) out[i] = T(std::min(std::max(in[i], lo), hi));
}

// Calls rows(y0, y1) over [first, last), split across the scheduler's
// threads when there are enough samples to pay for it.
template <class Rows>
void forRows(int64_t first, int64_t last, uint64_t samplesPerRow, bool threads, const Rows& rows) {
  constexpr uint64_t kThreadedCopy = uint64_t{1} << 18;
  if (!threads || uint64_t(last - first) * samplesPerRow < kThreadedCopy || last - first < 2) {
    rows(first, last);
    return;
  }
  const int64_t grain =
      std::max<int64_t>(1, int64_t(kThreadedCopy / 4 / std::max<uint64_t>(samplesPerRow, 1)));
  tbb::parallel_for(tbb::blocked_range<int64_t>(first, last, grain),
                    [&](const tbb::blocked_range<int64_t>& r) { rows(r.begin(), r.end()); });
}

}  // namespace

JPCReader* JPCReader::create() { return new (std::nothrow) JPCReader(); }

JPCReader::JPCReader() : VXIGeoImageReader(true) {}

JPCReader::~JPCReader() {
  dropAreas();
  if (m_source != nullptr) m_source->closeCodestream(m_index);
}

const char* JPCReader::getSourceName() const { return m_source != nullptr ? m_source->getName() : nullptr; }

VXStatus JPCReader::initialize(VXIImageStageManager* manager, Jpeg2000ReaderSource* source, int index,
                               bool persistent, double rate, const VXIMetadataDatabase* metadata) {
  if (source == nullptr) return VX_ERR_NULL_ARG;
  m_manager = VXICountedRef<VXIImageStageManager>(manager);
  m_source = source;
  m_index = index;
  m_persistent = persistent;
  return statusOfAnyCall(
      [&]() -> VXStatus {
        if (VXStatus st = readCodestreamParams(rate); st != VX_OK) return st;
        return initImageProps(metadata);
      },
      VX_ERR_NO_MEMORY, VX_ERR_J2K_CATCH_ALL);
}

VXStatus JPCReader::readCodestreamParams(double rate) {
  if (VXStatus st = m_source->openCodestream(m_index); st != VX_OK) return st;
  const J2KCodestreamInfo* info = m_source->getCodestreamInfo(m_index);
  if (info == nullptr) return VX_ERR_J2K_COMPONENT_INDEX;
  m_info = *info;
  if (m_info.components.size() > kMaxComponents) return VX_ERR_J2K_COMPONENT_COUNT;
  if (m_info.components.empty()) return VX_ERR_J2K_COMPONENTS_DIFFER;
  m_x0 = int32_t(std::min<uint32_t>(m_info.x0, INT32_MAX));
  m_y0 = int32_t(std::min<uint32_t>(m_info.y0, INT32_MAX));
  const J2KComponentInfo& first = m_info.components[0];
  for (const J2KComponentInfo& c : m_info.components)
    if (c.precision != first.precision || c.isSigned != first.isSigned) return VX_ERR_J2K_COMPONENTS_DIFFER;
  m_layers = m_info.layers;
  if (m_info.progression < 0 || m_info.progression > kLastProgression) return VX_ERR_J2K_LAYOUT;
  m_byteLimit = 0;
  if (rate > 0) {
    uint64_t w = 0, h = 0;
    for (const J2KComponentInfo& c : m_info.components) {
      w = std::max<uint64_t>(w, c.w);
      h = std::max<uint64_t>(h, c.h);
    }
    const double limit = double(w * h) * rate * 0.125;
    m_byteLimit = limit >= double(std::numeric_limits<int64_t>::max()) ? 0 : uint64_t(limit);
    if (m_byteLimit == 0) m_byteLimit = 1;  // a positive rate always limits
  }
  return VX_OK;
}

VXIColorSpace JPCReader::colourSpace() const {
  const int components = int(m_info.components.size());
  const J2KLayerDescription* layer = m_source->getLayerDescription();
  if (layer == nullptr || !layer->hasColour || !layer->hasChannels) {
    if (components == 1) return VXI_CS_GRAY;
    if (components == 3) return VXI_CS_RGB;
    return VXI_CS_MULTISPECTRAL;
  }
  int n = components;
  const int colours = layer->colourCount();
  uint32_t alpha = 0;
  if (n != colours) {
    // Opacity that covers every colour from one and the same component.
    auto covers = [&](int type) {
      if (colours <= 0 || m_index != 0) return false;
      int component = -1, palette = -1;
      for (int k = 0; k < colours; ++k) {
        const J2KLayerDescription::Channel* found = nullptr;
        for (const auto& c : layer->channels)
          if (c.type == type && (c.association == k + 1 || c.association == 0)) {
            found = &c;
            break;
          }
        if (found == nullptr) return false;
        if (k == 0) {
          component = found->component;
          palette = found->palette;
        } else if (found->component != component || found->palette != palette) {
          return false;
        }
      }
      return component != -1;
    };
    if (covers(1)) {
      alpha = kOpacityAlpha;
    } else if (covers(2)) {
      alpha = kOpacityPremultiplied;
    } else {
      return VXI_CS_MULTISPECTRAL;
    }
    --n;
  }
  VXIColorSpace cs = VXI_CS_MULTISPECTRAL;
  if (layer->enumerated < 0) {
    if (layer->iccColours == 3 && n == 3) cs = VXI_CS_RGB;
    if (layer->iccColours == 1 && n == 1) cs = VXI_CS_GRAY;
  } else {
    switch (layer->enumerated) {
      case kEnumCMY:
        cs = n == 3 ? VXI_CS_CMY : cs;
        break;
      case kEnumCMYK:
        cs = n == 4 ? VXI_CS_CMYK : cs;
        break;
      case kEnumSRGB:
      case kEnumESRGB:
      case kEnumROMM:
        cs = n == 3 ? VXI_CS_RGB : cs;
        break;
      case kEnumGray:
        cs = n == 1 ? VXI_CS_GRAY : cs;
        break;
      default:
        break;
    }
  }
  return cs | VXIColorSpace(alpha);
}

VXStatus JPCReader::initImageProps(const VXIMetadataDatabase* metadata) {
  if (VXStatus st = init(false); st != VX_OK) return st;
  VXIMetadataDatabase* own = getOwnMetadata();
  if (metadata != nullptr && own != nullptr) {
    if (VXStatus st = own->merge(*metadata); st != VX_OK) return st;
  }
  const J2KComponentInfo& first = m_info.components[0];
  for (const J2KComponentInfo& c : m_info.components)
    if (c.x0 != first.x0 || c.y0 != first.y0 || c.w != first.w || c.h != first.h)
      return VX_ERR_J2K_COMPONENTS_DIFFER;
  if (first.w == 0 || first.h == 0 || first.w > INT32_MAX || first.h > INT32_MAX)
    return VX_ERR_J2K_COMPONENTS_DIFFER;
  if (VXStatus st = setDimensions(first.w, first.h); st != VX_OK) return st;

  const VXIColorSpace cs = colourSpace();
  VXIDataType type;
  if (first.precision <= 8) {
    type = first.isSigned ? VXI_DT_SINT8 : VXI_DT_UINT8;
  } else if (first.precision <= kMaxPrecision) {
    type = first.isSigned ? VXI_DT_SINT16 : VXI_DT_UINT16;
  } else {
    return VX_ERR_J2K_BIT_DEPTH;
  }
  VXIPixel pixel(cs, uint16_t(m_info.components.size()), type, nullptr);
  for (uint16_t b = 0; b < pixel.getNumBands(); ++b)
    pixel.getSample(b)->setPrecision(int32_t(first.precision));
  if (VXStatus st = setPixelProps(pixel); st != VX_OK) return st;
  if (VXStatus st = setDefaultGeoCoord(*this); st != VX_OK) return st;
  if (VXStatus st = initFromMetadata(own, pixel, false, true); st != VX_OK) return st;

  int r = m_info.minLevels;
  while (r > 1) {
    const int64_t w = ceilShift(int64_t(m_x0) + first.w, r) - ceilShift(m_x0, r);
    const int64_t h = ceilShift(int64_t(m_y0) + first.h, r) - ceilShift(m_y0, r);
    if (w >= kMinSide && h >= kMinSide) break;
    --r;
  }
  if (VXStatus st = setMagnification(std::ldexp(1.0, -r), 1.0); st != VX_OK) return st;

  if (VXIOStreamInf* world = m_source->getWorldFileStream()) {
    if (VXStatus st = world->open(); st != VX_OK) return st;
    bool found = false;
    const VXStatus st = readWorldFileStream(*world, found, false);
    const VXStatus closed = world->close();
    if (st != VX_OK) return st;
    if (closed != VX_OK) return closed;
  }
  return VX_OK;
}

VXStatus JPCReader::getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const {
  if (!(magnification >= getMinMagnification() && magnification <= getMaxMagnification()))
    return VX_ERR_MAGNIFICATION;
  const int r = levelFromMagnification(magnification);
  if (r < 0 || r > 31 || m_info.components.empty()) return VX_ERR_MAGNIFICATION;
  const J2KComponentInfo& first = m_info.components[0];
  width = uint32_t(ceilShift(int64_t(m_x0) + first.w, r) - ceilShift(m_x0, r));
  height = uint32_t(ceilShift(int64_t(m_y0) + first.h, r) - ceilShift(m_y0, r));
  return VX_OK;
}

uint32_t JPCReader::getModifications(const VXIScene& scene) const {
  uint32_t flags = 0;
  if (VXIMetadataAccessor(getMetadata()).getModifications(flags) != VX_OK) flags = VXI_MOD_FILTERED;
  const double mag = scene.getMagnification();
  if (mag != 1.0 && mag >= getMinMagnification() && mag <= getMaxMagnification()) flags |= VXI_MOD_SCALED;
  return flags;
}

VXStatus JPCReader::decodeBegin(const VXIPixel& pixel, const VXIScene& scene) {
  return statusOfAnyCall(
      [&]() -> VXStatus {
        if (m_decodes > 0 && !m_persistent) return VX_ERR_J2K_STATE;
        ++m_decodes;
        m_active = false;
        const int r = levelFromMagnification(scene.getMagnification());
        if (r < 0 || r > m_info.minLevels) return VX_ERR_MAGNIFICATION;
        if (VXStatus st = m_source->prepareCodestream(m_index); st != VX_OK) return st;
        // New bytes (JPIP) make what was decoded before stale.
        const uint64_t version = m_source->getCodestreamVersion(m_index);
        if (version != m_version) {
          dropAreas();
          m_limited.reset();
          m_limitedSurveyed = false;
          m_version = version;
        }
        std::vector<uint32_t> wanted;
        for (uint16_t i = 0; i < pixel.getNumBands(); ++i) {
          const int32_t b = pixel.getSample(i)->getBandIndex();
          if (b < 0 || size_t(b) >= m_info.components.size()) return VX_ERR_J2K_COMPONENT_INDEX;
          wanted.push_back(uint32_t(b));
        }
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        // The inverse colour transform needs its three components: with it,
        // all are decoded and the wanted ones picked.
        const bool all = wanted.size() == m_info.components.size() || (m_info.mct && wanted.front() < 3);
        m_decoded = all ? std::vector<uint32_t>() : wanted;

        m_reduce = r;
        m_x0r = shiftRoundUp(m_x0, r);
        m_y0r = shiftRoundUp(m_y0, r);
        uint32_t w = 0, h = 0;
        if (VXStatus st = getDimsAtMag(std::ldexp(1.0, -r), w, h); st != VX_OK) return st;
        m_rx0 = std::max<int64_t>(int64_t(scene.getFirstCol()) + m_x0r, m_x0r);
        m_ry0 = std::max<int64_t>(int64_t(scene.getFirstRow()) + m_y0r, m_y0r);
        m_rx1 =
            std::min<int64_t>(int64_t(scene.getFirstCol()) + scene.getNumCols() + m_x0r, int64_t(m_x0r) + w);
        m_ry1 =
            std::min<int64_t>(int64_t(scene.getFirstRow()) + scene.getNumRows() + m_y0r, int64_t(m_y0r) + h);
        if (m_rx1 <= m_rx0 || m_ry1 <= m_ry0) return VX_ERR_J2K_DECODE_START;
        m_active = true;
        return VX_OK;
      },
      VX_ERR_NO_MEMORY, VX_ERR_J2K_CATCH_ALL);
}

VXStatus JPCReader::codestreamRange(VXIOStreamInf*& stream, uint64_t& begin, uint64_t& end) {
  if (VXStatus st = m_source->getCodestreamRange(m_index, stream, begin, end); st != VX_OK) return st;
  m_survey = m_source->getSurvey(m_index);
  // The rate's limit cuts the codestream: what it keeps is completed once
  // and decoded like any whole codestream.
  if (m_byteLimit > 0 && end - begin > m_byteLimit) {
    if (m_limited == nullptr) {
      if (VXStatus st = completeCodestream(stream, begin, begin + m_byteLimit, m_limited); st != VX_OK)
        return st;
      m_limitedSurveyed = surveyCodestream(m_limited.get(), 0, m_limited->length(), m_limitedSurvey) == VX_OK;
    }
    stream = m_limited.get();
    begin = 0;
    end = m_limited->length();
    m_survey = m_limitedSurveyed ? &m_limitedSurvey : nullptr;
  }
  return VX_OK;
}

JPCReader::Rect JPCReader::levelImage() const {
  const int r = m_reduce;
  return {ceilShift(m_info.x0, r), ceilShift(m_info.y0, r), ceilShift(m_info.x1, r), ceilShift(m_info.y1, r)};
}

JPCReader::Rect JPCReader::tileRect(int64_t p, int64_t q) const {
  const int r = m_reduce;
  const int64_t tw = std::max<int64_t>(m_info.tileWidth, 1), th = std::max<int64_t>(m_info.tileHeight, 1);
  const int64_t x0 = std::max<int64_t>(m_info.tileX0 + p * tw, m_info.x0);
  const int64_t y0 = std::max<int64_t>(m_info.tileY0 + q * th, m_info.y0);
  const int64_t x1 = std::min<int64_t>(m_info.tileX0 + (p + 1) * tw, m_info.x1);
  const int64_t y1 = std::min<int64_t>(m_info.tileY0 + (q + 1) * th, m_info.y1);
  return {ceilShift(x0, r), ceilShift(y0, r), ceilShift(x1, r), ceilShift(y1, r)};
}

int32_t JPCReader::knownValue(uint32_t component) const {
  // Every coefficient of a tile without data is zero: the inverse wavelet
  // and colour transforms keep zero, and the level shift makes it the mid
  // value of an unsigned component.
  const J2KComponentInfo& c = m_info.components[component];
  if (c.isSigned || c.precision == 0) return 0;
  return int32_t(int64_t{1} << (std::min<uint32_t>(c.precision, 31) - 1));
}

bool JPCReader::usable(const Area& a) const {
  return a.level == m_reduce && (a.components.empty() || a.components == m_decoded);
}

namespace {

// Appends to out the parts of r outside cut.
template <class Rect>
void subtract(const Rect& r, const Rect& cut, std::vector<Rect>& out) {
  const Rect i = r.meet(cut);
  if (i.empty()) {
    out.push_back(r);
    return;
  }
  if (r.y0 < i.y0) out.push_back({r.x0, r.y0, r.x1, i.y0});
  if (i.y1 < r.y1) out.push_back({r.x0, i.y1, r.x1, r.y1});
  if (r.x0 < i.x0) out.push_back({r.x0, i.y0, i.x0, i.y1});
  if (i.x1 < r.x1) out.push_back({i.x1, i.y0, r.x1, i.y1});
}

}  // namespace

void JPCReader::tilesMeeting(const Rect& r, int64_t& p0, int64_t& q0, int64_t& p1, int64_t& q1) const {
  // The tile whose level rectangle holds level column v: its full
  // resolution start is at most v * 2^r.
  auto tileOf = [this](int64_t v, int64_t origin, int64_t size, int64_t count) {
    return std::clamp<int64_t>(((v << m_reduce) - origin) / std::max<int64_t>(size, 1), 0,
                               std::max<int64_t>(count, 1) - 1);
  };
  p0 = tileOf(r.x0, m_info.tileX0, m_info.tileWidth, m_info.tilesX);
  p1 = tileOf(r.x1 - 1, m_info.tileX0, m_info.tileWidth, m_info.tilesX);
  q0 = tileOf(r.y0, m_info.tileY0, m_info.tileHeight, m_info.tilesY);
  q1 = tileOf(r.y1 - 1, m_info.tileY0, m_info.tileHeight, m_info.tilesY);
}

namespace {

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// [v0, v1) widened to multiples of g.
void snap(int64_t& v0, int64_t& v1, int64_t g) {
  v0 = v0 >= 0 ? v0 / g * g : -((-v0 + g - 1) / g * g);
  v1 = v1 >= 0 ? (v1 + g - 1) / g * g : -((-v1) / g * g);
}

}  // namespace

uint64_t JPCReader::unitMemory(const Rect& rect, int64_t p0, int64_t q0, int64_t p1, int64_t q1) const {
  const uint64_t planes = m_decoded.empty() ? m_info.components.size() : m_decoded.size();
  const int64_t across = std::max<int64_t>(m_info.tilesX, 1);
  const uint64_t tiles = uint64_t(p1 - p0 + 1) * uint64_t(q1 - q0 + 1);
  uint64_t most = 0, mostArea = 0;
  bool wholeTile = false;
  for (int64_t q = q0; q <= q1; ++q)
    for (int64_t p = p0; p <= p1; ++p) {
      const Rect t = tileRect(p, q).meet(levelImage());
      mostArea = std::max(mostArea, t.meet(rect).area());
      wholeTile = p0 == p1 && q0 == q1 && t.meet(rect).area() == t.area();
      if (const J2KSurvey::Tile* st = surveyTile(q * across + p))
        most = std::max(most, saturatingAdd(st->blocks * J2KCodec::kBlockBytes, st->bytes));
    }
  const uint64_t header =
      tiles * (J2KCodec::kTileBytes + J2KCodec::kTileComponentBytes * m_info.components.size());
  // The samples it delivers, with those of the tile it decodes (the
  // decoder hands over a whole tile decoded alone without a copy).
  const uint64_t samples = (rect.area() + (wholeTile ? 0 : mostArea)) * planes * sizeof(int32_t);
  return saturatingAdd(saturatingAdd(header, most), samples);
}

void JPCReader::planDecodes(const std::vector<Rect>& lacking, std::vector<Unit>& units) const {
  const uint64_t planes = m_decoded.empty() ? m_info.components.size() : m_decoded.size();
  const int64_t across = std::max<int64_t>(m_info.tilesX, 1);
  const Rect image = levelImage();
  std::vector<Unit> parts;
  std::vector<bool> seen(size_t(across) * std::max<uint32_t>(m_info.tilesY, 1), false);
  for (const Rect& l : lacking) {
    int64_t p0 = 0, q0 = 0, p1 = 0, q1 = 0;
    tilesMeeting(l, p0, q0, p1, q1);
    for (int64_t q = q0; q <= q1; ++q)
      for (int64_t p = p0; p <= p1; ++p) {
        const int64_t index = q * across + p;
        if (size_t(index) >= seen.size() || seen[size_t(index)] || knownTile(index)) continue;
        const Rect t = tileRect(p, q).meet(image);
        // What the band lacks of the tile.
        Rect want{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
        for (const Rect& k : lacking) {
          const Rect m = k.meet(t);
          if (m.empty()) continue;
          want = {std::min(want.x0, m.x0), std::min(want.y0, m.y0), std::max(want.x1, m.x1),
                  std::max(want.y1, m.y1)};
        }
        if (want.empty()) continue;
        seen[size_t(index)] = true;
        const J2KSurvey::Tile* st = surveyTile(index);
        const uint64_t work = st != nullptr ? st->work : 0;
        Rect unit = t;
        // Where what a decode costs beyond its samples is small beside the
        // tile's samples at the level, the code-blocks a read needs: the
        // first time the tile is decoded at the level, exactly what the
        // read lacks (the decoder's cost grows with the area asked for,
        // wavelet and copies, not only with the code-blocks met: one read
        // costs what the decoder's own region decode costs); afterwards,
        // what it lacks on the grid of the code-blocks of the level (those
        // of its detail bands span twice their size), so that reads that
        // go on from one another (a filter's rows, a viewer's tiles) share
        // the code-blocks they meet; when a decode of the tile costs more
        // than kSmallDecodeWork beyond its samples, on squares whose
        // samples cost about as much. Else the whole tile at the level.
        if (work * 4 < t.area() * planes) {
          unit = want;
          if (size_t(index) < m_levelsDecoded.size() &&
              (m_levelsDecoded[size_t(index)] >> m_reduce & 1) != 0) {
            const int extra = st != nullptr && int(st->levels) > m_reduce ? 1 : 0;
            int64_t gx = int64_t{1} << ((st != nullptr ? st->blockX : 6) + extra);
            int64_t gy = int64_t{1} << ((st != nullptr ? st->blockY : 6) + extra);
            if (work > kSmallDecodeWork)
              while (uint64_t(gx) * uint64_t(gy) * planes < work && (gx < t.x1 - t.x0 || gy < t.y1 - t.y0))
                gx *= 2, gy *= 2;
            snap(unit.x0, unit.x1, gx);
            snap(unit.y0, unit.y1, gy);
            unit = unit.meet(t);
          }
        }
        // A unit beyond the keep cap goes in bands of rows, those the band
        // lacks.
        const uint64_t memory = unitMemory(unit, p, q, p, q);
        if (memory <= kKeepBytes) {
          parts.push_back({unit, p, q, p, q, memory});
          continue;
        }
        // The decoder's state for the tile, and the rows that fit beside it
        // (its samples are held twice: the tile's and those delivered).
        const uint64_t fixed = unitMemory(Rect{unit.x0, unit.y0, unit.x0, unit.y0}, p, q, p, q);
        const uint64_t rowBytes = uint64_t(unit.x1 - unit.x0) * planes * sizeof(int32_t) * 2;
        const int64_t rows =
            std::max<int64_t>(1, int64_t((kKeepBytes - std::min(fixed, kKeepBytes)) / rowBytes));
        for (int64_t y = unit.y0; y < unit.y1; y += rows) {
          const Rect band{unit.x0, y, unit.x1, std::min(unit.y1, y + rows)};
          if (band.meet(want).empty()) continue;
          parts.push_back({band, p, q, p, q, unitMemory(band, p, q, p, q)});
        }
      }
  }
  // Units side by side in a row of tiles with the same rows are one decode,
  // then such rows one above the other with the same columns, while it
  // holds at most half the cap.
  auto join = [this](std::vector<Unit>& list, bool across) {
    std::sort(list.begin(), list.end(), [across](const Unit& a, const Unit& b) {
      return across ? std::tie(a.q0, a.rect.y0, a.rect.y1, a.p0) < std::tie(b.q0, b.rect.y0, b.rect.y1, b.p0)
                    : std::tie(a.p0, a.p1, a.rect.x0, a.rect.x1, a.q0) <
                          std::tie(b.p0, b.p1, b.rect.x0, b.rect.x1, b.q0);
    });
    std::vector<Unit> joined;
    for (const Unit& u : list) {
      if (!joined.empty()) {
        Unit& last = joined.back();
        const bool next =
            across ? last.q0 == u.q0 && last.q1 == u.q1 && last.rect.y0 == u.rect.y0 &&
                         last.rect.y1 == u.rect.y1 && last.p1 + 1 == u.p0 && last.rect.x1 == u.rect.x0
                   : last.p0 == u.p0 && last.p1 == u.p1 && last.rect.x0 == u.rect.x0 &&
                         last.rect.x1 == u.rect.x1 && last.q1 + 1 == u.q0 && last.rect.y1 == u.rect.y0;
        if (next) {
          const Rect r{last.rect.x0, last.rect.y0, u.rect.x1, u.rect.y1};
          const uint64_t memory = unitMemory(r, last.p0, last.q0, u.p1, u.q1);
          if (memory <= kKeepBytes / 2) {
            last.rect = r;
            last.p1 = u.p1;
            last.q1 = u.q1;
            last.memory = memory;
            continue;
          }
        }
      }
      joined.push_back(u);
    }
    list.swap(joined);
  };
  join(parts, true);
  join(parts, false);
  units.insert(units.end(), parts.begin(), parts.end());
}

VXStatus JPCReader::decodeArea(const Unit& unit) {
  VXIOStreamInf* stream = nullptr;
  uint64_t begin = 0, end = 0;
  if (VXStatus st = codestreamRange(stream, begin, end); st != VX_OK) return st;
  const Rect& area = unit.rect;
  const uint64_t planes = m_decoded.empty() ? m_info.components.size() : m_decoded.size();
  int threads = 0;
  if (area.area() * planes >= kThreadedSamples && m_info.blockSamples >= kThreadedBlock && m_threads != 1)
    threads = m_threads > 1 ? m_threads : int(std::max(1u, std::thread::hardware_concurrency()));
  std::unique_ptr<J2KCodec> codec(new (std::nothrow) J2KCodec(m_warningMode, m_errorMode));
  if (codec == nullptr) return VX_ERR_NO_MEMORY;
  // The decoder is handed the unit's tiles alone when the survey knows
  // where they lie.
  std::unique_ptr<J2KWindowStream> window;
  if (m_survey != nullptr && m_survey->windowed) {
    window = J2KWindowStream::make(*m_survey, stream, begin, uint32_t(unit.p0), uint32_t(unit.q0),
                                   uint32_t(unit.p1), uint32_t(unit.q1));
    if (window == nullptr) return VX_ERR_NO_MEMORY;
    stream = window.get();
    begin = 0;
    end = window->length();
  }
  // Every layer is the decoder's default (0); a count of its own only when fewer
  // are wanted.
  const int layers = m_layers >= m_info.layers ? 0 : m_layers;
  if (VXStatus st = codec->start(stream, begin, end, m_reduce, layers, threads); st != VX_OK) return st;
  if (VXStatus st = codec->readHeader(nullptr); st != VX_OK) return st;
  if (!m_decoded.empty()) {
    if (VXStatus st = codec->selectComponents(m_decoded); st != VX_OK) return st;
  }
  // The area on the full-resolution canvas, clipped to the image.
  const int r = m_reduce;
  const uint64_t fx0 = std::max<uint64_t>(uint64_t(area.x0) << r, m_info.x0);
  const uint64_t fy0 = std::max<uint64_t>(uint64_t(area.y0) << r, m_info.y0);
  const uint64_t fx1 = std::min<uint64_t>(uint64_t(area.x1) << r, m_info.x1);
  const uint64_t fy1 = std::min<uint64_t>(uint64_t(area.y1) << r, m_info.y1);
  ++m_decodeCount;
  m_peakBytes = std::max(m_peakBytes, m_keptBytes + unit.memory);
  const int64_t across = std::max<int64_t>(m_info.tilesX, 1);
  m_levelsDecoded.resize(size_t(across) * std::max<uint32_t>(m_info.tilesY, 1));
  for (int64_t q = unit.q0; q <= unit.q1; ++q)
    for (int64_t p = unit.p0; p <= unit.p1; ++p)
      if (size_t(q * across + p) < m_levelsDecoded.size())
        m_levelsDecoded[size_t(q * across + p)] |= uint32_t{1} << std::min(m_reduce, 31);
  if (VXStatus st = codec->decode(uint32_t(fx0), uint32_t(fy0), uint32_t(fx1), uint32_t(fy1)); st != VX_OK)
    return st;
  const opj_image_t* decoded = codec->image();
  if (decoded == nullptr || decoded->numcomps < planes) return VX_ERR_J2K_FATAL;
  auto kept = std::make_unique<Area>();
  kept->level = r;
  kept->components = m_decoded;
  kept->rect = area;
  for (uint32_t c = 0; c < decoded->numcomps; ++c)
    kept->bytes += uint64_t(decoded->comps[c].w) * decoded->comps[c].h * sizeof(OPJ_INT32);
  kept->image = std::unique_ptr<opj_image, void (*)(opj_image*)>(codec->takeImage(), opj_image_destroy);
  kept->lastUse = ++m_clock;
  m_keptBytes += kept->bytes;
  m_areas.push_back(std::move(kept));
  return VX_OK;
}

void JPCReader::keepWithin(uint64_t bytes) {
  while (m_keptBytes > bytes && !m_areas.empty()) {
    auto oldest = std::min_element(m_areas.begin(), m_areas.end(),
                                   [](const auto& a, const auto& b) { return a->lastUse < b->lastUse; });
    m_keptBytes -= (*oldest)->bytes;
    m_areas.erase(oldest);
  }
}

void JPCReader::dropAreas() {
  m_areas.clear();
  m_keptBytes = 0;
  m_levelsDecoded.clear();
}

VXStatus JPCReader::copyArea(const Area& a, VXISceneBuffer& buffer, const Rect& strip, int64_t firstCol,
                             int64_t firstRow) {
  const Rect part = a.rect.meet(strip);
  if (part.empty()) return VX_OK;
  const int64_t n = part.x1 - part.x0, skip = part.x0 - firstCol;
  // Where each band's samples start in the area.
  std::vector<const OPJ_INT32*> starts(buffer.getNumBands());
  std::vector<size_t> strides(buffer.getNumBands());
  for (uint16_t i = 0; i < buffer.getNumBands(); ++i) {
    const uint32_t component = buffer.getBandIndex(i);
    if (component >= m_info.components.size()) return VX_ERR_J2K_COMPONENT_INDEX;
    size_t index = component;
    if (!a.components.empty()) {
      const auto it = std::lower_bound(a.components.begin(), a.components.end(), component);
      if (it == a.components.end() || *it != component) return VX_ERR_J2K_COMPONENT_INDEX;
      index = size_t(it - a.components.begin());
    }
    if (index >= a.image->numcomps) return VX_ERR_J2K_FATAL;
    const opj_image_comp_t& comp = a.image->comps[index];
    // The component origin stays on the full-resolution grid; its size is
    // that of the level.
    const int64_t sx = part.x0 - ceilShift(comp.x0, m_reduce), sy = part.y0 - ceilShift(comp.y0, m_reduce);
    if (comp.data == nullptr || sx < 0 || sy < 0 || sx + n > int64_t(comp.w) ||
        sy + (part.y1 - part.y0) > int64_t(comp.h))
      return VX_ERR_J2K_FATAL;
    starts[i] = comp.data + size_t(sy) * comp.w + size_t(sx);
    strides[i] = comp.w;
  }
  forRows(part.y0, part.y1, uint64_t(n) * starts.size(), m_threads != 1, [&](int64_t y0, int64_t y1) {
    for (int64_t y = y0; y < y1; ++y)
      for (uint16_t i = 0; i < buffer.getNumBands(); ++i)
        copySamples(buffer, i, size_t(y - firstRow), size_t(skip),
                    starts[i] + size_t(y - part.y0) * strides[i], n);
  });
  return VX_OK;
}

VXStatus JPCReader::copyStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  const int64_t firstCol = int64_t(stripScene.getFirstCol()) + m_x0r;
  const int64_t firstRow = int64_t(stripScene.getFirstRow()) + m_y0r;
  const int64_t cols = buffer.getNumCols(), rows = buffer.getNumRows();
  const Rect strip =
      Rect{firstCol, firstRow, firstCol + cols, firstRow + rows}.meet({m_rx0, m_ry0, m_rx1, m_ry1});
  if (strip.x0 > firstCol || strip.x1 < firstCol + cols || strip.y0 > firstRow || strip.y1 < firstRow + rows)
    buffer.zeroFill();
  if (strip.empty()) return VX_OK;
  VXIOStreamInf* stream = nullptr;
  uint64_t begin = 0, end = 0;
  // The survey of the bytes decoded tells the tiles without data and what
  // decoding each of the others costs.
  if (VXStatus st = codestreamRange(stream, begin, end); st != VX_OK) return st;

  // What is kept of the strip first; what it lacks is decoded for the rows
  // of the read from this strip on, as many as the cap holds: a read of a
  // whole image of moderate size is one decode of each tile, and what a
  // decode cannot hold goes in the bands of rows it can.
  const uint64_t planes = m_decoded.empty() ? m_info.components.size() : m_decoded.size();
  const uint64_t rowBytes = uint64_t(m_rx1 - m_rx0) * planes * sizeof(int32_t);
  const int64_t bandRows =
      std::max<int64_t>(strip.y1 - strip.y0, int64_t(kKeepBytes / std::max<uint64_t>(rowBytes, 1)));
  std::vector<Rect> lacking = {Rect{m_rx0, strip.y0, m_rx1, std::min(m_ry1, strip.y0 + bandRows)}};
  for (const auto& held : m_areas) {
    Area& a = *held;
    if (!usable(a)) continue;
    if (!a.rect.meet(strip).empty()) {
      if (VXStatus st = copyArea(a, buffer, strip, firstCol, firstRow); st != VX_OK) return st;
      a.lastUse = ++m_clock;
    }
    std::vector<Rect> rest;
    for (const Rect& l : lacking) subtract(l, a.rect, rest);
    lacking.swap(rest);
  }
  // Tiles without data are never decoded: they lack nothing.
  std::vector<Unit> units;
  if (!lacking.empty()) planDecodes(lacking, units);
  for (const Unit& u : units) {
    // Room for the decode first, from what the strip took already.
    keepWithin(u.memory < kKeepBytes ? kKeepBytes - u.memory : 0);
    if (VXStatus st = decodeArea(u); st != VX_OK) return st;
    if (VXStatus st = copyArea(*m_areas.back(), buffer, strip, firstCol, firstRow); st != VX_OK) return st;
  }

  // Tiles without data show their known value.
  if (m_survey == nullptr || m_survey->knownTiles == 0) return VX_OK;
  int64_t p0 = 0, q0 = 0, p1 = 0, q1 = 0;
  tilesMeeting(strip, p0, q0, p1, q1);
  std::vector<OPJ_INT32> value;
  for (int64_t q = q0; q <= q1; ++q)
    for (int64_t p = p0; p <= p1; ++p) {
      if (!knownTile(q * std::max<int64_t>(m_info.tilesX, 1) + p)) continue;
      const Rect part = tileRect(p, q).meet(strip);
      if (part.empty()) continue;
      const int64_t n = part.x1 - part.x0;
      for (uint16_t i = 0; i < buffer.getNumBands(); ++i) {
        value.assign(size_t(n), knownValue(buffer.getBandIndex(i)));
        for (int64_t y = part.y0; y < part.y1; ++y)
          copySamples(buffer, i, size_t(y - firstRow), size_t(part.x0 - firstCol), value.data(), n);
      }
    }
  return VX_OK;
}

void JPCReader::copySamples(VXISceneBuffer& buffer, uint16_t band, size_t row, size_t skip, const int32_t* in,
                            int64_t n) const {
  const uint32_t component = buffer.getBandIndex(band);
  const int p = int(std::max<uint32_t>(m_info.components[component].precision, 1));
  auto* out = static_cast<uint8_t*>(buffer.getBandData(band)) + row * buffer.getRowBytes(band);
  switch (buffer.getPixelProps().getSample(band)->getDataType()) {
    case VXI_DT_UINT8:
      copyRow(out + skip, in, n, 0, (int32_t{1} << std::min(p, 8)) - 1);
      break;
    case VXI_DT_SINT8: {
      const int32_t half = int32_t{1} << (std::min(p, 8) - 1);
      copyRow(reinterpret_cast<int8_t*>(out) + skip, in, n, -half, half - 1);
      break;
    }
    case VXI_DT_UINT16:
      copyRow(reinterpret_cast<uint16_t*>(out) + skip, in, n, 0, (int32_t{1} << std::min(p, 16)) - 1);
      break;
    case VXI_DT_SINT16: {
      const int32_t half = int32_t{1} << (std::min(p, 16) - 1);
      copyRow(reinterpret_cast<int16_t*>(out) + skip, in, n, -half, half - 1);
      break;
    }
    default:
      break;
  }
}

VXStatus JPCReader::decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  return statusOfAnyCall(
      [&]() -> VXStatus {
        if (!m_active) return VX_ERR_J2K_STATE;
        J2KResumeScope scope(m_source->getControl());
        if (scope.resumeStatus() != VX_OK) return scope.resumeStatus();
        if (VXStatus st = copyStrip(buffer, stripScene); st != VX_OK) return st;
        return scope.suspend();
      },
      VX_ERR_NO_MEMORY, VX_ERR_J2K_CATCH_ALL);
}

VXStatus JPCReader::decodeEnd() {
  m_active = false;
  keepWithin(kKeepBytes);
  return VX_OK;
}

}  // namespace Vantrel

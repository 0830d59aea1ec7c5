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
      m_limitedSurveyed = surveyCodestream(m_limited.get(), 0, m_limited->length(), m_limitedSurvey);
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

// Joins rectangles that lie one above the other with the same columns,
// while the join stays within most samples.
template <class Rect>
void joinColumns(std::vector<Rect>& list, uint64_t most) {
  std::sort(list.begin(), list.end(), [](const Rect& a, const Rect& b) {
    return std::tie(a.x0, a.x1, a.y0) < std::tie(b.x0, b.x1, b.y0);
  });
  std::vector<Rect> joined;
  for (const Rect& r : list) {
    if (!joined.empty()) {
      Rect& last = joined.back();
      if (last.x0 == r.x0 && last.x1 == r.x1 && last.y1 == r.y0 && last.area() + r.area() <= most) {
        last.y1 = r.y1;
        continue;
      }
    }
    joined.push_back(r);
  }
  list.swap(joined);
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

void JPCReader::planDecodes(const std::vector<Rect>& lacking, const Rect& wanted,
                            std::vector<Rect>& decodes) const {
  const uint64_t planes = m_decoded.empty() ? m_info.components.size() : m_decoded.size();
  const uint64_t sampleBytes = planes * sizeof(int32_t);
  const uint64_t most = std::max<uint64_t>(1, kDecodeBytes / sampleBytes);  // samples a decode may hold
  const int64_t across = std::max<int64_t>(m_info.tilesX, 1);
  const Rect image = levelImage();
  std::vector<int64_t> wholeTiles;  // tile indices
  std::vector<Rect> parts;
  for (const Rect& l : lacking) {
    int64_t p0 = 0, q0 = 0, p1 = 0, q1 = 0;
    tilesMeeting(l, p0, q0, p1, q1);
    for (int64_t q = q0; q <= q1; ++q)
      for (int64_t p = p0; p <= p1; ++p) {
        const Rect t = tileRect(p, q).meet(image);
        const Rect part = t.meet(l);
        const int64_t index = q * across + p;
        if (part.empty() || knownTile(index)) continue;
        if (t.area() * sampleBytes <= kWholeTileBytes) {
          wholeTiles.push_back(index);
          continue;
        }
        // A large tile: the whole part a read asks for when it is large (in
        // one decode, even where some of it is held already), else the
        // blocks the lacking part meets.
        const Rect asked = t.meet(wanted);
        if ((asked.x0 == t.x0 && asked.y0 == t.y0 && asked.x1 == t.x1 && asked.y1 == t.y1) ||
            (asked.x1 - asked.x0 >= kBlockSide / 2 && asked.y1 - asked.y0 >= kBlockSide / 2)) {
          parts.push_back(asked);
          continue;
        }
        for (int64_t by = (part.y0 - t.y0) / kBlockSide; by <= (part.y1 - 1 - t.y0) / kBlockSide; ++by)
          for (int64_t bx = (part.x0 - t.x0) / kBlockSide; bx <= (part.x1 - 1 - t.x0) / kBlockSide; ++bx) {
            const Rect block = Rect{t.x0 + bx * kBlockSide, t.y0 + by * kBlockSide,
                                    t.x0 + (bx + 1) * kBlockSide, t.y0 + (by + 1) * kBlockSide}
                                   .meet(t);
            parts.push_back(block);
          }
      }
  }
  // Whole tiles: runs along each row of tiles, within a decode's samples,
  // then runs of the same columns one above the other.
  std::sort(wholeTiles.begin(), wholeTiles.end());
  wholeTiles.erase(std::unique(wholeTiles.begin(), wholeTiles.end()), wholeTiles.end());
  std::vector<Rect> runs;
  for (size_t i = 0; i < wholeTiles.size();) {
    const int64_t q = wholeTiles[i] / across;
    Rect run = tileRect(wholeTiles[i] % across, q).meet(image);
    size_t j = i + 1;
    while (j < wholeTiles.size() && wholeTiles[j] == wholeTiles[j - 1] + 1 && wholeTiles[j] / across == q) {
      const Rect next = tileRect(wholeTiles[j] % across, q).meet(image);
      if (Rect{run.x0, run.y0, next.x1, run.y1}.area() > most) break;
      run.x1 = next.x1;
      ++j;
    }
    runs.push_back(run);
    i = j;
  }
  joinColumns(runs, most);
  decodes.insert(decodes.end(), runs.begin(), runs.end());
  // Blocks and parts of large tiles: each block once, joined the same way,
  // and a part too large for one decode in bands of rows.
  std::sort(parts.begin(), parts.end(), [](const Rect& a, const Rect& b) {
    return std::tie(a.y0, a.x0, a.y1, a.x1) < std::tie(b.y0, b.x0, b.y1, b.x1);
  });
  parts.erase(std::unique(parts.begin(), parts.end(),
                          [](const Rect& a, const Rect& b) {
                            return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
                          }),
              parts.end());
  std::vector<Rect> rows;
  for (size_t i = 0; i < parts.size();) {
    Rect run = parts[i];
    size_t j = i + 1;
    while (j < parts.size() && parts[j].y0 == run.y0 && parts[j].y1 == run.y1 && parts[j].x0 == run.x1 &&
           Rect{run.x0, run.y0, parts[j].x1, run.y1}.area() <= most) {
      run.x1 = parts[j].x1;
      ++j;
    }
    const int64_t bandRows = std::max<int64_t>(1, int64_t(most / uint64_t(run.x1 - run.x0)));
    for (int64_t y = run.y0; y < run.y1; y += bandRows)
      rows.push_back({run.x0, y, run.x1, std::min(run.y1, y + bandRows)});
    i = j;
  }
  joinColumns(rows, most);
  decodes.insert(decodes.end(), rows.begin(), rows.end());
}

VXStatus JPCReader::decodeArea(const Rect& area) {
  VXIOStreamInf* stream = nullptr;
  uint64_t begin = 0, end = 0;
  if (VXStatus st = codestreamRange(stream, begin, end); st != VX_OK) return st;
  const uint64_t planes = m_decoded.empty() ? m_info.components.size() : m_decoded.size();
  int threads = 0;
  if (area.area() * planes >= kThreadedSamples && m_info.blockSamples >= kThreadedBlock && m_threads != 1)
    threads = m_threads > 1 ? m_threads : int(std::max(1u, std::thread::hardware_concurrency()));
  std::unique_ptr<J2KCodec> codec(new (std::nothrow) J2KCodec(m_warningMode, m_errorMode));
  if (codec == nullptr) return VX_ERR_NO_MEMORY;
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

void JPCReader::keepWithin(uint64_t bytes, const Rect& inUse) {
  while (m_keptBytes > bytes) {
    auto oldest = m_areas.end();
    for (auto it = m_areas.begin(); it != m_areas.end(); ++it) {
      const Area& a = **it;
      if (usable(a) && !a.rect.meet(inUse).empty()) continue;
      if (oldest == m_areas.end() || a.lastUse < (*oldest)->lastUse) oldest = it;
    }
    if (oldest == m_areas.end()) return;
    m_keptBytes -= (*oldest)->bytes;
    m_areas.erase(oldest);
  }
}

void JPCReader::dropAreas() {
  m_areas.clear();
  m_keptBytes = 0;
}

VXStatus JPCReader::ensureDecoded(const Rect& wanted) {
  std::vector<Rect> lacking = {wanted};
  for (const auto& a : m_areas) {
    if (!usable(*a) || a->rect.meet(wanted).empty()) continue;
    a->lastUse = ++m_clock;
    std::vector<Rect> rest;
    for (const Rect& l : lacking) subtract(l, a->rect, rest);
    lacking.swap(rest);
    if (lacking.empty()) return VX_OK;
  }
  // The survey of the bytes decoded tells the tiles without data.
  VXIOStreamInf* stream = nullptr;
  uint64_t begin = 0, end = 0;
  if (VXStatus st = codestreamRange(stream, begin, end); st != VX_OK) return st;
  std::vector<Rect> decodes;
  planDecodes(lacking, wanted, decodes);
  const uint64_t planes = m_decoded.empty() ? m_info.components.size() : m_decoded.size();
  for (const Rect& d : decodes) {
    // Room for it first, from what the read does not need.
    const uint64_t need = d.area() * planes * sizeof(int32_t);
    keepWithin(need < kKeepBytes ? kKeepBytes - need : 0, wanted);
    if (VXStatus st = decodeArea(d); st != VX_OK) return st;
  }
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
  // The rows of the read from this strip on, as many as one decode holds:
  // a read of a whole image of moderate size is one decode.
  const uint64_t planes = m_decoded.empty() ? m_info.components.size() : m_decoded.size();
  const uint64_t rowBytes = uint64_t(m_rx1 - m_rx0) * planes * sizeof(int32_t);
  const int64_t bandRows =
      std::max<int64_t>(strip.y1 - strip.y0, int64_t(kDecodeBytes / std::max<uint64_t>(rowBytes, 1)));
  const Rect band{m_rx0, strip.y0, m_rx1, std::min(m_ry1, strip.y0 + bandRows)};
  if (VXStatus st = ensureDecoded(band); st != VX_OK) return st;

  for (const auto& held : m_areas) {
    const Area& a = *held;
    if (!usable(a)) continue;
    const Rect part = a.rect.meet(strip);
    if (part.empty()) continue;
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
  keepWithin(kKeepBytes, Rect());
  return VX_OK;
}

}  // namespace Vantrel

#include "sources/jpeg2000/JPCReader.h"

#include <openjpeg.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <tuple>

#include "foundation/base/VXBaseUtils.h"
#include "foundation/base/VXTsanHandoff.h"
#include "foundation/base/VXUtilException.h"
#include "foundation/model/VXIImage.h"
#include "foundation/model/VXIMetadataAccessor.h"
#include "foundation/model/VXIMetadataDatabase.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIPixelLookupTable.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "sources/jpeg2000/J2KIdleGiveBack.h"
#include "sources/jpeg2000/J2KPacketWalker.h"
#include "sources/jpeg2000/J2KRounding.h"
#include "sources/jpeg2000/J2KWindow.h"
#include "sources/jpeg2000/Jpeg2000ReaderSource.h"

namespace Vantrel {

namespace {

constexpr uint32_t kMaxComponents = 65535;
constexpr uint32_t kMaxPrecision = 16;
constexpr int kLastProgression = 4;  // CPRL

using j2k::ceilDiv;
using j2k::ceilShift;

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
  // The scheduler is not instrumented: its start and join are shown to
  // ThreadSanitizer (the body, which it copies into its tasks, by the
  // wrapper; what the caller set up by token begun, what the rows wrote by
  // token ended). Ranges never take each other's tokens, so a race between
  // them shows.
  int begun = 0, ended = 0;
  const auto body = vxHandedTask([&](const tbb::blocked_range<int64_t>& r) {
    vxHandoffAcquire(&begun);
    rows(r.begin(), r.end());
    vxHandoffRelease(&ended);
  });
  vxHandoffRelease(&begun);
  tbb::parallel_for(tbb::blocked_range<int64_t>(first, last, grain), body);
  vxHandoffAcquire(&ended);
}

// The components in words: "component 0", "components 1 and 2",
// "components 1 to 3", or a list.
std::string componentList(const std::vector<uint32_t>& c) {
  if (c.size() == 1) return "component " + std::to_string(c[0]);
  if (c.size() == 2) return "components " + std::to_string(c[0]) + " and " + std::to_string(c[1]);
  if (c.back() - c.front() + 1 == c.size())
    return "components " + std::to_string(c.front()) + " to " + std::to_string(c.back());
  std::string out = "components";
  for (size_t i = 0; i < c.size(); ++i)
    out += (i == 0 ? " " : i + 1 == c.size() ? " and " : ", ") + std::to_string(c[i]);
  return out;
}

// Why the components are not read together (50926), in words: the
// figures that differ, component by component (those alike together).
std::string componentsDiffer(const std::vector<J2KComponentInfo>& components) {
  const J2KComponentInfo& first = components[0];
  bool depth = false, size = false;
  for (const J2KComponentInfo& c : components) {
    depth = depth || c.precision != first.precision || c.isSigned != first.isSigned;
    size = size || c.x0 != first.x0 || c.y0 != first.y0 || c.w != first.w || c.h != first.h;
  }
  auto figure = [&](const J2KComponentInfo& c) {
    if (depth) return std::to_string(c.precision) + "-bit " + (c.isSigned ? "signed" : "unsigned");
    if (size) return std::to_string(c.w) + " x " + std::to_string(c.h);
    return std::to_string(c.dx) + " x " + std::to_string(c.dy);
  };
  // The usual colour sub-samplings: a full-size luminance, two chroma
  // components alike at a half or a quarter of its size.
  std::string name;
  if (!depth && size && components.size() == 3 && first.dx == 1 && first.dy == 1 &&
      components[1].dx == components[2].dx && components[1].dy == components[2].dy) {
    const J2KComponentInfo& chroma = components[1];
    if (chroma.dx == 2 && chroma.dy == 2) name = " (4:2:0 colour)";
    if (chroma.dx == 2 && chroma.dy == 1) name = " (4:2:2 colour)";
    if (chroma.dx == 4 && chroma.dy == 1) name = " (4:1:1 colour)";
  }
  std::vector<std::pair<std::string, std::vector<uint32_t>>> groups;
  for (uint32_t i = 0; i < components.size(); ++i) {
    const std::string f = figure(components[i]);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == f; });
    if (it == groups.end()) {
      groups.push_back({f, {i}});
    } else {
      it->second.push_back(i);
    }
  }
  std::string out = std::string("components differ in ") +
                    (depth  ? "depth"
                     : size ? "size"
                            : "sub-sampling") +
                    name + ":";
  for (size_t g = 0; g < groups.size(); ++g)
    out += (g == 0 ? " " : ", ") + componentList(groups[g].second) +
           (groups[g].second.size() == 1 ? " is " : " are ") + groups[g].first;
  return out + "; the reader reads components of one " +
         (depth ? "depth and signedness" : "size, sub-sampled alike");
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
  m_heldElsewhere = source->getHeldMetadataBytes();
  setMemoryBound(m_boundSet);
  return statusOfAnyCall(
      [&]() -> VXStatus {
        if (VXStatus st = readCodestreamParams(rate); st != VX_OK) return st;
        if (VXStatus st = initImageProps(metadata); st != VX_OK) return st;
        // The plan of a whole view is charged now: a view the open admits
        // is not refused halfway.
        uint64_t decodes = 0, work = 0;
        const J2KSurvey* survey = m_source->getSurvey(m_index);
        const bool fits = planWholeView(decodes, work);
        const uint64_t allowed = survey != nullptr ? viewBudget(*survey) : 0;
        const J2KLimit refused = !fits                                 ? J2KLimit::kViewMemory
                                 : survey != nullptr && work > allowed ? J2KLimit::kViewWork
                                                                       : J2KLimit::kNone;
        // Kept with the source's figures of the open, which tell it.
        m_source->notePlan(m_index, decodes, work, allowed, refused);
        return refused == J2KLimit::kNone ? VX_OK : VX_ERR_J2K_TOO_COSTLY;
      },
      VX_ERR_NO_MEMORY, VX_ERR_J2K_CATCH_ALL);
}

VXStatus JPCReader::readCodestreamParams(double rate) {
  if (VXStatus st = m_source->openCodestream(m_index); st != VX_OK) return st;
  // The completion the open made (packed headers in-line, a codestream cut
  // short) is held beside the metadata, within the same bound.
  m_heldElsewhere = m_source->getHeldMetadataBytes() + m_source->getHeldCodestreamBytes(m_index);
  setMemoryBound(m_boundSet);
  const J2KCodestreamInfo* info = m_source->getCodestreamInfo(m_index);
  if (info == nullptr) return VX_ERR_J2K_COMPONENT_INDEX;
  m_info = *info;
  if (m_info.components.size() > kMaxComponents) return VX_ERR_J2K_COMPONENT_COUNT;
  if (m_info.components.empty()) return VX_ERR_J2K_COMPONENTS_DIFFER;
  const J2KComponentInfo& first = m_info.components[0];
  // The image is component 0's grid: its origin and its step on the
  // reference grid.
  m_x0 = int32_t(std::min<uint32_t>(first.x0, INT32_MAX));
  m_y0 = int32_t(std::min<uint32_t>(first.y0, INT32_MAX));
  m_stepX = std::max<uint32_t>(first.dx, 1);
  m_stepY = std::max<uint32_t>(first.dy, 1);
  for (const J2KComponentInfo& c : m_info.components)
    if (c.precision != first.precision || c.isSigned != first.isSigned) {
      m_source->noteRefusal(m_index, componentsDiffer(m_info.components));
      return VX_ERR_J2K_COMPONENTS_DIFFER;
    }
  if (VXStatus st = checkImageHeader(); st != VX_OK) return st;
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

VXStatus JPCReader::checkImageHeader() const {
  const J2KLayerDescription* layer = m_index == 0 ? m_source->getLayerDescription() : nullptr;
  if (layer == nullptr || !layer->hasImageHeader) return VX_OK;
  if (layer->width != m_info.x1 - m_info.x0 || layer->height != m_info.y1 - m_info.y0 ||
      layer->components != m_info.components.size())
    return VX_ERR_J2K_HEADER_DIFFERS;
  // 255: the depths vary, and a box of their own gives them.
  if (layer->depth == 255) return VX_OK;
  const uint32_t bits = (layer->depth & 0x7F) + 1u;
  const bool isSigned = (layer->depth & 0x80) != 0;
  for (const J2KComponentInfo& c : m_info.components)
    if (c.precision != bits || c.isSigned != isSigned) return VX_ERR_J2K_HEADER_DIFFERS;
  return VX_OK;
}

VXStatus JPCReader::initImageProps(const VXIMetadataDatabase* metadata) {
  if (VXStatus st = init(false); st != VX_OK) return st;
  VXIMetadataDatabase* own = getOwnMetadata();
  if (metadata != nullptr && own != nullptr) {
    if (VXStatus st = own->merge(*metadata); st != VX_OK) return st;
  }
  // Components that agree with component 0 are read on its grid, each
  // sub-sampled alike: the image is that grid (a component of another
  // step has its samples elsewhere on the reference grid, whatever its
  // size).
  const J2KComponentInfo& first = m_info.components[0];
  for (const J2KComponentInfo& c : m_info.components)
    if (c.x0 != first.x0 || c.y0 != first.y0 || c.w != first.w || c.h != first.h || c.dx != first.dx ||
        c.dy != first.dy) {
      m_source->noteRefusal(m_index, componentsDiffer(m_info.components));
      return VX_ERR_J2K_COMPONENTS_DIFFER;
    }
  if (first.w == 0 || first.h == 0 || first.w > INT32_MAX || first.h > INT32_MAX)
    return VX_ERR_J2K_COMPONENTS_DIFFER;
  if (VXStatus st = setDimensions(first.w, first.h); st != VX_OK) return st;

  // The bands: the file's colour description (the palette and the channel
  // definitions describe codestream 0 only).
  if (VXStatus st = m_colour.plan(m_source->getLayerDescription(), m_index == 0, m_info.components);
      st != VX_OK)
    return st;
  if (first.precision > kMaxPrecision) return VX_ERR_J2K_BIT_DEPTH;
  // Samples are kept in the components' type, within the precision's range.
  m_pixelType = first.precision <= 8 ? (first.isSigned ? VXI_DT_SINT8 : VXI_DT_UINT8)
                                     : (first.isSigned ? VXI_DT_SINT16 : VXI_DT_UINT16);
  m_sampleBytes = first.precision <= 8 ? 1 : 2;
  const int32_t top = int32_t(1) << std::min<uint32_t>(first.precision, 16);
  m_sampleMin = first.isSigned ? -top / 2 : 0;
  m_sampleMax = first.isSigned ? top / 2 - 1 : top - 1;
  if (VXStatus st = m_colour.makePixel(); st != VX_OK) return st;
  VXIPixel pixel = m_colour.pixel();
  if (VXStatus st = setPixelProps(pixel); st != VX_OK) return st;
  if (VXStatus st = setDefaultGeoCoord(*this); st != VX_OK) return st;
  if (VXStatus st = initFromMetadata(own, pixel, false, true); st != VX_OK) return st;
  if (m_colour.hasPalette()) {
    // The palette as the image's lookup table, its columns as bands.
    VXIPixelLookupTable table = m_colour.lookupTable();
    if (VXStatus st = setPixelLookupTable(&table); st != VX_OK) return st;
  }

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
  // What was read describes the reference grid; the image is component
  // 0's grid.
  if (!isGeoCoordImplicit() && getGeoCoord() != nullptr && (m_stepX != 1 || m_stepY != 1))
    return setGeoCoord(onImageGrid(*getGeoCoord()));
  return VX_OK;
}

VXIGeoCoord JPCReader::onImageGrid(const VXIGeoCoord& g) const {
  if (m_stepX == 1 && m_stepY == 1) return g;
  // Pixel (i, j) of the image is the sample of component 0 at ((x0 + i)
  // dx, (y0 + j) dy) on the reference grid, x0 and y0 the component's
  // origin: it stands for the dx x dy places of the grid from there, so
  // that the image covers the image area. Its centre lies so many places
  // past the image area's first, in the units of the georeference's
  // pixels.
  const double dx = m_stepX, dy = m_stepY;
  const double c = double(int64_t(m_x0) * m_stepX - int64_t(m_info.x0)) + (dx - 1) / 2;
  const double r = double(int64_t(m_y0) * m_stepY - int64_t(m_info.y0)) + (dy - 1) / 2;
  VXIGeoCoord out(g);
  out.set(g.getX() + g.getXRes() * c + g.getXRot() * r, g.getY() + g.getYRot() * c + g.getYRes() * r,
          g.getXRes() * dx, g.getYRes() * dy, g.getXRot() * dy, g.getYRot() * dx);
  return out;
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
        if (VXStatus st = m_source->prepareCodestream(m_index); st != VX_OK) {
          noteWords(m_source->getCompletionWords(m_index));
          return st;
        }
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
          if (b < 0 || size_t(b) >= m_colour.bandCount()) return VX_ERR_J2K_COMPONENT_INDEX;
          const uint32_t component = componentOf(uint32_t(b));
          wanted.push_back(component);
          // sYCC is turned into colours from all three components.
          const auto& sycc = m_colour.syccComponents();
          if (m_colour.isSYCC() && std::find(std::begin(sycc), std::end(sycc), component) != std::end(sycc))
            wanted.insert(wanted.end(), std::begin(sycc), std::end(sycc));
        }
        if (wanted.empty()) return VX_ERR_J2K_COMPONENT_INDEX;
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        m_wanted = std::move(wanted);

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
        m_readWork = 0;
        m_spillChecked = false;
        m_active = true;
        J2KIdleGiveBack::readComes();
        return VX_OK;
      },
      VX_ERR_NO_MEMORY, VX_ERR_J2K_CATCH_ALL);
}

VXStatus JPCReader::codestreamRange(VXIOStreamInf*& stream, uint64_t& begin, uint64_t& end) {
  if (VXStatus st = m_source->getCodestreamRange(m_index, stream, begin, end); st != VX_OK) {
    // No whole codestream could be made of it: what was found is told.
    noteWords(m_source->getCompletionWords(m_index));
    return st;
  }
  m_survey = m_source->getSurvey(m_index);
  // The rate's limit cuts the codestream: what it keeps is completed once
  // and decoded like any whole codestream.
  if (m_byteLimit > 0 && end - begin > m_byteLimit) {
    if (m_limited == nullptr) {
      std::string words;
      if (VXStatus st = completeCodestream(stream, begin, begin + m_byteLimit, m_limited, nullptr, nullptr,
                                           nullptr, &words);
          st != VX_OK) {
        noteWords(std::move(words));
        return st;
      }
      m_limitedSurveyed = surveyCodestream(m_limited.get(), 0, m_limited->length(), m_limitedSurvey) == VX_OK;
      if (m_limitedSurveyed) m_limited->markDamaged(m_limitedSurvey);
    }
    // Unsurveyed, every tile is decoded: a damaged one would be drawn.
    if (!m_limitedSurveyed && !m_limited->damagedTiles().empty()) {
      noteWords(m_limited->firstDamageWords());
      return VX_ERR_J2K_FATAL;
    }
    stream = m_limited.get();
    begin = 0;
    end = m_limited->length();
    m_survey = m_limitedSurveyed ? &m_limitedSurvey : nullptr;
  }
  return VX_OK;
}

VXIOStreamInf* JPCReader::getSourceStream() const {
  return m_source != nullptr ? m_source->getByteStream() : nullptr;
}

int64_t JPCReader::levelX(int64_t x, int r) const { return ceilDiv(x, stepX(r)); }

int64_t JPCReader::levelY(int64_t y, int r) const { return ceilDiv(y, stepY(r)); }

JPCReader::Rect JPCReader::levelImage() const {
  const int r = m_reduce;
  return {levelX(m_info.x0, r), levelY(m_info.y0, r), levelX(m_info.x1, r), levelY(m_info.y1, r)};
}

JPCReader::Rect JPCReader::tileRect(int64_t p, int64_t q) const {
  const int r = m_reduce;
  const int64_t tw = std::max<int64_t>(m_info.tileWidth, 1), th = std::max<int64_t>(m_info.tileHeight, 1);
  const int64_t x0 = std::max<int64_t>(m_info.tileX0 + p * tw, m_info.x0);
  const int64_t y0 = std::max<int64_t>(m_info.tileY0 + q * th, m_info.y0);
  const int64_t x1 = std::min<int64_t>(m_info.tileX0 + (p + 1) * tw, m_info.x1);
  const int64_t y1 = std::min<int64_t>(m_info.tileY0 + (q + 1) * th, m_info.y1);
  return {levelX(x0, r), levelY(y0, r), levelX(x1, r), levelY(y1, r)};
}

bool JPCReader::getTileGrid(const VXIScene& scene, std::vector<int32_t>& columns,
                            std::vector<int32_t>& rows) const {
  columns.clear();
  rows.clear();
  uint32_t w = 0, h = 0;
  if (getDimsAtMag(scene.getMagnification(), w, h) != VX_OK || w == 0 || h == 0) return false;
  const int r = levelFromMagnification(scene.getMagnification());
  // The tiles beginning in (first, last] of the image's columns at the
  // level: tile p begins at ceil((tile origin + p * size) / step) on the
  // level's grid, the step being the component's sub-sampling times 2^r,
  // and the tile holding a column v there is the last whose start on the
  // reference grid is at most v * step.
  const auto cuts = [](int64_t first, int64_t last, int64_t origin, int64_t step, int64_t tileOrigin,
                       int64_t size, int64_t count, std::vector<int32_t>& out) {
    if (size <= 0 || count <= 1) return;
    const int64_t o = ceilDiv(origin, step);
    const auto tileOf = [&](int64_t v) {
      return std::clamp<int64_t>(((v + o) * step - tileOrigin) / size, 0, count - 1);
    };
    for (int64_t p = tileOf(first) + 1; p <= tileOf(last); ++p) {
      const int64_t c = ceilDiv(tileOrigin + p * size, step) - o;
      if (c > first && c <= last && (out.empty() || out.back() < c)) out.push_back(int32_t(c));
    }
  };
  const int64_t c0 = std::max(scene.getFirstCol(), 0), r0 = std::max(scene.getFirstRow(), 0);
  const int64_t c1 = std::min<int64_t>(scene.getLastCol(), int64_t{w} - 1);
  const int64_t r1 = std::min<int64_t>(scene.getLastRow(), int64_t{h} - 1);
  cuts(c0, c1, m_info.x0, stepX(r), m_info.tileX0, m_info.tileWidth, m_info.tilesX, columns);
  cuts(r0, r1, m_info.y0, stepY(r), m_info.tileY0, m_info.tileHeight, m_info.tilesY, rows);
  return true;
}

int32_t JPCReader::knownValue(uint32_t component) const {
  // Every coefficient of a tile without data is zero: the inverse wavelet
  // and colour transforms keep zero, and the level shift makes it the mid
  // value of an unsigned component.
  const J2KComponentInfo& c = m_info.components[component];
  if (c.isSigned || c.precision == 0) return 0;
  return int32_t(int64_t{1} << (std::min<uint32_t>(c.precision, 31) - 1));
}

bool JPCReader::usable(int level, const std::vector<uint32_t>& components) const {
  if (level != m_reduce) return false;
  return std::includes(components.begin(), components.end(), m_wanted.begin(), m_wanted.end());
}

bool JPCReader::usable(const Area& a) const { return usable(a.level, a.components); }

bool JPCReader::neededFrom(const Area& a, int64_t y) const {
  return usable(a) && !a.rect.meet({m_rx0, y, m_rx1, m_ry1}).empty();
}

uint64_t JPCReader::pinnedFrom(int64_t y) const {
  uint64_t bytes = 0;
  for (const auto& a : m_areas)
    if (neededFrom(*a, y)) bytes += a->bytes;
  return bytes;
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

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }
uint64_t saturatingMul(uint64_t a, uint64_t b) { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; }

// [v0, v1) widened to multiples of g.
void snap(int64_t& v0, int64_t& v1, int64_t g) {
  v0 = v0 >= 0 ? v0 / g * g : -((-v0 + g - 1) / g * g);
  v1 = v1 >= 0 ? (v1 + g - 1) / g * g : -((-v1) / g * g);
}

}  // namespace

void JPCReader::tilesMeeting(const Rect& r, int64_t& p0, int64_t& q0, int64_t& p1, int64_t& q1) const {
  // The tile whose level rectangle holds level column v: its start on the
  // reference grid is at most v * step (the sub-sampling times 2^r).
  auto tileOf = [](int64_t v, int64_t step, int64_t origin, int64_t size, int64_t count) {
    return std::clamp<int64_t>((v * step - origin) / std::max<int64_t>(size, 1), 0,
                               std::max<int64_t>(count, 1) - 1);
  };
  const int64_t sx = stepX(m_reduce), sy = stepY(m_reduce);
  p0 = tileOf(r.x0, sx, m_info.tileX0, m_info.tileWidth, m_info.tilesX);
  p1 = tileOf(r.x1 - 1, sx, m_info.tileX0, m_info.tileWidth, m_info.tilesX);
  q0 = tileOf(r.y0, sy, m_info.tileY0, m_info.tileHeight, m_info.tilesY);
  q1 = tileOf(r.y1 - 1, sy, m_info.tileY0, m_info.tileHeight, m_info.tilesY);
}

JPCReader::Components JPCReader::componentsFor(int64_t p0, int64_t q0, int64_t p1, int64_t q1) const {
  const size_t all = m_info.components.size();
  // Every component: the decoder does what it must.
  if (m_wanted.size() == all) return Components::kAll;
  // The colour transform touches the first three components only.
  if (m_wanted.front() >= 3) return Components::kAsked;
  if (m_survey == nullptr) return m_info.mct ? Components::kAll : Components::kAsked;
  bool none = true, reversible = true;
  const int64_t across = std::max<int64_t>(m_info.tilesX, 1);
  for (int64_t q = q0; q <= q1; ++q)
    for (int64_t p = p0; p <= p1; ++p) {
      const J2KSurvey::Tile* t = surveyTile(q * across + p);
      if (t == nullptr || knownTile(q * across + p)) continue;
      none = none && t->colour == J2KSurvey::Tile::kNoColour;
      reversible = reversible && t->colour == J2KSurvey::Tile::kReversibleColour;
    }
  if (none) return Components::kAsked;
  // The decoder leaves the colour transform out whenever it decodes only
  // some components; the reversible one is exact in integers and done
  // here. The other rounds its floating-point result, which only the
  // decoder's own order of operations reproduces.
  const size_t own =
      3 + size_t(std::count_if(m_wanted.begin(), m_wanted.end(), [](uint32_t c) { return c >= 3; }));
  if (reversible && m_survey->windowed && own < all) return Components::kOwnColour;
  return Components::kAll;
}

std::vector<uint32_t> JPCReader::decodedComponents(Components how) const {
  switch (how) {
    case Components::kAsked:
      return m_wanted;
    case Components::kOwnColour: {
      std::vector<uint32_t> c = {0, 1, 2};
      for (uint32_t w : m_wanted)
        if (w >= 3) c.push_back(w);
      return c;
    }
    case Components::kAll:
      break;
  }
  return {};
}

uint64_t JPCReader::decodedPlanes(Components how) const {
  return how == Components::kAll ? m_info.components.size() : decodedComponents(how).size();
}

int JPCReader::threadsFor(const Rect& area, uint64_t planes) const {
  if (area.area() * planes < kThreadedSamples || m_info.blockSamples < kThreadedBlock || m_threads == 1)
    return 0;
  return m_threads > 1 ? m_threads : int(std::max(1u, std::thread::hardware_concurrency()));
}

void JPCReader::measure(Unit& u) const {
  const Rect& rect = u.rect;
  const uint64_t planes = decodedPlanes(u.components);
  const uint64_t sample = planes * sizeof(int32_t);
  const int64_t across = std::max<int64_t>(m_info.tilesX, 1);
  const uint64_t tiles = uint64_t(u.p1 - u.p0 + 1) * uint64_t(u.q1 - u.q0 + 1);
  const bool alone = u.p0 == u.p1 && u.q0 == u.q1;
  // The most one tile holds while it is decoded (one at a time): its
  // code-blocks, its bytes, and its working samples.
  uint64_t most = 0, work = 0;
  for (int64_t q = u.q0; q <= u.q1; ++q)
    for (int64_t p = u.p0; p <= u.p1; ++p) {
      if (knownTile(q * across + p)) continue;
      const J2KSurvey::Tile* st = surveyTile(q * across + p);
      const Rect t = tileRect(p, q).meet(levelImage());
      const Rect part = t.meet(rect);
      uint64_t working = 0;
      if (part.area() == t.area()) {
        // A whole tile decoded alone is handed over without a copy.
        working = alone ? 0 : saturatingMul(t.area(), sample);
      } else {
        // With levels, the synthesis filters reach a few samples past the
        // part at each level: the decoder decodes the code-blocks beside it
        // too (a part of 128 rows of a 512 x 2048 tile in 64 x 64
        // code-blocks with two levels held 2.2 MB more than the part's own;
        // rows amid a 12000 x 12000 tile of 64 x 64 with five, 44 MB).
        const bool synthesis = st == nullptr || int(st->levels) > m_reduce;
        const int64_t reach = synthesis ? 1 : 0;
        Rect met{part.x0 - reach, part.y0 - reach, part.x1 + reach, part.y1 + reach};
        snap(met.x0, met.x1, gridOf(st, true));
        snap(met.y0, met.y1, gridOf(st, false));
        const uint64_t copies = !synthesis && part.x0 == t.x0 && part.x1 == t.x1 ? J2KCodec::kBandCopies
                                                                                 : J2KCodec::kRegionCopies;
        working = saturatingMul(met.meet(t).area(), sample * copies / 2);
      }
      uint64_t setUp = 0;
      if (st != nullptr) {
        setUp = saturatingAdd(saturatingMul(st->blocks, J2KCodec::kBlockBytes), st->bytes + st->headerBytes);
        if (u.whole) work = saturatingAdd(work, st->work);
      }
      most = std::max(most, saturatingAdd(setUp, working));
    }
  // Per tile handed over and per component of it, in the main header; the
  // decode's own structures and its threads' work space.
  const uint64_t header =
      saturatingAdd(saturatingMul(tiles, J2KCodec::kTileBytes + J2KCodec::kTileComponentBytes *
                                                                    uint64_t(m_info.components.size())),
                    J2KCodec::kDecodeBytes + J2KCodec::kThreadBytes * uint64_t(threadsFor(rect, planes)) +
                        (m_survey != nullptr ? m_survey->mainHeader.costBytes(tiles) : 0));
  const uint64_t delivered = saturatingMul(rect.area(), sample);
  u.kept = saturatingMul(rect.area(), m_wanted.size() * m_sampleBytes);
  // While it decodes; then, the decoder gone, its samples beside those
  // kept from them.
  u.memory =
      std::max(saturatingAdd(saturatingAdd(header, most), delivered), saturatingAdd(delivered, u.kept));
  u.work = work;
}

int64_t JPCReader::gridOf(const J2KSurvey::Tile* st, bool across) const {
  // The code-blocks of the detail bands of a level span twice their size
  // there.
  const int extra = st != nullptr && int(st->levels) > m_reduce ? 1 : 0;
  return int64_t{1} << ((st != nullptr ? (across ? st->blockX : st->blockY) : 6) + extra);
}

JPCReader::Rect JPCReader::bandOf(const Rect& t, int64_t rows, int64_t k) {
  if (rows >= t.y1 - t.y0 || rows <= 0) return t;
  const int64_t first = t.y0 / rows + k;
  return {t.x0, std::max(t.y0, first * rows), t.x1, std::min(t.y1, (first + 1) * rows)};
}

int64_t JPCReader::bandIndex(const Rect& t, int64_t rows, int64_t y) {
  if (rows >= t.y1 - t.y0 || rows <= 0) return 0;
  return y / rows - t.y0 / rows;
}

int64_t JPCReader::bandCount(const Rect& t, int64_t rows) { return bandIndex(t, rows, t.y1 - 1) + 1; }

int64_t JPCReader::bandRows(int64_t p, int64_t q, Components components) const {
  const Rect t = tileRect(p, q).meet(levelImage());
  Unit u{t, p, q, p, q, components, true};
  measure(u);
  if (u.memory <= m_bound) return t.y1 - t.y0;
  // Bands lie on a grid of rows of the level, a multiple of the
  // code-blocks' grid or a part of it: a band meets whole code-blocks and
  // no band costs more than its rows, whatever the tile's origin. The
  // first and last bands may be shorter; the others are alike.
  const int64_t grid = gridOf(surveyTile(q * std::max<int64_t>(m_info.tilesX, 1) + p), false);
  auto fit = [&](int64_t rows) {
    const int64_t count = bandCount(t, rows);
    // The first and last bands are cut by the tile's edges, and the filters
    // of a band beside them reach less far into the tile: the dearest band
    // lies inside. Bands shorter than the grid also differ by where they
    // lie in it: those that start a row of code-blocks and those that end
    // one reach into the next (the first row of code-blocks may be cut by
    // the tile's top, the others are whole).
    const int64_t line = (t.y0 / grid + 1) * grid;
    const int64_t starts = bandIndex(t, rows, std::min(t.y1 - 1, line));
    const int64_t ends = bandIndex(t, rows, std::min(t.y1 - 1, line + grid - 1));
    const int64_t last = count - 1;
    for (int64_t k :
         {int64_t{0}, std::min<int64_t>(1, last), std::min<int64_t>(2, last), std::max<int64_t>(last - 1, 0),
          last, starts, std::max<int64_t>(starts - 1, 0), ends, std::min(ends + 1, last)}) {
      u.rect = bandOf(t, rows, k);
      measure(u);
      if (u.memory > m_bound) return false;
    }
    return true;
  };
  const int64_t height = t.y1 - t.y0;
  if (fit(grid)) {
    // The tallest multiple of the grid that fits.
    int64_t fits = 1, fails = (height + grid - 1) / grid;
    while (fails - fits > 1) {
      const int64_t m = fits + (fails - fits) / 2;
      (fit(m * grid) ? fits : fails) = m;
    }
    return fits * grid;
  }
  for (int64_t rows = grid / 2; rows >= 1; rows /= 2)
    if (fit(rows)) return rows;
  return 0;
}

bool JPCReader::planWholeView(uint64_t& decodes, uint64_t& work) {
  decodes = work = 0;
  const int reduce = m_reduce;
  std::vector<uint32_t> wanted = std::move(m_wanted);
  const J2KSurvey* survey = m_survey;
  m_reduce = 0;
  // A view may ask for every component, the decodes' dearest.
  m_wanted.clear();
  for (uint32_t c = 0; c < m_info.components.size(); ++c) m_wanted.push_back(c);
  m_survey = m_source->getSurvey(m_index);
  bool fit = true;
  const int64_t across = std::max<int64_t>(m_info.tilesX, 1), down = std::max<int64_t>(m_info.tilesY, 1);
  for (int64_t q = 0; q < down && fit && m_survey != nullptr; ++q)
    for (int64_t p = 0; p < across && fit; ++p) {
      const int64_t index = q * across + p;
      const J2KSurvey::Tile* st = surveyTile(index);
      const Rect t = tileRect(p, q).meet(levelImage());
      if (st == nullptr || knownTile(index) || t.empty()) continue;
      const Components components = componentsFor(p, q, p, q);
      // A tile whose whole decode does not fit goes in bands of rows, each
      // setting the whole tile up again: a tile of whole-tile cost in the
      // bands it is always decoded in, another at least in so many pieces.
      const int64_t rows = bandRows(p, q, components);
      fit = rows > 0;
      const uint64_t n = fit ? uint64_t(bandCount(t, rows)) : 0;
      decodes = saturatingAdd(decodes, n);
      work = saturatingAdd(work, saturatingMul(n, st->work));
    }
  m_reduce = reduce;
  m_wanted = std::move(wanted);
  m_survey = survey;
  return fit;
}

void JPCReader::planDecodes(const std::vector<Rect>& lacking, std::vector<Unit>& units) const {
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
        // What is lacking of the tile.
        Rect want{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
        for (const Rect& k : lacking) {
          const Rect m = k.meet(t);
          if (m.empty()) continue;
          want = {std::min(want.x0, m.x0), std::min(want.y0, m.y0), std::max(want.x1, m.x1),
                  std::max(want.y1, m.y1)};
        }
        if (want.empty()) continue;
        seen[size_t(index)] = true;
        const Components components = componentsFor(p, q, p, q);
        if (wholeCost(index, t, components)) {
          planWholeCost(p, q, t, want, components, parts);
        } else {
          planByArea(p, q, t, want, components, parts);
        }
      }
  }
  // Units side by side in a row of tiles with the same rows are one decode,
  // then such rows one above the other with the same columns, while it
  // holds at most a quarter of the bound.
  joinUnits(parts, true);
  joinUnits(parts, false);
  // Top to bottom, as the strips come.
  std::stable_sort(parts.begin(), parts.end(),
                   [](const Unit& a, const Unit& b) { return a.rect.y0 < b.rect.y0; });
  units.insert(units.end(), parts.begin(), parts.end());
}

void JPCReader::planWholeCost(int64_t p, int64_t q, const Rect& t, const Rect& want, Components components,
                              std::vector<Unit>& parts) const {
  // The bands it lacks, on the tile's own grid of bands (each decoded once:
  // what a band yields is kept or written out).
  const int64_t rows = std::max<int64_t>(bandRows(p, q, components), 1);
  for (int64_t k = bandIndex(t, rows, want.y0); k <= bandIndex(t, rows, want.y1 - 1); ++k) {
    Unit u{bandOf(t, rows, k), p, q, p, q, components, true};
    measure(u);
    parts.push_back(u);
  }
}

JPCReader::Rect JPCReader::areaUnit(int64_t p, int64_t q, const Rect& t, const Rect& want,
                                    Components components) const {
  // The tile's set-up is small beside its samples: the first time the tile is
  // decoded at the level, exactly what the read lacks (the decoder's cost
  // grows with the area asked for, wavelet and copies, not only with the
  // code-blocks met: one read costs what the decoder's own region decode
  // costs); afterwards, what it lacks on the grid of the code-blocks of the
  // level (those of its detail bands span twice their size), so that reads
  // that go on from one another (a filter's rows, a viewer's tiles) share the
  // code-blocks they meet; when a decode of the tile costs more than
  // kSmallDecodeWork beyond its samples, on squares whose samples cost about
  // as much.
  const TileLevels* levels = tileLevels(p, q);
  const bool decodedBefore = levels != nullptr && (levels->decoded & levelBit()) != 0;
  Rect unit = want;
  if (decodedBefore) {
    const J2KSurvey::Tile* st = surveyTile(q * std::max<int64_t>(m_info.tilesX, 1) + p);
    const uint64_t work = st != nullptr ? st->work : 0;
    int64_t gx = gridOf(st, true), gy = gridOf(st, false);
    // Squares no larger than the decoder's samples and working copies of them
    // take an eighth of the bound.
    const uint64_t decoded = decodedPlanes(components);
    const uint64_t squareBytes = decoded * sizeof(int32_t) * (2 + J2KCodec::kRegionCopies) / 2;
    if (work > kSmallDecodeWork)
      while (uint64_t(gx) * uint64_t(gy) * decoded < work && (gx < t.x1 - t.x0 || gy < t.y1 - t.y0) &&
             uint64_t(gx) * uint64_t(gy) * 4 * squareBytes <= m_bound / 8)
        gx *= 2, gy *= 2;
    snap(unit.x0, unit.x1, gx);
    snap(unit.y0, unit.y1, gy);
    unit = unit.meet(t);
  }
  return unit;
}

void JPCReader::planByArea(int64_t p, int64_t q, const Rect& t, const Rect& want, Components components,
                           std::vector<Unit>& parts) const {
  const Rect unit = areaUnit(p, q, t, want, components);
  // Where the tile's whole decode does not fit the bound, in the pieces of
  // its own grid of bands (the plan's) that the part meets, whole in their
  // rows: reads that go on from one another (a writer's strips, a filter's
  // rows) meet each piece once, as kept or written out. The bands are the
  // grid of rows the reads share: the squares' rows add no band the part does
  // not meet. What of a piece is held already is not decoded again, nor is
  // anything decoded with it: what is not held, in rectangles, so that no two
  // decodes overlap, those the part meets (a rectangle beside what is held
  // that the part does not meet waits for a read that lacks it). Halves of
  // any piece that still does not fit (one narrower than the tile costs more
  // a sample than a band as wide as the tile), those the part meets.
  std::vector<Rect> pending;
  {
    const int64_t rows = bandRows(p, q, components);
    if (rows > 0 && rows < t.y1 - t.y0) {
      for (int64_t k = bandIndex(t, rows, want.y1 - 1); k >= bandIndex(t, rows, want.y0); --k) {
        const Rect band = bandOf(t, rows, k);
        for (const Rect& r : notHeld({unit.x0, band.y0, unit.x1, band.y1}))
          if (!r.meet(want).empty()) pending.push_back(r);
      }
    } else {
      pending.push_back(unit);
    }
  }
  while (!pending.empty()) {
    const Rect r = pending.back();
    pending.pop_back();
    Unit u{r, p, q, p, q, components, false};
    measure(u);
    if (u.memory > m_bound && r.y1 - r.y0 > 1) {
      const int64_t mid = r.y0 + (r.y1 - r.y0) / 2;
      for (const Rect& half : {Rect{r.x0, mid, r.x1, r.y1}, Rect{r.x0, r.y0, r.x1, mid}})
        if (!half.meet(want).empty()) pending.push_back(half);
      continue;
    }
    parts.push_back(u);
  }
}

void JPCReader::joinUnits(std::vector<Unit>& list, bool sideways) const {
  std::sort(list.begin(), list.end(), [sideways](const Unit& a, const Unit& b) {
    return sideways ? std::tie(a.q0, a.rect.y0, a.rect.y1, a.p0) < std::tie(b.q0, b.rect.y0, b.rect.y1, b.p0)
                    : std::tie(a.p0, a.p1, a.rect.x0, a.rect.x1, a.q0) <
                          std::tie(b.p0, b.p1, b.rect.x0, b.rect.x1, b.q0);
  });
  std::vector<Unit> joined;
  for (const Unit& u : list) {
    if (!joined.empty()) {
      Unit& last = joined.back();
      const TileLevels* a = tileLevels(last.p0, last.q0);
      const TileLevels* b = tileLevels(u.p0, u.q0);
      const bool alone =
          (a != nullptr && (a->alone & levelBit()) != 0) || (b != nullptr && (b->alone & levelBit()) != 0);
      const bool next =
          !alone && last.components == u.components && last.whole == u.whole &&
          (sideways ? last.q0 == u.q0 && last.q1 == u.q1 && last.rect.y0 == u.rect.y0 &&
                          last.rect.y1 == u.rect.y1 && last.p1 + 1 == u.p0 && last.rect.x1 == u.rect.x0
                    : last.p0 == u.p0 && last.p1 == u.p1 && last.rect.x0 == u.rect.x0 &&
                          last.rect.x1 == u.rect.x1 && last.q1 + 1 == u.q0 && last.rect.y1 == u.rect.y0);
      if (next) {
        Unit both{Rect{last.rect.x0, last.rect.y0, u.rect.x1, u.rect.y1},
                  last.p0,
                  last.q0,
                  u.p1,
                  u.q1,
                  u.components,
                  u.whole};
        measure(both);
        if (both.memory <= m_bound / 4) {
          last = both;
          continue;
        }
      }
    }
    joined.push_back(u);
  }
  list.swap(joined);
}

std::vector<JPCReader::Rect> JPCReader::notHeld(const Rect& r) const {
  std::vector<Rect> lacking = {r};
  auto without = [&](const Rect& held) {
    std::vector<Rect> rest;
    for (const Rect& l : lacking) subtract(l, held, rest);
    lacking.swap(rest);
  };
  for (const auto& held : m_areas)
    if (usable(*held)) without(held->rect);
  for (const Spilled& held : m_spilled)
    if (usable(held.level, held.components)) without(held.rect);
  return lacking;
}

void JPCReader::planBand(int64_t y0, int64_t y1, std::vector<Unit>& units) const {
  units.clear();
  const std::vector<Rect> lacking = notHeld({m_rx0, y0, m_rx1, std::min(y1, m_ry1)});
  if (!lacking.empty()) planDecodes(lacking, units);
}

bool JPCReader::fits(uint64_t pinned, const std::vector<Unit>& units) const {
  uint64_t held = pinned;
  for (const Unit& u : units) {
    if (saturatingAdd(held, u.memory) > m_bound) return false;
    held = saturatingAdd(held, u.kept);
  }
  return true;
}

void JPCReader::makeSpill() {
  m_spillMadeIn = m_spillFolder.empty() ? J2KSpillFile::defaultFolder() : m_spillFolder;
  m_spill = std::make_unique<J2KSpillFile>(m_spillMadeIn, m_spillBound);
}

std::string JPCReader::getSpillFolder() const {
  if (!m_spillMadeIn.empty()) return m_spillMadeIn;
  return m_spillFolder.empty() ? J2KSpillFile::defaultFolder() : m_spillFolder;
}

VXStatus JPCReader::prepareSpill(int64_t stripRows) {
  std::vector<Unit> units;
  planBand(m_ry0, m_ry1, units);
  // The read's decodes in turn, each making room as keepWithin does, with
  // the strips at its top (the strip under way may begin up to a strip
  // above it): what the read no longer needs goes first, then what it
  // does, each used longest ago first. Of what goes out, what the strips
  // have yet to reach and a tile of whole-tile cost yielded is what the
  // read needs the file for: without it the read would decode such tiles
  // again. Anything else is written out if the file can take it, and let
  // go if not (a part of a tile whose set-up is small is decoded again).
  struct Held {
    uint64_t lastUse, bytes;
    bool whole;
    Rect rect;
  };
  std::vector<Held> held;
  for (const auto& a : m_areas)
    held.push_back({a->lastUse, a->bytes, a->whole, usable(*a) ? a->rect : Rect{}});
  uint64_t kept = m_keptBytes, written = 0, clock = m_clock;
  for (const Unit& u : units) {
    const uint64_t room = m_bound > u.memory ? m_bound - u.memory : 0;
    const int64_t strip = u.rect.y0 - std::max<int64_t>(stripRows - 1, 0);
    auto needed = [&](const Held& h) { return !h.rect.meet({m_rx0, strip, m_rx1, m_ry1}).empty(); };
    while (kept > room && !held.empty()) {
      const auto first = std::min_element(held.begin(), held.end(), [&](const Held& x, const Held& y) {
        return std::make_pair(needed(x), x.lastUse) < std::make_pair(needed(y), y.lastUse);
      });
      kept -= std::min(kept, first->bytes);
      if (first->whole && needed(*first)) written = saturatingAdd(written, first->bytes);
      held.erase(first);
    }
    held.push_back({++clock, u.kept, u.whole, u.rect});
    kept = saturatingAdd(kept, u.kept);
  }
  if (written == 0) return VX_OK;
  if (m_spill == nullptr) makeSpill();
  return m_spill->prepare(std::min(written, m_spillBound));
}

void JPCReader::noteFreed() {
  if (!m_giveBack) return;
  m_giveBack = false;
  J2KIdleGiveBack::freed();
}

void JPCReader::drop(size_t index) {
  m_keptBytes -= m_areas[index]->bytes;
  m_areas.erase(m_areas.begin() + long(index));
}

bool JPCReader::stillNeeded(const Area& a) const { return m_active && neededFrom(a, m_stripRow); }

void JPCReader::evict(size_t index, bool keepUnwritten) {
  Area& a = *m_areas[index];
  // What a tile of whole-tile cost yields, and what the strips of the
  // read under way have yet to reach, is written out: decoding it again
  // would cost the tile's set-up once more.
  if ((a.whole || stillNeeded(a)) && a.bytes <= m_spillBound) {
    if (m_spill == nullptr) makeSpill();
    // Records used longest ago make way within the file's bound.
    while (!m_spill->roomFor(a.bytes) && !m_spilled.empty()) {
      auto oldest =
          std::min_element(m_spilled.begin(), m_spilled.end(),
                           [](const Spilled& x, const Spilled& y) { return x.lastUse < y.lastUse; });
      m_spill->release(oldest->offset, oldest->bytes);
      m_spilled.erase(oldest);
    }
    std::vector<const uint8_t*> planes;
    for (const auto& plane : a.planes) planes.push_back(plane.get());
    const uint64_t planeBytes = a.planes.empty() ? 0 : a.bytes / a.planes.size();
    uint64_t offset = 0;
    if (m_spill->write(planes.data(), planes.size(), planeBytes, offset) != VX_OK) {
      // The file cannot take it (no folder, a full disc): the read goes on
      // without it, and whoever needs it decodes it again (a read that
      // cannot do without the file is refused before it decodes). The
      // file goes, and what it holds: a disc that filled is not kept full
      // while the viewer stays open.
      m_spilled.clear();
      m_spill.reset();
      if (keepUnwritten) {
        a.unwritten = true;
        return;
      }
      drop(index);
      return;
    }
    m_spilled.push_back(Spilled{a.level, a.components, a.rect, offset, a.bytes, a.lastUse});
    m_spilledBytes += a.bytes;
  }
  drop(index);
}

JPCReader::TileLevels* JPCReader::tileLevels(int64_t p, int64_t q) {
  const int64_t across = std::max<int64_t>(m_info.tilesX, 1);
  const size_t tiles = size_t(across) * std::max<uint32_t>(m_info.tilesY, 1);
  if (m_tileLevels.size() != tiles) m_tileLevels.resize(tiles);
  const int64_t index = q * across + p;
  return p >= 0 && p < across && index >= 0 && size_t(index) < tiles ? &m_tileLevels[size_t(index)] : nullptr;
}

const JPCReader::TileLevels* JPCReader::tileLevels(int64_t p, int64_t q) const {
  const int64_t across = std::max<int64_t>(m_info.tilesX, 1);
  const int64_t index = q * across + p;
  return p >= 0 && p < across && index >= 0 && size_t(index) < m_tileLevels.size()
             ? &m_tileLevels[size_t(index)]
             : nullptr;
}

bool JPCReader::wholeCost(int64_t index, const Rect& tile, Components components) const {
  const J2KSurvey::Tile* st = surveyTile(index);
  const uint64_t work = st != nullptr ? st->work : 0;
  return work * 4 >= tile.area() * decodedPlanes(components);
}

void JPCReader::noteFailure(const Unit& unit, bool charged, bool lackedMemory) {
  // A decode of one tile that fails on its data (its packet headers, which
  // every decode of the tile reads, or the code-blocks of the part asked
  // for) fails every later read that needs the tile at that level, at
  // once, whatever its cost: a reader of what fails (the viewer's tile
  // cache) reads the tile's pieces one by one to find what reads, and each
  // would cost a decode of the damage; the tile is the piece that fails
  // (getTileGrid). One that lacked memory may decode later. A decode of
  // several tiles does not tell which failed: each is decoded alone, in
  // the same read and from then on, and charges its work again (what the
  // failed decode was charged is given back).
  const bool alone = unit.p0 == unit.p1 && unit.q0 == unit.q1;
  if (!alone && charged) m_readWork -= std::min(m_readWork, unit.work);
  for (int64_t q = unit.q0; q <= unit.q1; ++q)
    for (int64_t p = unit.p0; p <= unit.p1; ++p) {
      TileLevels* levels = tileLevels(p, q);
      if (levels == nullptr) continue;
      if (!alone) {
        levels->alone |= levelBit();
      } else if (!lackedMemory) {
        levels->failed |= levelBit();
      }
    }
}

void JPCReader::noteDamage(int64_t index, J2KTileDamage why) {
  noteWords(damagedTileWords(uint64_t(index), why));
}

namespace {

std::string decoderRefusalWords(int64_t index, const std::string& said) {
  return "tile " + std::to_string(index) + " of the codestream cannot be decoded: the decoder says \"" +
         said + "\"";
}

}  // namespace

void JPCReader::noteDecoderWords(const Unit& unit, const std::string& said) {
  if (unit.p0 != unit.p1 || unit.q0 != unit.q1 || said.empty()) return;
  const int64_t index = unit.q0 * std::max<int64_t>(m_info.tilesX, 1) + unit.p0;
  {
    std::lock_guard<std::mutex> lock(m_wordsMutex);
    m_decoderWords[index] = said;
  }
  noteWords(decoderRefusalWords(index, said));
}

void JPCReader::noteKnownFailure(int64_t index) {
  std::string said;
  {
    std::lock_guard<std::mutex> lock(m_wordsMutex);
    const auto found = m_decoderWords.find(index);
    if (found != m_decoderWords.end()) said = found->second;
  }
  if (!said.empty()) noteWords(decoderRefusalWords(index, said));
}

void JPCReader::noteWords(std::string words) {
  std::lock_guard<std::mutex> lock(m_wordsMutex);
  m_words = std::move(words);
  ++m_wordsTold;
}

uint64_t JPCReader::wordsTold() const {
  std::lock_guard<std::mutex> lock(m_wordsMutex);
  return m_wordsTold;
}

std::string JPCReader::getFailureWords() const {
  std::lock_guard<std::mutex> lock(m_wordsMutex);
  return m_words;
}

bool JPCReader::lacksPackets(int64_t p, int64_t q, VXIOStreamInf* stream, uint64_t begin, uint64_t end) {
  TileLevels* levels = tileLevels(p, q);
  if (levels == nullptr || m_survey == nullptr || !m_survey->windowed ||
      J2KBytesStream::of(stream) != nullptr || end < begin)
    return false;
  if (!levels->packetsChecked) {
    levels->packetsChecked = true;
    J2KReadAhead ahead(stream, begin, end - begin);
    const uint32_t index = uint32_t(q * std::max<int64_t>(m_info.tilesX, 1) + p);
    if (m_walkScratch == nullptr) m_walkScratch = std::make_unique<J2KPacketScratch>();
    levels->lacksPackets =
        m_survey->checkPackets([&](uint64_t at, uint8_t* out, size_t n) { return ahead.read(at, out, n); },
                               index, &levels->why, m_walkScratch.get()) != VX_OK;
    // The walk, and its reads ahead, beside what is kept: within the room
    // made for the tile's decode, which sets up more than the walk does
    // (every code-block, at more bytes than a walk's tree and state of one,
    // and all of the tile's bytes, which bound the walk's window).
    m_peakBytes = std::max(m_peakBytes, saturatingAdd(m_keptBytes, saturatingAdd(m_walkScratch->walkedBytes,
                                                                                 J2KReadAhead::kWindow)));
  }
  return levels->lacksPackets;
}

bool JPCReader::failedTogether(const Unit& unit, VXStatus status) const {
  // noteFailure marks the tiles of a decode of several that failed on its
  // data: a stream that could not be read is not the tiles' fault.
  const TileLevels* levels = tileLevels(unit.p0, unit.q0);
  return status == VX_ERR_J2K_FATAL && (unit.p0 != unit.p1 || unit.q0 != unit.q1) && levels != nullptr &&
         (levels->alone & levelBit()) != 0;
}

std::vector<JPCReader::Unit> JPCReader::oneByOne(const Unit& unit) const {
  std::vector<Unit> out;
  const int64_t across = std::max<int64_t>(m_info.tilesX, 1);
  for (int64_t q = unit.q0; q <= unit.q1; ++q)
    for (int64_t p = unit.p0; p <= unit.p1; ++p) {
      const Rect part = unit.rect.meet(tileRect(p, q));
      if (part.empty() || knownTile(q * across + p)) continue;
      Unit u{part, p, q, p, q, unit.components, unit.whole};
      measure(u);
      out.push_back(u);
    }
  return out;
}

VXStatus JPCReader::decodeArea(const Unit& unit) {
  VXIOStreamInf* stream = nullptr;
  uint64_t begin = 0, end = 0;
  if (VXStatus st = codestreamRange(stream, begin, end); st != VX_OK) return st;
  // A tile whose decode failed on its data fails again, at once, and so
  // does a damaged one (its tile-part found by the next one's marker: past
  // the damage its packets are read from other bytes, which the decoder
  // would take for its data; or packets it lacks, which the decoder would
  // take as empty); the others decoded with it are decoded alone.
  for (int64_t q = unit.q0; q <= unit.q1; ++q)
    for (int64_t p = unit.p0; p <= unit.p1; ++p) {
      const int64_t index = q * std::max<int64_t>(m_info.tilesX, 1) + p;
      const J2KSurvey::Tile* st = surveyTile(index);
      const TileLevels* levels = tileLevels(p, q);
      const bool failed = levels != nullptr && (levels->failed & levelBit()) != 0;
      const bool damaged = (st != nullptr && st->damaged) ||
                           (failed ? levels->lacksPackets : lacksPackets(p, q, stream, begin, end));
      if (failed || damaged) {
        // What the reader's own rules found in the tile is told, each time
        // it fails; a decode that failed is the decoder's to tell.
        if (damaged)
          noteDamage(index, st != nullptr && st->damaged ? st->why : levels->why);
        else
          noteKnownFailure(index);
        noteFailure(unit);
        return VX_ERR_J2K_FATAL;
      }
    }
  // Tiles of whole-tile cost are charged to the codestream's work rule,
  // each: a read may cost no more than a whole view may (the
  // open charged the plan of one; a read decodes more only when the bound
  // was lowered since, or the file's bound let what it wrote go).
  m_readWork = saturatingAdd(m_readWork, unit.work);
  if (m_survey != nullptr && m_readWork > viewBudget(*m_survey)) return VX_ERR_J2K_TOO_COSTLY;
  const Rect& area = unit.rect;
  const uint64_t planes = decodedPlanes(unit.components);
  const int threads = threadsFor(area, planes);
  std::unique_ptr<J2KCodec> codec(new (std::nothrow) J2KCodec(m_warningMode, m_errorMode));
  if (codec == nullptr) return VX_ERR_NO_MEMORY;
  // The decoder is handed the unit's tiles alone when the survey knows
  // where they lie.
  const bool ownColour = unit.components == Components::kOwnColour;
  std::unique_ptr<J2KWindowStream> window;
  if (m_survey != nullptr && m_survey->windowed) {
    window = J2KWindowStream::make(*m_survey, stream, begin, uint32_t(unit.p0), uint32_t(unit.q0),
                                   uint32_t(unit.p1), uint32_t(unit.q1), false, ownColour);
    if (window == nullptr) return VX_ERR_NO_MEMORY;
    stream = window.get();
    begin = 0;
    end = window->length();
  } else if (ownColour) {
    return VX_ERR_J2K_FATAL;
  }
  // Every layer is the decoder's default (0); a count of its own only when fewer
  // are wanted.
  const int layers = m_layers >= m_info.layers ? 0 : m_layers;
  if (VXStatus st = codec->start(stream, begin, end, m_reduce, layers, threads); st != VX_OK) return st;
  if (VXStatus st = codec->readHeader(nullptr); st != VX_OK) {
    if (st == VX_ERR_J2K_FATAL && !codec->streamFailed()) {
      noteFailure(unit, true, codec->lackedMemory());
      noteDecoderWords(unit, codec->decoderWords());
    }
    return st;
  }
  const std::vector<uint32_t> decoded = decodedComponents(unit.components);
  if (!decoded.empty()) {
    if (VXStatus st = codec->selectComponents(decoded); st != VX_OK) return st;
  }
  // The area on the reference grid, clipped to the image: sample v of the
  // level stands for the grid's [(v - 1) * step, v * step), the step the
  // sub-sampling times 2^r.
  const uint64_t sx = uint64_t(stepX(m_reduce)), sy = uint64_t(stepY(m_reduce));
  const uint64_t fx0 = std::max<uint64_t>(uint64_t(area.x0) * sx, m_info.x0);
  const uint64_t fy0 = std::max<uint64_t>(uint64_t(area.y0) * sy, m_info.y0);
  const uint64_t fx1 = std::min<uint64_t>(uint64_t(area.x1) * sx, m_info.x1);
  const uint64_t fy1 = std::min<uint64_t>(uint64_t(area.y1) * sy, m_info.y1);
  // The walk's scratch, kept for the walks of the read's later tiles, stays
  // beside the decode only where the bound holds both; else it goes (it
  // only spares those walks faulting memory in afresh).
  uint64_t walkBytes = m_walkScratch != nullptr ? m_walkScratch->heldBytes() : 0;
  if (saturatingAdd(saturatingAdd(m_keptBytes, unit.memory), walkBytes) > m_bound) {
    m_walkScratch.reset();
    walkBytes = 0;
  }
  ++m_decodeCount;
  m_samplesDecoded = saturatingAdd(m_samplesDecoded, saturatingMul(area.area(), planes));
  m_peakBytes = std::max(m_peakBytes, saturatingAdd(saturatingAdd(m_keptBytes, unit.memory), walkBytes));
  for (int64_t q = unit.q0; q <= unit.q1; ++q)
    for (int64_t p = unit.p0; p <= unit.p1; ++p)
      if (TileLevels* levels = tileLevels(p, q)) levels->decoded |= levelBit();
  if (VXStatus st = codec->decode(uint32_t(fx0), uint32_t(fy0), uint32_t(fx1), uint32_t(fy1)); st != VX_OK) {
    if (st == VX_ERR_J2K_FATAL && !codec->streamFailed()) {
      noteFailure(unit, true, codec->lackedMemory());
      noteDecoderWords(unit, codec->decoderWords());
    }
    return st;
  }
  std::unique_ptr<opj_image, void (*)(opj_image*)> image(codec->takeImage(), opj_image_destroy);
  // The decoder and its state go before the samples are kept.
  codec.reset();
  window.reset();
  m_giveBack = m_giveBack || unit.memory >= kGiveBackBytes;
  m_dearestDecode = std::max(m_dearestDecode, unit.memory);
  // The decoder read the tiles, yet its image is not what their headers
  // declare: fewer components, or components that do not cover the area
  // or differ in size where they are combined.
  const VXStatus kept =
      image == nullptr || image->numcomps < planes ? VX_ERR_J2K_FATAL : keepDecoded(unit, image.get());
  if (kept == VX_ERR_J2K_FATAL) {
    const std::string tiles =
        unit.p0 == unit.p1 && unit.q0 == unit.q1
            ? "tile " + std::to_string(unit.q0 * std::max<int64_t>(m_info.tilesX, 1) + unit.p0)
            : "the tiles";
    noteWords(tiles +
              " of the codestream decoded to an image that is not what the headers declare (its "
              "components' number or sizes)");
  }
  return kept;
}

namespace {

// The samples of a clipped rectangle of a component into a plane, in the
// image's data type.
template <class T>
void keepRows(uint8_t* plane, int64_t planeWidth, const OPJ_INT32* in, size_t stride, int64_t cols,
              int64_t rows, int32_t lo, int32_t hi) {
  for (int64_t y = 0; y < rows; ++y)
    copyRow(reinterpret_cast<T*>(plane) + size_t(y) * size_t(planeWidth), in + size_t(y) * stride, cols, lo,
            hi);
}

}  // namespace

VXStatus JPCReader::keepDecoded(const Unit& unit, opj_image* image) {
  const Rect& area = unit.rect;
  const std::vector<uint32_t> decoded = decodedComponents(unit.components);
  auto indexOf = [&](uint32_t component) -> int64_t {
    if (decoded.empty()) return component;
    const auto it = std::find(decoded.begin(), decoded.end(), component);
    return it == decoded.end() ? -1 : int64_t(it - decoded.begin());
  };
  // Every component decoded covers the area at the level: its origin stays
  // on the full-resolution grid, its size is that of the level.
  for (uint32_t i = 0; i < image->numcomps; ++i) {
    const opj_image_comp_t& c = image->comps[i];
    const int64_t cx = ceilShift(c.x0, m_reduce), cy = ceilShift(c.y0, m_reduce);
    if (c.data == nullptr || cx > area.x0 || cy > area.y0 || cx + int64_t(c.w) < area.x1 ||
        cy + int64_t(c.h) < area.y1)
      return VX_ERR_J2K_FATAL;
  }
  if (unit.components == Components::kOwnColour) {
    // The reversible colour transform, then the level shift the decoder
    // left out (it took the three components for signed ones).
    opj_image_comp_t* c = image->comps;
    if (c[0].w != c[1].w || c[0].w != c[2].w || c[0].h != c[1].h || c[0].h != c[2].h) return VX_ERR_J2K_FATAL;
    const J2KComponentInfo& info = m_info.components[0];
    const int64_t shift = info.isSigned ? 0 : knownValue(0);
    const size_t n = size_t(c[0].w) * c[0].h;
    OPJ_INT32 *y = c[0].data, *u = c[1].data, *v = c[2].data;
    // In 64 bits: damaged data may bring values near the 31 bits declared,
    // whose sums pass 32; what passes the samples' range is clipped when
    // they are kept.
    auto narrow = [](int64_t x) {
      return OPJ_INT32(std::clamp<int64_t>(x, std::numeric_limits<OPJ_INT32>::min(),
                                           std::numeric_limits<OPJ_INT32>::max()));
    };
    for (size_t i = 0; i < n; ++i) {
      const int64_t g = int64_t(y[i]) - ((int64_t(u[i]) + v[i]) >> 2);
      const int64_t red = v[i] + g, blue = u[i] + g;
      y[i] = narrow(red + shift);
      u[i] = narrow(g + shift);
      v[i] = narrow(blue + shift);
    }
  }
  if (m_colour.isSYCC()) {
    if (VXStatus st = convertSYCC(image, decoded); st != VX_OK) return st;
  }
  auto kept = std::make_unique<Area>();
  kept->level = m_reduce;
  kept->components = m_wanted;
  kept->rect = area;
  const int64_t cols = area.x1 - area.x0, rows = area.y1 - area.y0;
  const size_t planeBytes = size_t(cols) * size_t(rows) * m_sampleBytes;
  for (uint32_t component : m_wanted) {
    const int64_t index = indexOf(component);
    if (index < 0 || uint64_t(index) >= image->numcomps) return VX_ERR_J2K_FATAL;
    opj_image_comp_t& c = image->comps[index];
    std::unique_ptr<uint8_t[]> plane(new (std::nothrow) uint8_t[std::max<size_t>(planeBytes, 1)]);
    if (plane == nullptr) return VX_ERR_NO_MEMORY;
    const OPJ_INT32* from = c.data + size_t(area.y0 - ceilShift(c.y0, m_reduce)) * c.w +
                            size_t(area.x0 - ceilShift(c.x0, m_reduce));
    forRows(0, rows, uint64_t(cols), m_threads != 1, [&](int64_t y0, int64_t y1) {
      uint8_t* to = plane.get() + size_t(y0) * size_t(cols) * m_sampleBytes;
      const OPJ_INT32* in = from + size_t(y0) * c.w;
      switch (m_pixelType) {
        case VXI_DT_UINT8:
          keepRows<uint8_t>(to, cols, in, c.w, cols, y1 - y0, m_sampleMin, m_sampleMax);
          break;
        case VXI_DT_SINT8:
          keepRows<int8_t>(to, cols, in, c.w, cols, y1 - y0, m_sampleMin, m_sampleMax);
          break;
        case VXI_DT_SINT16:
          keepRows<int16_t>(to, cols, in, c.w, cols, y1 - y0, m_sampleMin, m_sampleMax);
          break;
        default:
          keepRows<uint16_t>(to, cols, in, c.w, cols, y1 - y0, m_sampleMin, m_sampleMax);
          break;
      }
    });
    kept->planes.push_back(std::move(plane));
    kept->bytes += planeBytes;
  }
  kept->lastUse = ++m_clock;
  kept->whole = unit.whole;
  m_keptBytes += kept->bytes;
  m_areas.push_back(std::move(kept));
  return VX_OK;
}

void JPCReader::keepWithin(uint64_t bytes, bool keepUnwritten) {
  const uint64_t before = m_keptBytes;
  for (auto& a : m_areas) a->unwritten = false;
  // What the read no longer needs goes first, then what it needs, each
  // used longest ago first; what the file could not take, when it stays,
  // is passed over.
  auto order = [this](const auto& a) { return std::make_tuple(a->unwritten, stillNeeded(*a), a->lastUse); };
  while (m_keptBytes > bytes && !m_areas.empty()) {
    auto first = std::min_element(m_areas.begin(), m_areas.end(),
                                  [&](const auto& a, const auto& b) { return order(a) < order(b); });
    if ((*first)->unwritten) break;
    evict(size_t(first - m_areas.begin()), keepUnwritten);
  }
  m_giveBack = m_giveBack || before - m_keptBytes >= kGiveBackBytes;
}

void JPCReader::dropAreas() {
  const bool large = m_keptBytes >= kGiveBackBytes;
  m_areas.clear();
  m_keptBytes = 0;
  m_spilled.clear();
  m_spill.reset();
  m_tileLevels.clear();
  if (large) J2KIdleGiveBack::now();
  m_giveBack = false;
}

VXStatus JPCReader::copyArea(const Area& a, VXISceneBuffer& buffer, const Rect& strip, int64_t firstCol,
                             int64_t firstRow) {
  const Rect part = a.rect.meet(strip);
  if (part.empty()) return VX_OK;
  const int64_t n = part.x1 - part.x0, skip = part.x0 - firstCol;
  const int64_t width = a.rect.x1 - a.rect.x0;
  // Where each band's samples start in the area.
  std::vector<const uint8_t*> starts(buffer.getNumBands());
  for (uint16_t i = 0; i < buffer.getNumBands(); ++i) {
    const uint32_t component = componentOf(buffer.getBandIndex(i));
    const auto it = std::lower_bound(a.components.begin(), a.components.end(), component);
    if (it == a.components.end() || *it != component) return VX_ERR_J2K_COMPONENT_INDEX;
    const size_t index = size_t(it - a.components.begin());
    if (index >= a.planes.size()) return VX_ERR_J2K_FATAL;
    starts[i] = a.planes[index].get() +
                (size_t(part.y0 - a.rect.y0) * size_t(width) + size_t(part.x0 - a.rect.x0)) * m_sampleBytes;
  }
  const size_t stride = size_t(width) * m_sampleBytes;
  forRows(part.y0, part.y1, uint64_t(n) * starts.size(), m_threads != 1, [&](int64_t y0, int64_t y1) {
    for (int64_t y = y0; y < y1; ++y)
      for (uint16_t i = 0; i < buffer.getNumBands(); ++i)
        copySamples(buffer, i, size_t(y - firstRow), size_t(skip), starts[i] + size_t(y - part.y0) * stride,
                    n);
  });
  return VX_OK;
}

VXStatus JPCReader::copySpilled(const Spilled& s, VXISceneBuffer& buffer, const Rect& strip, int64_t firstCol,
                                int64_t firstRow) {
  const Rect part = s.rect.meet(strip);
  if (part.empty()) return VX_OK;
  const int64_t n = part.x1 - part.x0, skip = part.x0 - firstCol;
  const uint64_t width = uint64_t(s.rect.x1 - s.rect.x0);
  const uint64_t planeBytes = s.components.empty() ? 0 : s.bytes / s.components.size();
  std::vector<uint8_t> row(size_t(n) * m_sampleBytes);
  for (uint16_t i = 0; i < buffer.getNumBands(); ++i) {
    const uint32_t component = componentOf(buffer.getBandIndex(i));
    const auto it = std::lower_bound(s.components.begin(), s.components.end(), component);
    if (it == s.components.end() || *it != component) return VX_ERR_J2K_COMPONENT_INDEX;
    const uint64_t plane = s.offset + uint64_t(it - s.components.begin()) * planeBytes;
    for (int64_t y = part.y0; y < part.y1; ++y) {
      const uint64_t at =
          plane + (uint64_t(y - s.rect.y0) * width + uint64_t(part.x0 - s.rect.x0)) * m_sampleBytes;
      if (VXStatus st = m_spill->read(at, row.data(), row.size()); st != VX_OK) return st;
      copySamples(buffer, i, size_t(y - firstRow), size_t(skip), row.data(), n);
    }
  }
  m_unspilledBytes += uint64_t(part.area()) * buffer.getNumBands() * m_sampleBytes;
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
  m_stripRow = strip.y0;
  VXIOStreamInf* stream = nullptr;
  uint64_t begin = 0, end = 0;
  // The survey of the bytes decoded tells the tiles without data and what
  // decoding each of the others costs.
  if (VXStatus st = codestreamRange(stream, begin, end); st != VX_OK) return st;
  // What the read may write out is known before it decodes: the temporary
  // file's folder and the disc's room are checked at its first strip.
  if (!m_spillChecked) {
    if (VXStatus st = prepareSpill(strip.y1 - strip.y0); st != VX_OK) return st;
    m_spillChecked = true;
  }

  // What is kept of the strip first, then what the file holds of what
  // memory does not.
  std::vector<Rect> lacking = {Rect{m_rx0, strip.y0, m_rx1, strip.y1}};
  auto without = [&](const Rect& held) {
    std::vector<Rect> rest;
    for (const Rect& l : lacking) subtract(l, held, rest);
    lacking.swap(rest);
  };
  for (const auto& held : m_areas) {
    Area& a = *held;
    if (!usable(a)) continue;
    if (!a.rect.meet(strip).empty()) {
      if (VXStatus st = copyArea(a, buffer, strip, firstCol, firstRow); st != VX_OK) return st;
      a.lastUse = ++m_clock;
    }
    without(a.rect);
  }
  for (Spilled& held : m_spilled) {
    if (!usable(held.level, held.components) || held.rect.meet(strip).empty()) continue;
    bool lacked = false;
    for (const Rect& l : lacking) lacked = lacked || !l.meet(held.rect).meet(strip).empty();
    if (!lacked) continue;
    if (VXStatus st = copySpilled(held, buffer, strip, firstCol, firstRow); st != VX_OK) return st;
    held.lastUse = ++m_clock;
    without(held.rect);
  }
  // What it lacks is decoded for the rows of the read below it: to the end
  // of the last row of tiles it meets at least, as far as the bound holds
  // it beside what the read still needs; else fewer rows, down to the
  // strip's own. Tiles without data are never decoded: they lack nothing.
  bool lacks = false;
  for (const Rect& l : lacking) lacks = lacks || !l.meet(strip).empty();
  if (lacks) {
    int64_t p0 = 0, q0 = 0, p1 = 0, q1 = 0;
    tilesMeeting(strip, p0, q0, p1, q1);
    // To the end of the last row of tiles the strip meets, or further, as
    // many rows as a quarter of the bound holds kept.
    const uint64_t rowBytes = uint64_t(m_rx1 - m_rx0) * m_wanted.size() * m_sampleBytes;
    const int64_t rowEnd = std::min(
        m_ry1, std::max<int64_t>(tileRect(p1, q1).y1,
                                 strip.y0 + int64_t(std::min<uint64_t>(m_bound / 4 / rowBytes, INT32_MAX))));
    const uint64_t pinned = pinnedFrom(strip.y0);
    std::vector<Unit> units;
    for (int64_t h = std::max(rowEnd, strip.y1) - strip.y0;; h = std::max(strip.y1 - strip.y0, h / 2)) {
      planBand(strip.y0, strip.y0 + h, units);
      // Where not even the strip's rows fit beside what the read needs
      // later, what is needed below the strip makes way: written out when
      // of whole-tile cost, else decoded again when reached.
      if (fits(pinned, units) || h <= strip.y1 - strip.y0) break;
    }
    for (size_t i = 0; i < units.size();) {
      const Unit u = units[i];
      // Not even one row of it fits (a bound lowered since the open).
      if (u.memory > m_bound) return VX_ERR_J2K_TOO_COSTLY;
      // Room for it, what was used longest ago first: what the strip needs
      // of what is kept was copied before its decodes began, and each
      // decode's as it ended.
      keepWithin(m_bound - u.memory);
      if (VXStatus st = decodeArea(u); st != VX_OK) {
        // A decode of several tiles that failed on their data: its tiles
        // are decoded one at a time, so that only a read that needs a tile
        // that fails alone fails.
        if (!failedTogether(u, st)) return st;
        const std::vector<Unit> alone = oneByOne(u);
        units.erase(units.begin() + long(i));
        units.insert(units.begin() + long(i), alone.begin(), alone.end());
        continue;
      }
      if (VXStatus st = copyArea(*m_areas.back(), buffer, strip, firstCol, firstRow); st != VX_OK) return st;
      ++i;
    }
  }

  // Tiles without data show their known value.
  if (m_survey == nullptr || m_survey->knownTiles == 0) return VX_OK;
  int64_t p0 = 0, q0 = 0, p1 = 0, q1 = 0;
  tilesMeeting(strip, p0, q0, p1, q1);
  std::vector<uint8_t> value;
  for (int64_t q = q0; q <= q1; ++q)
    for (int64_t p = p0; p <= p1; ++p) {
      if (!knownTile(q * std::max<int64_t>(m_info.tilesX, 1) + p)) continue;
      const Rect part = tileRect(p, q).meet(strip);
      if (part.empty()) continue;
      const int64_t n = part.x1 - part.x0;
      for (uint16_t i = 0; i < buffer.getNumBands(); ++i) {
        knownRow(componentOf(buffer.getBandIndex(i)), n, value);
        for (int64_t y = part.y0; y < part.y1; ++y)
          copySamples(buffer, i, size_t(y - firstRow), size_t(part.x0 - firstCol), value.data(), n);
      }
    }
  return VX_OK;
}

void JPCReader::knownRow(uint32_t component, int64_t n, std::vector<uint8_t>& out) const {
  const int32_t v = std::clamp(knownValue(component), m_sampleMin, m_sampleMax);
  out.resize(size_t(n) * m_sampleBytes);
  for (int64_t i = 0; i < n; ++i) {
    if (m_sampleBytes == 1) {
      out[size_t(i)] = uint8_t(v);
    } else {
      const uint16_t s = uint16_t(v);
      std::memcpy(&out[size_t(i) * 2], &s, 2);
    }
  }
}

void JPCReader::copySamples(VXISceneBuffer& buffer, uint16_t band, size_t row, size_t skip, const uint8_t* in,
                            int64_t n) const {
  const VXIDataType type = buffer.getPixelProps().getSample(band)->getDataType();
  const size_t outBytes = type == VXI_DT_UINT8 || type == VXI_DT_SINT8 ? 1 : 2;
  auto* out = static_cast<uint8_t*>(buffer.getBandData(band)) + row * buffer.getRowBytes(band);
  m_colour.bandRow(uint32_t(buffer.getBandIndex(band)), m_pixelType, type, out + skip * outBytes, in, n);
}

VXStatus JPCReader::convertSYCC(opj_image* image, const std::vector<uint32_t>& decoded) const {
  auto indexOf = [&](uint32_t component) -> int64_t {
    if (decoded.empty()) return component;
    const auto it = std::find(decoded.begin(), decoded.end(), component);
    return it == decoded.end() ? -1 : int64_t(it - decoded.begin());
  };
  opj_image_comp_t* c[3];
  for (int k = 0; k < 3; ++k) {
    const int64_t i = indexOf(m_colour.syccComponents()[k]);
    if (i < 0 || uint64_t(i) >= image->numcomps) return VX_ERR_J2K_FATAL;
    c[k] = &image->comps[i];
  }
  if (c[0]->w != c[1]->w || c[0]->w != c[2]->w || c[0]->h != c[1]->h || c[0]->h != c[2]->h)
    return VX_ERR_J2K_FATAL;
  const int precision = int(m_info.components[m_colour.syccComponents()[0]].precision);
  const size_t n = size_t(c[0]->w) * c[0]->h;
  forRows(0, int64_t(c[0]->h), uint64_t(c[0]->w), m_threads != 1, [&](int64_t r0, int64_t r1) {
    JP2Colour::syccToRGB(c[0]->data, c[1]->data, c[2]->data, std::min(n, size_t(r0) * c[0]->w),
                         std::min(n, size_t(r1) * c[0]->w), precision);
  });
  return VX_OK;
}

VXStatus JPCReader::decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  return statusOfAnyCall(
      [&]() -> VXStatus {
        if (!m_active) return VX_ERR_J2K_STATE;
        const J2KIdleGiveBack::Busy busy;
        J2KResumeScope scope(m_source->getControl());
        if (scope.resumeStatus() != VX_OK) return scope.resumeStatus();
        const uint64_t told = wordsTold();
        const VXStatus st = copyStrip(buffer, stripScene);
        noteFreed();
        // Words from an earlier read do not stand for a failure that said
        // nothing.
        if (st != VX_OK && wordsTold() == told) noteWords({});
        if (st != VX_OK) return st;
        return scope.suspend();
      },
      VX_ERR_NO_MEMORY, VX_ERR_J2K_CATCH_ALL);
}

VXStatus JPCReader::decodeEnd() {
  m_active = false;
  // What stays for the reads of the same view that follow: a fifth of the
  // bound, the rest written out; what the read's large decodes left free
  // goes back to the system unless the next read comes soon
  // (J2KIdleGiveBack: it takes it up again). Every sample of the read was
  // delivered: what the file cannot take (no folder, a full disc) does not
  // fail it. Such areas stay as far as the bound holds them beside the
  // dearest decode so far, so that the reads that follow (a filter's rows,
  // a viewer's tiles) do not decode them again, and still have room to
  // decode; past that they are let go.
  keepWithin(m_bound / 5, true);
  keepWithin(std::max(m_bound / 5, m_bound - std::min(m_bound, m_dearestDecode)));
  // The walk's window, readers and lists serve the tiles of one read.
  m_walkScratch.reset();
  noteFreed();
  return VX_OK;
}

}  // namespace Vantrel

#include "sources/jpeg2000/JPCReader.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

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

template <class T>
void copyRow(T* out, const OPJ_INT32* in, int64_t count, int64_t lo, int64_t hi) {
  for (int64_t i = 0; i < count; ++i) out[i] = T(std::clamp<int64_t>(in[i], lo, hi));
}

}  // namespace

JPCReader* JPCReader::create() { return new (std::nothrow) JPCReader(); }

JPCReader::JPCReader() : VXIGeoImageReader(true) {}

JPCReader::~JPCReader() {
  m_band.reset();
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
        m_band.reset();
        // A source's bytes may have grown since the last scene (JPIP).
        m_limited.reset();
        m_active = false;
        const int r = levelFromMagnification(scene.getMagnification());
        if (r < 0 || r > m_info.minLevels) return VX_ERR_MAGNIFICATION;
        if (VXStatus st = m_source->prepareCodestream(m_index); st != VX_OK) return st;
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

VXStatus JPCReader::decodeBand(int64_t row) {
  m_band.reset();
  const uint64_t planes = m_decoded.empty() ? m_info.components.size() : m_decoded.size();
  const uint64_t rowBytes = uint64_t(m_rx1 - m_rx0) * sizeof(OPJ_INT32) * planes;
  const int64_t rows = int64_t(std::max<uint64_t>(1, kMaxBandBytes / std::max<uint64_t>(rowBytes, 1)));
  const int64_t y0 = row, y1 = std::min(m_ry1, row + rows);

  VXIOStreamInf* stream = nullptr;
  uint64_t begin = 0, end = 0;
  if (VXStatus st = m_source->getCodestreamRange(m_index, stream, begin, end); st != VX_OK) return st;
  // The rate's limit cuts the codestream: what it keeps is completed once
  // and decoded like any whole codestream.
  if (m_byteLimit > 0 && end - begin > m_byteLimit) {
    if (m_limited == nullptr) {
      if (VXStatus st = completeCodestream(stream, begin, begin + m_byteLimit, m_limited); st != VX_OK)
        return st;
    }
    stream = m_limited.get();
    begin = 0;
    end = m_limited->length();
  }
  std::unique_ptr<J2KCodec> codec(new (std::nothrow) J2KCodec(m_warningMode, m_errorMode));
  if (codec == nullptr) return VX_ERR_NO_MEMORY;
  // Every layer is the decoder's default (0); a count of its own only when fewer
  // are wanted.
  const int layers = m_layers >= m_info.layers ? 0 : m_layers;
  if (VXStatus st = codec->start(stream, begin, end, m_reduce, layers); st != VX_OK) return st;
  if (VXStatus st = codec->readHeader(nullptr); st != VX_OK) return st;
  if (!m_decoded.empty()) {
    if (VXStatus st = codec->selectComponents(m_decoded); st != VX_OK) return st;
  }
  // The area on the full-resolution canvas, clipped to the image.
  const int r = m_reduce;
  const uint64_t fx0 = std::max<uint64_t>(uint64_t(m_rx0) << r, m_info.x0);
  const uint64_t fy0 = std::max<uint64_t>(uint64_t(y0) << r, m_info.y0);
  const uint64_t fx1 = std::min<uint64_t>(uint64_t(m_rx1) << r, m_info.x1);
  const uint64_t fy1 = std::min<uint64_t>(uint64_t(y1) << r, m_info.y1);
  if (VXStatus st = codec->decode(uint32_t(fx0), uint32_t(fy0), uint32_t(fx1), uint32_t(fy1)); st != VX_OK)
    return st;
  const opj_image_t* image = codec->image();
  const size_t expected = m_decoded.empty() ? m_info.components.size() : m_decoded.size();
  if (image == nullptr || image->numcomps < expected) return VX_ERR_J2K_FATAL;
  m_band = std::move(codec);
  m_bandY0 = y0;
  m_bandY1 = y1;
  return VX_OK;
}

VXStatus JPCReader::copyStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  const int64_t firstCol = int64_t(stripScene.getFirstCol()) + m_x0r;
  const int64_t firstRow = int64_t(stripScene.getFirstRow()) + m_y0r;
  const int64_t cols = buffer.getNumCols(), rows = buffer.getNumRows();
  const int64_t cx0 = std::max(firstCol, m_rx0), cx1 = std::min(firstCol + cols, m_rx1);
  const int64_t cy0 = std::max(firstRow, m_ry0), cy1 = std::min(firstRow + rows, m_ry1);
  if (cx0 > firstCol || cx1 < firstCol + cols || cy0 > firstRow || cy1 < firstRow + rows) buffer.zeroFill();
  if (cx1 <= cx0) return VX_OK;
  for (int64_t y = cy0; y < cy1; ++y) {
    if (m_band == nullptr || y < m_bandY0 || y >= m_bandY1) {
      if (VXStatus st = decodeBand(y); st != VX_OK) return st;
    }
    const opj_image_t* image = m_band->image();
    for (uint16_t i = 0; i < buffer.getNumBands(); ++i) {
      const uint32_t component = buffer.getBandIndex(i);
      size_t index = component;
      if (!m_decoded.empty()) {
        const auto it = std::lower_bound(m_decoded.begin(), m_decoded.end(), component);
        if (it == m_decoded.end() || *it != component) return VX_ERR_J2K_COMPONENT_INDEX;
        index = size_t(it - m_decoded.begin());
      }
      if (index >= image->numcomps) return VX_ERR_J2K_FATAL;
      const opj_image_comp_t& comp = image->comps[index];
      // The component origin stays on the full-resolution grid; its size is
      // that of the level.
      const int64_t sx = cx0 - ceilShift(comp.x0, m_reduce), sy = y - ceilShift(comp.y0, m_reduce);
      if (comp.data == nullptr || sx < 0 || sy < 0 || sx + (cx1 - cx0) > int64_t(comp.w) ||
          sy >= int64_t(comp.h)) {
        return VX_ERR_J2K_FATAL;
      }
      const OPJ_INT32* in = comp.data + size_t(sy) * comp.w + size_t(sx);
      auto* row = static_cast<uint8_t*>(buffer.getBandData(i)) + size_t(y - firstRow) * buffer.getRowBytes(i);
      const int64_t n = cx1 - cx0, skip = cx0 - firstCol;
      const int p = int(std::max<uint32_t>(m_info.components[component].precision, 1));
      switch (buffer.getPixelProps().getSample(i)->getDataType()) {
        case VXI_DT_UINT8:
          copyRow(row + skip, in, n, 0, (int64_t{1} << std::min(p, 8)) - 1);
          break;
        case VXI_DT_SINT8: {
          const int64_t half = int64_t{1} << (std::min(p, 8) - 1);
          copyRow(reinterpret_cast<int8_t*>(row) + skip, in, n, -half, half - 1);
          break;
        }
        case VXI_DT_UINT16:
          copyRow(reinterpret_cast<uint16_t*>(row) + skip, in, n, 0, (int64_t{1} << std::min(p, 16)) - 1);
          break;
        case VXI_DT_SINT16: {
          const int64_t half = int64_t{1} << (std::min(p, 16) - 1);
          copyRow(reinterpret_cast<int16_t*>(row) + skip, in, n, -half, half - 1);
          break;
        }
        default:
          break;
      }
    }
  }
  return VX_OK;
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
  m_band.reset();
  m_active = false;
  return VX_OK;
}

}  // namespace Vantrel

#include "filters/resample/VXIMultiResFilter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "filters/VXIFilterSupport.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXISceneBuffer.h"

namespace Vantrel {

namespace {

// Pixel arithmetic on doubles that may be huge: saturated to the int range.
int32_t toInt(double v) {
  if (!(v > -2147483648.0)) return v == v ? INT32_MIN : 0;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

int64_t truncRow(double p) {
  if (!(p > -1e15)) return p == p ? static_cast<int64_t>(-1e15) : 0;
  if (!(p < 1e15)) return static_cast<int64_t>(1e15);
  return static_cast<int64_t>(p);
}

}  // namespace

VXIMultiResFilter* VXIMultiResFilter::create() { return new (std::nothrow) VXIMultiResFilter; }

VXIMultiResFilter::~VXIMultiResFilter() = default;

VXStatus VXIMultiResFilter::initialize(VXIImageStage* source, double scale, double minMag, double maxMag) {
  if (source == nullptr) return VX_ERR_NULL_ARG;
  return VXIFilterSupport::guarded([&]() -> VXStatus {
    if (VXStatus s = init(source); s != VX_OK) return s;
    m_sourceStripHeight = static_cast<uint32_t>(std::max(source->getStripHeight(), 1));
    m_stripHeight = std::max(source->getStripHeight(), 1);
    if (m_scaleX == 0.0 || m_scaleY == 0.0) {
      m_scaleX = scale;
      m_scaleY = scale;
    }
    m_roundingOffset = kDefaultRoundingOffset;
    // Scales come from georeferences: refuse what would make the size or the
    // geometry meaningless before any conversion to integers.
    if (!(m_scaleX > 0.0) || !(m_scaleY > 0.0) || !std::isfinite(m_scaleX) || !std::isfinite(m_scaleY)) {
      return VX_ERR_BAD_PARAM;
    }
    const double w = std::ceil(static_cast<double>(source->getWidth()) * m_scaleX);
    const double h = std::ceil(static_cast<double>(source->getHeight()) * m_scaleY);
    if (w > 2147483647.0 || h > 2147483647.0) return VX_ERR_DIMENSION_OVERFLOW;
    if (VXStatus s = setDimensions(static_cast<uint32_t>(w), static_cast<uint32_t>(h)); s != VX_OK) return s;

    VXIGeoCoord geo = source->getGeoCoord() != nullptr ? *source->getGeoCoord() : VXIGeoCoord();
    geo.setXRes(geo.getXRes() / m_scaleX);
    geo.setXRot(geo.getXRot() / m_scaleX);
    geo.setYRes(geo.getYRes() / m_scaleY);
    geo.setYRot(geo.getYRot() / m_scaleY);
    if (VXStatus s = VXIOverrideGeoCoordData::setGeoCoord(geo); s != VX_OK) return s;
    // An image without a georeference stays without one: its writers would
    // otherwise put the pixel grid into world files and GeoTIFF keys.
    m_geoCoordImplicit = source->isGeoCoordImplicit();

    const double s = std::sqrt(m_scaleY * m_scaleX);
    if (VXStatus st = setMagnification(std::min(minMag, source->getMinMagnification() * s),
                                       std::max(maxMag, source->getMaxMagnification() * s));
        st != VX_OK) {
      return st;
    }
    return setResamplerKind(VXIResampler::kNearestNeighbor);
  });
}

VXStatus VXIMultiResFilter::initializeWithDefaults(VXIImageStage* source) {
  if (source == nullptr) return VX_ERR_NULL_ARG;
  return initialize(source, 1.0, getMinMagForSize(source, 32), 512.0);
}

double VXIMultiResFilter::getMinMagForSize(const VXIImage* stage, int32_t n) {
  if (stage == nullptr) return 1.0;
  const uint32_t side = std::min(stage->getWidth(), stage->getHeight());
  if (side == 0 || n <= 0) return 1.0;
  return std::pow(2.0, std::floor(std::log(static_cast<double>(n) / side) / std::log(2.0)));
}

VXStatus VXIMultiResFilter::setResamplerKind(int32_t kind) {
  m_resampler.reset();
  const VXIImageStage* source = getPreviousStage();
  const VXIPixel* props = source != nullptr ? source->getPixelProps() : nullptr;
  if (props == nullptr) return VX_ERR_FILTER_SETUP;
  m_resampler.reset(VXIResampler::create(props->getDataType(), kind));
  return m_resampler ? VX_OK : VX_ERR_FILTER_SETUP;
}

VXStatus VXIMultiResFilter::getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const {
  // Written so that NaN is refused as well.
  if (!(magnification >= m_minMagnification && magnification <= m_maxMagnification))
    return VX_ERR_MAGNIFICATION;
  // Unscaled, at a magnification the source decodes itself, the scene is
  // passed through and has the source's own size: a level of a JPEG 2000
  // image whose canvas origin is odd is a column or a row smaller than
  // the full size times the magnification rounded up, and the filter would
  // otherwise stretch the level by it. Elsewhere the level read is
  // resampled to the size the magnification gives.
  const VXIImageStage* source = getPreviousStage();
  if (source != nullptr && m_scaleX == 1.0 && m_scaleY == 1.0 &&
      sourceMagnification(*source, magnification) == magnification &&
      source->getDimsAtMag(magnification, width, height) == VX_OK) {
    return VX_OK;
  }
  return VXIImageUtils::getDimsAtMag(m_width, m_height, magnification, width, height);
}

double VXIMultiResFilter::sourceMagnification(const VXIImageStage& source, double wanted) const {
  const double lo = source.getMinMagnification();
  const double hi = source.getMaxMagnification();
  double M = wanted;
  if (!source.supportsMagnificationMode(kMagModeNonPowerOfTwo)) {
    M = VXIImageUtils::snapMagToPowerOfTwo(wanted, m_roundingOffset);
  }
  // The minimum wins when it exceeds the maximum.
  if (M > hi) M = hi;
  if (M < lo) M = lo;
  return M;
}

bool VXIMultiResFilter::supportsMagnificationMode(int mode) const {
  if (mode == kMagModeNonPowerOfTwo) return true;
  return getPreviousStage() != nullptr && getPreviousStage()->supportsMagnificationMode(mode);
}

bool VXIMultiResFilter::mapScene(const VXIScene& scene, Mapping& mapping) const {
  const VXIImageStage* source = getPreviousStage();
  if (source == nullptr) return false;
  const double m = scene.getMagnification();
  uint32_t W = 0;
  uint32_t H = 0;
  if (getDimsAtMag(m, W, H) != VX_OK) return false;
  VXIIntRect rect = scene.toIntRect();
  rect.intersect(VXIIntRect(0, 0, static_cast<int32_t>(std::min<uint32_t>(W, INT32_MAX)) - 1,
                            static_cast<int32_t>(std::min<uint32_t>(H, INT32_MAX)) - 1));
  if (rect.isEmpty()) return false;

  const double A = m_scaleX * m;
  const double B = m_scaleY * m;
  const double wanted = std::sqrt(A * B);
  const double M = sourceMagnification(*source, wanted);
  if (!(M > 0.0) || !std::isfinite(M)) return false;

  const double fx = M / A;
  const double fy = M / B;
  uint32_t sw = 0;
  uint32_t sh = 0;
  if (source->getDimsAtMag(M, sw, sh) != VX_OK || sw == 0 || sh == 0) return false;
  const int32_t maxCol = static_cast<int32_t>(std::min<uint32_t>(sw, INT32_MAX)) - 1;
  const int32_t maxRow = static_cast<int32_t>(std::min<uint32_t>(sh, INT32_MAX)) - 1;
  const VXIIntRect src(std::clamp(toInt(std::floor(rect.x0 * fx)), 0, maxCol),
                       std::clamp(toInt(std::floor(rect.y0 * fy)), 0, maxRow),
                       std::clamp(toInt(std::floor((rect.x1 + 1.0) * fx + 0.5)) - 1, 0, maxCol),
                       std::clamp(toInt(std::floor((rect.y1 + 1.0) * fy + 0.5)) - 1, 0, maxRow));

  if (source->getMinMagnification() == source->getMaxMagnification() && fx * fy > 16.0 &&
      source->isSelective()) {
    mapping.mode = 3;
  } else if (src.getWidth() == rect.getWidth() && src.getHeight() == rect.getHeight()) {
    mapping.mode = 2;
  } else {
    mapping.mode = 1;
  }
  mapping.factorX = fx;
  mapping.factorY = fy;
  mapping.sourceScene = VXIScene(src, M);
  return true;
}

uint32_t VXIMultiResFilter::getModifications(const VXIScene& scene) const {
  const VXIImageStage* source = getPreviousStage();
  if (source == nullptr) return VXI_MOD_FILTERED;
  uint32_t flags = source->getModifications(scene);
  Mapping mapping;
  if (mapScene(scene, mapping) && !(mapping.mode == 2 && mapping.sourceScene.getMagnification() == 1.0)) {
    flags |= VXI_MOD_SCALED;
  }
  return flags;
}

int64_t VXIMultiResFilter::getEncodingCost(const VXIScene& scene) const {
  Mapping mapping;
  if (!mapScene(scene, mapping)) return 0;
  return VXIImageFilter::getEncodingCost(mapping.sourceScene);
}

bool VXIMultiResFilter::getReaderScene(const VXIScene& scene, VXIScene& readerScene) const {
  Mapping mapping;
  if (!mapScene(scene, mapping)) return false;
  return VXIImageFilter::getReaderScene(mapping.sourceScene, readerScene);
}

bool VXIMultiResFilter::getTileGrid(const VXIScene& scene, std::vector<int32_t>& columns,
                                    std::vector<int32_t>& rows) const {
  columns.clear();
  rows.clear();
  Mapping mapping;
  uint32_t W = 0;
  uint32_t H = 0;
  if (!mapScene(scene, mapping) || getDimsAtMag(scene.getMagnification(), W, H) != VX_OK) return false;
  std::vector<int32_t> sourceColumns;
  std::vector<int32_t> sourceRows;
  if (!VXIImageFilter::getTileGrid(mapping.sourceScene, sourceColumns, sourceRows)) return false;
  VXIIntRect rect = scene.toIntRect();
  rect.intersect(VXIIntRect(0, 0, static_cast<int32_t>(std::min<uint32_t>(W, INT32_MAX)) - 1,
                            static_cast<int32_t>(std::min<uint32_t>(H, INT32_MAX)) - 1));
  // Columns [c0, c1] read the source from floor(c0 f) to floor((c1 + 1) f +
  // 0.5) - 1 (mapScene). Beside source cut b, the pieces may end before the
  // last c whose far edge stays below b, and begin from the first whose
  // near edge reaches it; where the second comes after the first, the
  // columns between read both sides.
  const auto map = [](const std::vector<int32_t>& cuts, double f, int32_t first, int32_t last,
                      std::vector<int32_t>& out) {
    const auto nearEdge = [f](int64_t c) { return std::floor(double(c) * f); };
    const auto farEnd = [f](int64_t c) { return std::floor(double(c) * f + 0.5); };
    for (const int32_t b : cuts) {
      int64_t begin = toInt(std::ceil(b / f));
      while (begin > first && nearEdge(begin - 1) >= b) --begin;
      while (begin <= last && nearEdge(begin) < b) ++begin;
      int64_t end = toInt(std::ceil((b + 0.5) / f)) - 1;
      while (end <= last && farEnd(end + 1) <= b) ++end;
      while (end > first && farEnd(end) > b) --end;
      for (const int64_t c : {std::min(begin, end), begin})
        if (c > first && c <= last && (out.empty() || out.back() < c)) out.push_back(int32_t(c));
    }
  };
  map(sourceColumns, mapping.factorX, rect.x0, rect.x1, columns);
  map(sourceRows, mapping.factorY, rect.y0, rect.y1, rows);
  return true;
}

VXStatus VXIMultiResFilter::readSourceStrip(int32_t index, KeptStrip& into) {
  VXIImageStage* source = getPreviousStage();
  into.buffer.reset();
  into.scene = source->getStripScene(index);
  const uint64_t bytes = uint64_t(std::max(into.scene.getNumCols(), 0)) *
                         uint64_t(std::max(into.scene.getNumRows(), 0)) *
                         uint64_t(std::max(m_readPixel->getNumBytes(), 1));
  if (bytes > kMaxKeptStripBytes) return VX_ERR_NO_MEMORY;
  into.buffer =
      std::make_unique<VXISceneBuffer>(*m_readPixel, into.scene.getNumCols(), into.scene.getNumRows());
  return source->readStrip(*into.buffer, into.scene);
}

VXStatus VXIMultiResFilter::decodeBegin(const VXIPixel& pixel, const VXIScene& scene) {
  m_sourceReading = false;
  const VXStatus status = VXIFilterSupport::guarded([&]() { return beginRead(pixel, scene); });
  if (status != VX_OK) {
    // A failed begin is not ended by the caller: close what was opened.
    m_kept[0] = KeptStrip{};
    m_kept[1] = KeptStrip{};
    if (m_sourceReading) (void)getPreviousStage()->readEnd();  // the begin's own failure is the one reported
    m_sourceReading = false;
    m_mode = 0;
  }
  return status;
}

VXStatus VXIMultiResFilter::beginRead(const VXIPixel& pixel, const VXIScene& scene) {
  Mapping mapping;
  if (!mapScene(scene, mapping) || !m_resampler) return VX_ERR_MULTIRES_MAPPING;
  VXIImageStage* source = getPreviousStage();
  m_mode = mapping.mode;
  m_factorX = mapping.factorX;
  m_factorY = mapping.factorY;
  m_sourceScene = mapping.sourceScene;
  const int32_t b = m_resampler->getMarginBefore();
  const int32_t a = m_resampler->getMarginAfter();

  // Rows one destination row can span; the strip height of the source never
  // shrinks over the filter's life.
  const int64_t needed = int64_t{toInt(m_factorY)} - b + a;
  if (needed > 0 && static_cast<uint64_t>(needed) > m_sourceStripHeight) {
    m_sourceStripHeight = static_cast<uint32_t>(std::min<int64_t>(needed, INT32_MAX));
  }
  m_xOffset = scene.getX() * m_factorX - m_sourceScene.getFirstCol();
  m_yOffset = scene.getY() * m_factorY - m_sourceScene.getFirstRow();
  m_currentSourceRow = m_sourceScene.getFirstRow();
  m_kept[0] = KeptStrip{};
  m_kept[1] = KeptStrip{};
  m_nextSourceStrip = 0;
  m_stripsDelivered = 0;
  m_readPixel = std::make_unique<VXIPixel>(pixel);

  switch (m_mode) {
    case 2: {
      if (VXStatus s = source->setStripHeight(getStripHeight()); s != VX_OK) return s;
      const VXStatus s = source->readBegin(pixel, m_sourceScene);
      m_sourceReading = s == VX_OK;
      return s;
    }
    case 3: {
      const VXIScene row(m_sourceScene.getFirstCol(), m_currentSourceRow, m_sourceScene.getNumCols(), 1.0,
                         m_sourceScene.getMagnification());
      const VXIScene widened = m_resampler->getSourceScene(source, row);
      m_kept[0].scene = widened;
      m_kept[0].buffer =
          std::make_unique<VXISceneBuffer>(pixel, std::max(widened.getNumCols(), 1), a - b + 2);
      return VX_OK;
    }
    default: {
      const VXIScene widened = m_resampler->getSourceScene(source, m_sourceScene);
      if (VXStatus s = source->setStripHeight(static_cast<int>(m_sourceStripHeight)); s != VX_OK) return s;
      if (VXStatus s = source->readBegin(pixel, widened); s != VX_OK) return s;
      m_sourceReading = true;
      if (VXStatus s = readSourceStrip(m_nextSourceStrip++, m_kept[0]); s != VX_OK) return s;
      if (source->getNumStrips() == 1) {
        m_mode = 4;
        return VX_OK;
      }
      return readSourceStrip(m_nextSourceStrip++, m_kept[1]);
    }
  }
}

VXStatus VXIMultiResFilter::decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  ++m_stripsDelivered;
  return VXIFilterSupport::guarded([&]() -> VXStatus {
    VXIImageStage* source = getPreviousStage();
    switch (m_mode) {
      case 2:
        if (m_nextSourceStrip >= source->getNumStrips()) return VX_ERR_NOT_INITIALIZED;
        return source->readStrip(buffer, source->getStripScene(m_nextSourceStrip++));
      case 3:
        return stripRowByRow(buffer);
      case 4: {
        const KeptStrip& k = m_kept[0];
        if (!k.buffer) return VX_ERR_NOT_INITIALIZED;
        const int32_t rows = buffer.getNumRows();
        const VXIIntRect dst(0, 0, buffer.getNumCols() - 1, rows - 1);
        const VXIIntRect valid(0, 0, k.buffer->getNumCols() - 1, k.buffer->getNumRows() - 1);
        const double x = (m_sourceScene.getFirstCol() - k.scene.getFirstCol()) + m_xOffset;
        const double y = (m_currentSourceRow - k.scene.getFirstRow()) + m_yOffset;
        m_resampler->resampleRows(buffer, dst, *k.buffer, valid, x, y, m_factorX, m_factorY);
        m_currentSourceRow += rows * m_factorY;
        return VX_OK;
      }
      case 1:
        return stripAcrossKept(buffer);
      default:
        return VX_ERR_NOT_INITIALIZED;
    }
  });
}

VXStatus VXIMultiResFilter::stripRowByRow(VXISceneBuffer& buffer) {
  VXIImageStage* source = getPreviousStage();
  KeptStrip& k = m_kept[0];
  if (!k.buffer) return VX_ERR_NOT_INITIALIZED;
  uint32_t sw = 0;
  uint32_t sh = 0;
  if (VXStatus st = source->getDimsAtMag(m_sourceScene.getMagnification(), sw, sh); st != VX_OK) return st;
  for (int32_t j = 0; j < buffer.getNumRows(); ++j) {
    // The row position stays inside the source even where the accumulated
    // position has crept past its last row; the kernel repeats edge rows.
    const double rowY = std::min(m_currentSourceRow, std::max(static_cast<double>(sh) - 1.0, 0.0));
    const VXIScene row(m_sourceScene.getFirstCol(), rowY, m_sourceScene.getNumCols(), 1.0,
                       m_sourceScene.getMagnification());
    const VXIScene e = m_resampler->getSourceScene(source, row);
    if (e.getNumRows() > k.buffer->getNumRows() || e.getNumCols() > k.buffer->getNumCols()) {
      k.buffer = std::make_unique<VXISceneBuffer>(*m_readPixel, std::max(e.getNumCols(), 1),
                                                  std::max(e.getNumRows(), 1));
    }
    if (VXStatus s = source->read(e, *k.buffer); s != VX_OK) return s;
    const VXIIntRect dst(0, j, buffer.getNumCols() - 1, j);
    const VXIIntRect valid(0, 0, e.getNumCols() - 1, e.getNumRows() - 1);
    const double x = (m_sourceScene.getFirstCol() - e.getFirstCol()) + m_xOffset;
    const double y = (m_currentSourceRow - e.getFirstRow()) + m_yOffset;
    m_resampler->resampleRows(buffer, dst, *k.buffer, valid, x, y, m_factorX, m_factorY);
    m_currentSourceRow += m_factorY;
  }
  return VX_OK;
}

// Produces as many destination rows as the two kept strips can serve, then
// moves down one source strip, until the strip is complete. A row can be
// served when the last source row its kernel touches is held; once every
// source strip has been read the remaining rows are served from what is held,
// rows past the source's end repeating its edge row, so a strong upsampling
// always completes every row of every strip.
VXStatus VXIMultiResFilter::stripAcrossKept(VXISceneBuffer& buffer) {
  VXIImageStage* source = getPreviousStage();
  if (!m_kept[0].buffer || !m_kept[1].buffer) return VX_ERR_NOT_INITIALIZED;
  const int32_t a = m_resampler->getMarginAfter();
  const int32_t rows = buffer.getNumRows();
  const int32_t cols = buffer.getNumCols();
  const int32_t numStrips = source->getNumStrips();
  int32_t j = 0;
  while (j < rows) {
    const KeptStrip& k0 = m_kept[0];
    const KeptStrip& k1 = m_kept[1];
    const int64_t firstRow = k0.scene.getFirstRow();
    const int64_t heldLast = int64_t{k1.scene.getFirstRow()} + k1.buffer->getNumRows() - 1;
    const bool allRead = m_nextSourceStrip >= numStrips;
    const double y = (m_currentSourceRow - static_cast<double>(firstRow)) + m_yOffset;

    int32_t count = 0;
    if (allRead) {
      count = rows - j;
    } else {
      // The same accumulation the resampler performs for these rows.
      double yy = y;
      while (j + count < rows && truncRow(yy) + firstRow + a <= heldLast) {
        ++count;
        yy += m_factorY;
      }
    }
    if (count > 0) {
      const VXIIntRect dst(0, j, cols - 1, j + count - 1);
      const VXIIntRect valid(0, 0, k0.buffer->getNumCols() - 1,
                             k0.buffer->getNumRows() + k1.buffer->getNumRows() - 1);
      const double x = (m_sourceScene.getFirstCol() - k0.scene.getFirstCol()) + m_xOffset;
      m_resampler->resampleSplitRows(buffer, dst, *k0.buffer, *k1.buffer, valid, x, y, m_factorX, m_factorY);
      j += count;
      m_currentSourceRow += count * m_factorY;
      continue;
    }
    // The next row needs source rows below the second strip: the first one
    // is no longer needed (the strip height covers a row's whole kernel).
    std::swap(m_kept[0], m_kept[1]);
    if (VXStatus s = readSourceStrip(m_nextSourceStrip++, m_kept[1]); s != VX_OK) return s;
  }
  return VX_OK;
}

VXStatus VXIMultiResFilter::decodeEnd() {
  m_kept[0] = KeptStrip{};
  m_kept[1] = KeptStrip{};
  m_readPixel.reset();
  m_mode = 0;
  if (!m_sourceReading) return VX_OK;
  m_sourceReading = false;
  return getPreviousStage()->readEnd();
}

}  // namespace Vantrel

/*
 * Places a source image at an offset on a larger canvas, filling the canvas with the background
 * and copying or merging the source's pixels into the strips that cover it. initialize fixes the
 * offsets, the canvas size and the layout, optionally adding an opacity band. mapToSource turns a
 * canvas scene into the overlapping source window, and the read hooks and cost queries all go
 * through it. decodeBegin counts the strips before and through the source's rows. placeStrip
 * counts them down, beginning the source read at the first such strip and ending it at the last,
 * and decodeEnd ends a read left open.
 */
#include "filters/mosaic/VXIEmbeddedImage.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "filters/VXIFilterSupport.h"
#include "foundation/model/VXIBoundScene.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIImageUtils.h"
#include "foundation/model/VXISceneBuffer.h"

namespace Vantrel {

namespace {

int32_t offsetAtMag(double offset, double mag) {
  const double v = std::floor(offset * mag + 0.5);
  if (!(v > -2147483648.0)) return v == v ? INT32_MIN : 0;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// Clips [lo, hi) to [0, limit); false when nothing is left.
bool clipRange(int64_t& lo, int64_t& hi, int64_t limit) {
  lo = std::clamp<int64_t>(lo, 0, limit);
  hi = std::clamp<int64_t>(hi, 0, limit);
  return lo < hi;
}

}  // namespace

VXIEmbeddedImage* VXIEmbeddedImage::create() { return new (std::nothrow) VXIEmbeddedImage; }

// The pixel with one more band and the alpha flag in its colour space, its first bands copied from
// pixel; a pixel that already has alpha comes back as it is.
VXIPixel VXIEmbeddedImage::pixelWithAlpha(const VXIPixel& pixel) {
  if (pixel.hasAlpha()) return pixel;
  const uint16_t n = pixel.getNumBands();
  VXIPixel out(pixel.getColorSpace() | VXI_CS_ALPHA, static_cast<uint16_t>(n + 1), pixel.getDataType(),
               nullptr);
  for (uint16_t i = 0; i < n; ++i) out.getSample(i)->copy(*pixel.getSample(i));
  return out;
}

int32_t VXIEmbeddedImage::getXOffsetAtMag(double mag) const { return offsetAtMag(m_xOffset, mag); }
int32_t VXIEmbeddedImage::getYOffsetAtMag(double mag) const { return offsetAtMag(m_yOffset, mag); }

VXStatus VXIEmbeddedImage::initialize(VXIImageStage* source, uint32_t canvasWidth, uint32_t canvasHeight,
                                      double xOffset, double yOffset, const VXIPixel* backgroundPixel,
                                      const VXIPixel* noDataPixel, int32_t alphaMode) {
  if (source == nullptr) return VX_ERR_NULL_ARG;
  return VXIFilterSupport::guarded([&]() -> VXStatus {
    if (VXStatus s = init(source); s != VX_OK) return s;
    m_xOffset = xOffset;
    m_yOffset = yOffset;
    const VXIPixel* props = source->getPixelProps();
    if (props == nullptr) return VX_ERR_NOT_INITIALIZED;
    // A source that has opacity keeps it and gets no extra band, whatever alphaMode asks.
    m_alphaMode = props->hasAlpha() ? kAlphaNone : alphaMode;
    // Caller-given background and no-data pixels must fit the source layout; otherwise the
    // source's own are used, which may be null.
    if (backgroundPixel != nullptr) {
      if (VXStatus s = backgroundPixel->checkCompatible(*props, true); s != VX_OK) return s;
    } else {
      backgroundPixel = source->getBackgroundPixel();
    }
    if (noDataPixel != nullptr) {
      if (VXStatus s = noDataPixel->checkCompatible(*props, true); s != VX_OK) return s;
    } else {
      noDataPixel = source->getNoDataPixel();
    }
    const VXIPixel* dynMin = source->getMinDynamicRange();
    const VXIPixel* dynMax = source->getMaxDynamicRange();
    // With an added opacity band, the layout, dynamic range, background and no-data all gain it,
    // so each has the output's band count.
    auto adjust = [&](const VXIPixel& p) { return m_alphaMode == kAlphaNone ? p : pixelWithAlpha(p); };
    if (VXStatus s = setPixelProps(adjust(*props)); s != VX_OK) return s;
    if (dynMin != nullptr && dynMax != nullptr) {
      if (VXStatus s = VXIOverridePixelPropsData::setDynamicRange(adjust(*dynMin), adjust(*dynMax));
          s != VX_OK) {
        return s;
      }
    }
    if (backgroundPixel != nullptr) {
      const VXIPixel bg = adjust(*backgroundPixel);
      if (VXStatus s = VXIOverrideBackgroundPixelData::setBackgroundPixel(&bg); s != VX_OK) return s;
    }
    if (noDataPixel != nullptr) {
      const VXIPixel nd = adjust(*noDataPixel);
      if (VXStatus s = VXIOverrideBackgroundPixelData::setNoDataPixel(&nd); s != VX_OK) return s;
    }
    if (VXStatus s = setDimensions(canvasWidth, canvasHeight); s != VX_OK) return s;
    // The origin moves back by the offset in world units so source pixels keep their positions: X
    // 1000, x resolution 2 and xOffset 10 give a canvas X of 980.
    VXIGeoCoord geo = source->getGeoCoord() != nullptr ? *source->getGeoCoord() : VXIGeoCoord();
    geo.setX(geo.getX() - geo.getXRes() * xOffset);
    geo.setY(geo.getY() - geo.getYRes() * yOffset);
    if (VXStatus s = VXIOverrideGeoCoordData::setGeoCoord(geo); s != VX_OK) return s;
    // An image without a georeference stays without one: its writers would
    // otherwise put the pixel grid into world files and GeoTIFF keys.
    m_geoCoordImplicit = source->isGeoCoordImplicit();
    // Only a canvas with some background is filled before each strip.
    m_fillBackground = backgroundPixel != nullptr;
    return VX_OK;
  });
}

VXStatus VXIEmbeddedImage::getDimsAtMag(double magnification, uint32_t& width, uint32_t& height) const {
  // Zero, negative, NaN and infinite magnifications are refused before the canvas size is scaled.
  if (!(magnification > 0.0) || !std::isfinite(magnification)) return VX_ERR_MAGNIFICATION;
  return VXIImageUtils::getDimsAtMag(m_width, m_height, magnification, width, height);
}

VXStatus VXIEmbeddedImage::mapToSource(const VXIScene& scene, VXIScene& window, bool& overlaps) const {
  overlaps = false;
  const VXIImageStage* source = getPreviousStage();
  if (source == nullptr) return VX_ERR_NOT_INITIALIZED;
  // The scene as half-open ranges in 64 bits, so last + 1 cannot overflow. At magnification 1, a
  // canvas 100 wide, xOffset 20, a source 50 wide and scene columns 10..39 give [10,40), then
  // [-10,20) in source terms, clipped to [0,20).
  const double m = scene.getMagnification();
  int64_t c0 = scene.getFirstCol();
  int64_t c1 = int64_t{scene.getLastCol()} + 1;
  int64_t r0 = scene.getFirstRow();
  int64_t r1 = int64_t{scene.getLastRow()} + 1;
  uint32_t w = 0;
  uint32_t h = 0;
  if (VXStatus st = getDimsAtMag(m, w, h); st != VX_OK) return st;
  // Missing the canvas, or later the source, is not an error: overlaps stays false and the status
  // is VX_OK.
  if (!clipRange(c0, c1, w) || !clipRange(r0, r1, h)) return VX_OK;
  const int64_t xo = getXOffsetAtMag(m);
  const int64_t yo = getYOffsetAtMag(m);
  c0 -= xo;
  c1 -= xo;
  r0 -= yo;
  r1 -= yo;
  w = 0;
  h = 0;
  if (VXStatus st = source->getDimsAtMag(m, w, h); st != VX_OK) return st;
  if (!clipRange(c0, c1, w) || !clipRange(r0, r1, h)) return VX_OK;
  window = VXIScene(static_cast<double>(c0), static_cast<double>(r0), static_cast<double>(c1 - c0),
                    static_cast<double>(r1 - r0), m);
  overlaps = true;
  return VX_OK;
}

// Errors count as no overlap here.
bool VXIEmbeddedImage::mapToSource(const VXIScene& scene, VXIScene& window) const {
  bool overlaps = false;
  return mapToSource(scene, window, overlaps) == VX_OK && overlaps;
}

VXStatus VXIEmbeddedImage::decodeBegin(const VXIPixel& pixel, const VXIScene& scene) {
  return VXIFilterSupport::guarded([&]() -> VXStatus {
    m_requestedScene = scene;
    m_sourceReading = false;
    bool overlaps = false;
    if (VXStatus st = mapToSource(scene, m_sourceWindow, overlaps); st != VX_OK) return st;
    m_overlap = overlaps && m_sourceWindow.getNumRows() > 0 && m_sourceWindow.getNumCols() > 0;
    if (!m_overlap) return VX_OK;
    m_readPixel.reset();
    VXIImageStage* source = getPreviousStage();
    // Merging is needed when either side has opacity, the source has a mask, or there is a no-data
    // value and merge mode is not 2; the source is then read in a layout of its own and merged
    // into the buffer.
    const VXIPixel& props = requireObject(source->getPixelProps());
    const bool merge = props.hasAlpha() || pixel.hasAlpha() || source->getMaskSource() != nullptr ||
                       (getNoDataPixel() != nullptr && m_mergeMode != 2);
    if (merge) {
      // The requested bands by index; the source's last band, its opacity, is added when only the
      // source has it, and the requested opacity band, which the source lacks, is dropped.
      std::vector<uint16_t> list = VXIFilterSupport::bandIndexes(pixel);
      if (props.hasAlpha() && !pixel.hasAlpha())
        list.push_back(static_cast<uint16_t>(props.getNumBands() - 1));
      if (pixel.hasAlpha() && !props.hasAlpha() && !list.empty()) list.pop_back();
      m_readPixel = VXIFilterSupport::selectBands(props, list);
    }
    const int64_t h = std::max(getStripHeight(), 1);
    // d is the source's first row relative to the scene's first, e the row after its last; a
    // source starting above the scene counts from 0. With strip height 16, yOffset 40, scene row 0
    // and 30 window rows, d is 40 and e 70, so strips 0 and 1 are skipped and strip 4 (rows
    // 64..79) is the last with source rows.
    int64_t d = int64_t{getYOffsetAtMag(scene.getMagnification())} - scene.getFirstRow();
    int64_t e = d + m_sourceWindow.getNumRows();
    if (d < 0) {
      d = 0;
      e = m_sourceWindow.getNumRows();
    }
    m_stripsBefore = static_cast<int32_t>(d / h);
    // The index of the strip holding row e - 1.
    m_stripsToEnd = static_cast<int32_t>(e / h - (e % h == 0 ? 1 : 0));
    return VX_OK;
  });
}

VXStatus VXIEmbeddedImage::decodeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  return VXIFilterSupport::guarded([&]() { return placeStrip(buffer, stripScene); });
}

VXStatus VXIEmbeddedImage::placeStrip(VXISceneBuffer& buffer, const VXIScene& stripScene) {
  // Without a merge, the source is read straight in the buffer's layout.
  const VXIPixel& readPixel = m_readPixel ? *m_readPixel : buffer.getPixelProps();
  // The background goes down first so that rows and columns outside the source keep it.
  if (m_fillBackground) {
    if (VXStatus s = fillWithBackground(stripScene, buffer); s != VX_OK) return s;
  }
  if (!m_overlap) return VX_OK;
  // Both counters drop once per strip, whether or not it reads: a positive before marks a strip
  // above the source, a negative toEnd one below it.
  const int32_t before = m_stripsBefore--;
  const int32_t toEnd = m_stripsToEnd--;
  if (before > 0 || toEnd < 0) return VX_OK;

  VXIImageStage* source = getPreviousStage();
  VXIScene w;
  bool overlaps = false;
  if (VXStatus st = mapToSource(stripScene, w, overlaps); st != VX_OK) return st;
  // The counters say this strip holds source rows, so a window without overlap here is refused.
  if (!overlaps) return VX_ERR_SCENE_INVALID;
  const int32_t h = std::max(getStripHeight(), 1);
  const double m = stripScene.getMagnification();
  if (before == 0) {
    // A first strip filled by source rows begins a read over the whole source window; a first
    // strip only partly filled begins one over its own rows, replaced after this strip by a read
    // over the rest.
    const VXIScene& first = w.getNumRows() == h ? m_sourceWindow : w;
    if (VXStatus s = source->readBegin(readPixel, first); s != VX_OK) return s;
    m_sourceReading = true;
  }

  // Where the source window lands in the strip: its source column plus the canvas offset, less the
  // strip's first column.
  int64_t colOff = int64_t{w.getFirstCol()} - stripScene.getFirstCol() + getXOffsetAtMag(m);
  int64_t rowOff = int64_t{w.getFirstRow()} - stripScene.getFirstRow() + getYOffsetAtMag(m);
  // An overrun of one column or row is shifted back by one; any larger overrun is refused below.
  if (colOff + w.getNumCols() > buffer.getNumCols()) --colOff;
  if (rowOff + w.getNumRows() > buffer.getNumRows()) --rowOff;
  // The view must lie inside the strip: anything else is a window that does
  // not belong to this strip.
  if (colOff < 0 || rowOff < 0 || colOff + w.getNumCols() > buffer.getNumCols() ||
      rowOff + w.getNumRows() > buffer.getNumRows()) {
    return VX_ERR_SCENE_INVALID;
  }
  VXISceneBuffer view(buffer, static_cast<int32_t>(colOff), static_cast<int32_t>(rowOff), w.getNumCols(),
                      w.getNumRows());
  if (!m_readPixel) {
    if (VXStatus s = source->readStrip(view, w); s != VX_OK) return s;
  } else {
    // Read in the merge layout into a scratch buffer, then merged into the view with both no-data
    // values, the source's mask and the tolerance.
    VXISceneBuffer temp(*m_readPixel, w.getNumCols(), w.getNumRows());
    if (VXStatus s = source->readStrip(temp, w); s != VX_OK) return s;
    if (VXStatus s = view.merge(m_mergeMode, temp, source->getNoDataPixel(), getNoDataPixel(),
                                source->getMaskSource(), w, m_mergeTolerance, true);
        s != VX_OK) {
      return s;
    }
  }
  // With kAlphaOpaque and an added opacity band, the opacity over the source's area is set to its
  // maximum; outside it the band keeps what the fill left.
  if (m_alphaMode == kAlphaOpaque && buffer.getPixelProps().hasAlpha()) {
    const int last = view.getNumBands() - 1;
    // fillBand takes the value at the band's index in the given pixel.
    VXIPixel full(*getPixelProps());
    full.setSamplesToMax();
    view.fillBand(full, last);
  }
  // The last strip with source rows ends the source read.
  if (toEnd == 0) {
    m_sourceReading = false;
    return source->readEnd();
  }
  // After a partly filled first strip, its one-strip read is ended and a new one begins at the row
  // after it, through the source window's last row; m_sourceReading then follows whether that
  // begin succeeded.
  if (before == 0 && w.getNumRows() < h) {
    m_sourceReading = false;
    if (VXStatus s = source->readEnd(); s != VX_OK) return s;
    const int32_t restFirst = w.getLastRow() + 1;
    const VXIScene rest(m_sourceWindow.getFirstCol(), restFirst, m_sourceWindow.getNumCols(),
                        m_sourceWindow.getLastRow() + 1 - restFirst, m);
    const VXStatus s = source->readBegin(readPixel, rest);
    m_sourceReading = s == VX_OK;
    return s;
  }
  return VX_OK;
}

// m_readPixel is dropped on every end; a source read is ended only when one is still open, keeping
// the source's begins and ends paired.
VXStatus VXIEmbeddedImage::decodeEnd() {
  m_readPixel.reset();
  if (!m_sourceReading) return VX_OK;
  // A read stopped early.
  m_sourceReading = false;
  return getPreviousStage()->readEnd();
}

// The source's flags for the scene moved into source coordinates and clipped to it, or only
// FILTERED when that move fails; CROPPED and EMBEDDED are then added per axis.
uint32_t VXIEmbeddedImage::getModifications(const VXIScene& scene) const {
  uint32_t flags = VXI_MOD_FILTERED;
  const VXIImageStage* source = getPreviousStage();
  if (source == nullptr) return flags;
  const double m = scene.getMagnification();
  const int64_t xo = getXOffsetAtMag(m);
  const int64_t yo = getYOffsetAtMag(m);
  VXIBoundScene bound(*source, scene);
  if (bound.move(-static_cast<double>(xo), -static_cast<double>(yo), VXIBoundScene::kClipToImage) == VX_OK) {
    flags = source->getModifications(bound.getScene());
  }
  // Canvas C and source extent E at magnification 1, compared side by side
  // with the scene's own corners.
  const int64_t cLast[2] = {int64_t{m_width} - 1, int64_t{m_height} - 1};
  const int64_t eFirst[2] = {xo, yo};
  const int64_t eLast[2] = {xo + source->getWidth() - 1, yo + source->getHeight() - 1};
  const int64_t sFirst[2] = {scene.getFirstCol(), scene.getFirstRow()};
  const int64_t sLast[2] = {scene.getLastCol(), scene.getLastRow()};
  // CROPPED when the source runs past a canvas edge and the scene reaches past that edge too;
  // EMBEDDED when the canvas leaves a margin beside the source and the scene reaches into it.
  for (int axis = 0; axis < 2; ++axis) {
    if ((eFirst[axis] < 0 && sFirst[axis] < 0) || (eLast[axis] > cLast[axis] && sLast[axis] > cLast[axis])) {
      flags |= VXI_MOD_CROPPED;
    }
    if ((0 < eFirst[axis] && sFirst[axis] < eFirst[axis]) ||
        (cLast[axis] > eLast[axis] && sLast[axis] > eLast[axis])) {
      flags |= VXI_MOD_EMBEDDED;
    }
  }
  return flags;
}

// Zero when the scene misses the source; otherwise the source's cost for the mapped window.
int64_t VXIEmbeddedImage::getEncodingCost(const VXIScene& scene) const {
  VXIScene window;
  if (!mapToSource(scene, window)) return 0;
  return getPreviousStage()->getEncodingCost(window);
}

// False when the scene misses the source; otherwise the reader scene of the mapped window.
bool VXIEmbeddedImage::getReaderScene(const VXIScene& scene, VXIScene& readerScene) const {
  VXIScene window;
  if (!mapToSource(scene, window)) return false;
  return VXIImageFilter::getReaderScene(window, readerScene);
}

}  // namespace Vantrel

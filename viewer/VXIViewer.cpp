/*
 * Keeps the view state of an image viewer and turns input into changes of that state. The centre
 * is stored as a fraction of the image (0.5, 0.5 is its middle), alongside a magnification and the
 * control size, all as atomics. An image pixel at magnification m lies at centre times size times
 * m, less half the control size. setCenterAndMagnification is where the view changes on an
 * accepted request: it clamps, bumps the control's change count and notifies observers. The other
 * members bind a control, keep the resampler and fill pixel, and map between control, image-pixel
 * and geo coordinates. Mouse events go to overlays first, and left-button drags otherwise become
 * pan and zoom gestures in the current mode.
 */
#include "viewer/VXIViewer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "filters/resample/VXIResampler.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIImageStage.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXISceneBuffer.h"
#include "viewer/VXIControl.h"

namespace Vantrel {

namespace {

// Gestures act only on the left button alone: another button, Shift or Ctrl
// leaves them to the overlays.
constexpr uint32_t kGestureMask = VXI_MOUSE_LEFT;

// A press and release within this many pixels is a click, not a box.
constexpr int32_t kClickSlop = 3;

int32_t floorToInt(double v) {
  // NaN fails both comparisons and gives INT32_MIN; values beyond the int32 range saturate, so 3e9
  // gives INT32_MAX.
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(std::floor(v));
}

int32_t roundWithFlag(double v, bool down) {
  // down chooses floor, otherwise ceil: -1.5 gives -2 or -1.
  const double r = down ? std::floor(v) : std::ceil(v);
  if (!(r > -2147483648.0)) return INT32_MIN;
  if (!(r < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(r);
}

}  // namespace

VXIViewer::VXIViewer() = default;

VXIViewer::~VXIViewer() {
  // Subclasses have cleared the has-image flag, so no pure operation runs.
  (void)setControl(nullptr);  // unbinding cannot fail without an image
}

void VXIViewer::getCenter(double& x, double& y) const {
  x = m_centerX.load();
  y = m_centerY.load();
}

void VXIViewer::getControlSize(int32_t& width, int32_t& height) const {
  width = m_controlWidth.load();
  height = m_controlHeight.load();
}

void VXIViewer::storeCenter(double x, double y) {
  m_centerX.store(x);
  m_centerY.store(y);
}

VXStatus VXIViewer::setControl(VXIControl* control) {
  {
    VXKernelMutexGuard guard(&m_mutex);
    // The exchange happens under the mutex, and binding the same control again returns without any
    // notification.
    VXIControl* old = m_control.exchange(control);
    if (old == control) return VX_OK;
    if (hasImage()) {
      // The pipeline was built for the old control's pixel format, so it is reset before anything
      // else.
      if (VXStatus st = resetPipeline(); st != VX_OK) return st;
    }
    if (VXStatus st = setResampler(m_resamplerKind); st != VX_OK) return st;
    // The getViewer checks keep a binding that already points the right way from being set a
    // second time.
    if (old != nullptr && old->getViewer() == this) {
      if (VXStatus st = old->setViewer(nullptr); st != VX_OK) return st;
    }
    if (control != nullptr && control->getViewer() != this) {
      if (VXStatus st = control->setViewer(this); st != VX_OK) return st;
    }
    if (hasImage() && control != nullptr) {
      if (VXStatus st = buildPipeline(); st != VX_OK) return st;
      fitImage();
    }
  }
  notifyObservers(Observer::kControlChanged, [&](Observer* o) { o->onControlChanged(control); });
  return VX_OK;
}

VXStatus VXIViewer::setResampler(int32_t kind) {
  m_resamplerKind = kind;
  m_resampler.reset();
  VXIControl* control = getControl();
  // Without a control no resampler exists, and the resample path of readScene then fails unless a
  // caller passes one.
  if (control == nullptr) return VX_OK;
  // These defaults are what negotiatePixel starts from. The resampler is made for the data type
  // that the control accepts.
  VXIDataType dataType = VXI_DT_UINT8;
  uint16_t bands = 3;
  VXIColorSpace colorSpace = VXI_CS_RGB;
  control->negotiatePixel(dataType, bands, colorSpace);
  m_resampler.reset(VXIResampler::create(dataType, kind));
  return m_resampler ? VX_OK : VX_ERR_VIEWER_ALLOC;
}

void VXIViewer::setMode(int32_t mode) {
  // Setting the current mode again sends no notification.
  if (m_mode.exchange(mode) == mode) return;
  notifyObservers(Observer::kModeChanged, [&](Observer* o) { o->onModeChanged(mode); });
}

void VXIViewer::addObserver(Observer* observer) {
  // The observer is linked back to this viewer only when add reports that it was added.
  if (m_observers.add(observer)) observer->setViewer(this);
}

void VXIViewer::removeObserver(Observer* observer) {
  if (m_observers.remove(observer)) observer->setViewer(nullptr);
}

void VXIViewer::addOverlay(Overlay* overlay) {
  if (m_overlays.add(overlay)) overlay->setViewer(this);
}

void VXIViewer::removeOverlay(Overlay* overlay) {
  if (m_overlays.remove(overlay)) overlay->setViewer(nullptr);
}

VXStatus VXIViewer::setFillPixel(const VXIPixel* pixel) {
  // The old fill is cleared first, so a rejected pixel leaves no fill and render zero-fills
  // instead.
  m_fillPixel.reset();
  if (pixel == nullptr) return VX_OK;
  const VXIPixel* props = getPixelProps();
  // The data type must match and there must be at least as many bands: a 4-band pixel passes for a
  // 3-band image, but a 2-band one does not.
  if (props == nullptr || pixel->getDataType() != props->getDataType() ||
      pixel->getNumBands() < props->getNumBands())
    return VX_ERR_BAD_PARAM;
  try {
    m_fillPixel = std::make_unique<VXIPixel>(*pixel);
  } catch (...) {
    return VX_ERR_VIEWER_ALLOC;
  }
  return VX_OK;
}

VXStatus VXIViewer::initFillPixel() {
  // The image's own background is preferred. Otherwise every sample is set to its maximum, and
  // with no pixel properties the fill is cleared.
  if (const VXIPixel* background = getBackgroundPixel()) return setFillPixel(background);
  const VXIPixel* props = getPixelProps();
  if (props == nullptr) return setFillPixel(nullptr);
  try {
    VXIPixel white(*props);
    white.setSamplesToMax();
    return setFillPixel(&white);
  } catch (...) {
    return VX_ERR_VIEWER_ALLOC;
  }
}

void VXIViewer::setCenterAndMagnification(const double* centre, double magnification) {
  // Null, non-finite or non-positive requests are ignored without any notification.
  if (centre == nullptr || !std::isfinite(centre[0]) || !std::isfinite(centre[1]) ||
      !std::isfinite(magnification) || !(magnification > 0.0))
    return;
  const double oldX = m_centerX.load();
  const double oldY = m_centerY.load();
  const double oldMag = m_magnification.load();
  // The centre is stored as given; only the magnification is clamped.
  storeCenter(centre[0], centre[1]);
  double mag = magnification;
  const double maxMag = getMaxMagnification();
  const double minMag = getMinMagnification();
  if (mag > maxMag) {
    mag = maxMag;
  } else if (mag < minMag) {
    mag = minMag;
  }
  m_magnification.store(mag);
  // An unchanged view bumps nothing and tells nobody.
  if (oldX == centre[0] && oldY == centre[1] && oldMag == mag) return;
  if (VXIControl* control = getControl()) control->bumpChangeCount();
  // This copy hands observers the centre that was stored.
  const double stored[2] = {centre[0], centre[1]};
  notifyObservers(Observer::kViewChanged, [&](Observer* o) { o->onViewChanged(stored, mag); });
}

void VXIViewer::fitImage() {
  VXIControl* control = getControl();
  if (control == nullptr || !hasImage()) return;
  int32_t w = 0;
  int32_t h = 0;
  control->getSize(w, h);
  const double width = getWidth();
  const double height = getHeight();
  if (width <= 0.0 || height <= 0.0) return;
  const double s = std::min(w / width, h / height);
  // The magnification is the largest power of two not above the fit ratio. For an 800x600 control
  // and a 4000x2000 image, s is 0.2, log2 floors to -3, and mag is 0.125.
  double mag = std::exp2(std::floor(std::log2(s)));
  // A control without a size yet (0 x 0 before its first layout) gives a
  // ratio of 0: the fit still centres, at the smallest magnification as the
  // clamp gives it, and is made again once the control has a size.
  const bool unsized = w <= 0 || h <= 0;
  m_fitWhenSized.store(unsized);
  if (unsized || !(mag > 0.0)) mag = getMinMagnification();
  // The fit always centres the image.
  const double centre[2] = {0.5, 0.5};
  setCenterAndMagnification(centre, mag);
}

VXIScene VXIViewer::getSceneForSize(int32_t width, int32_t height) {
  const double m = getMagnification();
  double cx = 0.0;
  double cy = 0.0;
  getCenter(cx, cy);
  // With centre 0.5, width 4000, m 0.125 and a buffer width of 800, x is 250 - 400 = -150: the
  // scene starts left of the image, and readScene clips it.
  const double x = std::floor(cx * getWidth() * m - width * 0.5);
  const double y = std::floor(cy * getHeight() * m - height * 0.5);
  return VXIScene(x, y, width, height, m);
}

VXIScene VXIViewer::getCurrentScene() {
  VXIControl* control = getControl();
  if (control == nullptr) return VXIScene();
  int32_t w = 0;
  int32_t h = 0;
  control->getSize(w, h);
  return getSceneForSize(w, h);
}

// This uses the control size cached by onControlMoved rather than asking the control, and
// saturates at the int32 range.
VXIIntPoint VXIViewer::getViewOrigin() {
  const double m = getMagnification();
  double cx = 0.0;
  double cy = 0.0;
  getCenter(cx, cy);
  int32_t cw = 0;
  int32_t ch = 0;
  getControlSize(cw, ch);
  return {floorToInt(cx * getWidth() * m - cw * 0.5), floorToInt(cy * getHeight() * m - ch * 0.5)};
}

VXIIntRect VXIViewer::getViewRect() {
  const VXIIntPoint o = getViewOrigin();
  int32_t cw = 0;
  int32_t ch = 0;
  getControlSize(cw, ch);
  // The rectangle is inclusive, so the right edge is x + cw - 1.
  return VXIIntRect(o.x, o.y, o.x + cw - 1, o.y + ch - 1);
}

// The bounds are computed at magnification 1, in full-resolution pixels; half the control size
// divided by m is the half-extent. Without a geo coordinate both points are left untouched.
void VXIViewer::getViewGeoBounds(VXIGeoPoint& lowerLeft, VXIGeoPoint& upperRight) {
  const VXIGeoCoord* geo = getGeoCoord();
  if (geo == nullptr) return;
  const double m = getMagnification();
  double cx = 0.0;
  double cy = 0.0;
  getCenter(cx, cy);
  int32_t cw = 0;
  int32_t ch = 0;
  getControlSize(cw, ch);
  const double w = getWidth();
  const double h = getHeight();
  // A plain affine mapping: always 0.
  (void)geo->pixelToGeo(w * cx - cw / m * 0.5, h * cy + ch / m * 0.5, 1.0, lowerLeft.x, lowerLeft.y);
  (void)geo->pixelToGeo(w * cx + cw / m * 0.5, h * cy - ch / m * 0.5, 1.0, upperRight.x, upperRight.y);
}

VXIIntPoint VXIViewer::geoToImagePixel(VXIGeoPoint geo, bool floorX, bool floorY) {
  const VXIGeoCoord* coord = getGeoCoord();
  double col = 0.0;
  double row = 0.0;
  // A map that cannot be inverted leaves (0, 0).
  if (coord == nullptr || coord->geoToPixel(geo.x, geo.y, getMagnification(), col, row) != VX_OK) return {};
  // The flags choose floor (true) or ceil (false) on each axis.
  return {roundWithFlag(col, floorX), roundWithFlag(row, floorY)};
}

VXIIntPoint VXIViewer::geoToControl(VXIGeoPoint geo, bool floorX, bool floorY) {
  const VXIIntPoint p = geoToImagePixel(geo, floorX, floorY);
  const VXIIntPoint o = getViewOrigin();
  // Subtracting the view origin turns a pixel at the current magnification into control
  // coordinates.
  return {p.x - o.x, p.y - o.y};
}

VXIIntPoint VXIViewer::controlToImagePixel(VXIIntPoint point) {
  const VXIIntPoint o = getViewOrigin();
  return {point.x + o.x, point.y + o.y};
}

VXIGeoPoint VXIViewer::controlToGeo(VXIIntPoint point) {
  VXIGeoPoint out;
  const VXIGeoCoord* coord = getGeoCoord();
  if (coord == nullptr) return out;
  const VXIIntPoint p = controlToImagePixel(point);
  (void)coord->pixelToGeo(p.x, p.y, getMagnification(), out.x, out.y);  // always 0
  return out;
}

VXIGeoPoint VXIViewer::controlToImagePosition(VXIIntPoint point) {
  const VXIIntPoint p = controlToImagePixel(point);
  const double m = getMagnification();
  // The control pixel's centre is divided by m to give a full-resolution position: pixel 10 at m
  // 0.5 gives 21.
  return {(p.x + 0.5) / m, (p.y + 0.5) / m};
}

VXIGeoPoint VXIViewer::pointerToGeo(VXIIntPoint point) {
  VXIGeoPoint out;
  const VXIGeoCoord* coord = getGeoCoord();
  if (coord == nullptr) return out;
  const VXIGeoPoint at = controlToImagePosition(point);
  // The geo coordinate counts from the centre of the first pixel.
  (void)coord->pixelToGeo(at.x - 0.5, at.y - 0.5, 1.0, out.x, out.y);  // always 0
  return out;
}

VXStatus VXIViewer::render(VXISceneBuffer& buffer) {
  // The buffer is filled first, so any part that readScene leaves unread shows the fill, or zeros
  // when there is no fill or filling fails.
  if (m_fillPixel == nullptr || buffer.fill(*m_fillPixel) != VX_OK) buffer.zeroFill();
  const VXIScene scene = getSceneForSize(buffer.getNumCols(), buffer.getNumRows());
  const VXStatus st = readScene(scene, nullptr, buffer);
  // Observers get the read status even when the read failed.
  notifyObservers(Observer::kSceneRead, [&](Observer* o) { o->onSceneRead(scene, &buffer, st); });
  return st;
}

VXStatus VXIViewer::onDrawOverlays(const VXIIntRect& rect) {
  // Only overlays whose wanted flags include kDraw are drawn, and the result is always VX_OK.
  m_overlays.forEach([](Overlay* o) { return (o->wantedFlags() & Overlay::kDraw) != 0; },
                     [&](Overlay* o) { o->onDraw(rect); });
  return VX_OK;
}

VXStatus VXIViewer::onControlMoved(VXIIntPoint position, VXIIntPoint size) {
  m_controlWidth.store(size.x);
  m_controlHeight.store(size.y);
  // The exchange clears the pending flag, so a fit deferred by an unsized control runs once, at
  // the first positive size.
  if (size.x > 0 && size.y > 0 && m_fitWhenSized.exchange(false)) fitImage();
  notifyObservers(Observer::kControlMoved, [&](Observer* o) { o->onControlMoved(position, size); });
  return VX_OK;
}

void VXIViewer::resetDrag() {
  m_dragging = false;
  m_anchor = {};
  m_last = {};
}

void VXIViewer::cancelInteraction() {
  resetDrag();
  if (VXIControl* control = getControl()) control->setHighlightRect(nullptr);
}

bool VXIViewer::mattersToView(const VXIScene& scene, VXIImageStage* stage) {
  const VXIGeoCoord* viewGeo = getGeoCoord();
  const VXIGeoCoord* stageGeo = stage != nullptr ? stage->getGeoCoord() : nullptr;
  // Without a geo coordinate on either side, every tile counts as mattering.
  if (viewGeo == nullptr || stageGeo == nullptr) return true;
  const VXIGeoCoord view = viewGeo->getGeoCoordAtScene(getCurrentScene());
  const VXIGeoCoord tile = stageGeo->getGeoCoordAtScene(scene);
  const double rx = view.getXRes() / tile.getXRes();
  const double ry = view.getYRes() / tile.getYRes();
  // The tile is ignored only when the view's resolution value is under half the tile's on both
  // axes. A view of 1.0 and a tile of 4.0 give 0.25, so no repaint happens.
  return !(rx < 0.5 && ry < 0.5);
}

bool VXIViewer::onMouseDown(VXIIntPoint point, uint32_t mask) {
  if (!hasImage()) return false;
  if (offerOverlays(Overlay::kMouseDown, [&](Overlay* o) { return o->onMouseDown(point, mask); }))
    return true;
  // Only the exact left-button mask starts a gesture; any extra button or modifier returns false.
  if (mask != kGestureMask) return false;
  m_dragging = true;
  m_anchor = point;
  m_last = point;
  // In kModeNone the press is still recorded, but the event is reported as not consumed.
  return getMode() != kModeNone;
}

bool VXIViewer::onMouseDrag(VXIIntPoint point, uint32_t mask) {
  if (!hasImage()) return false;
  if (offerOverlays(Overlay::kMouseDrag, [&](Overlay* o) { return o->onMouseDrag(point, mask); }))
    return true;
  VXIControl* control = getControl();
  if (control == nullptr || mask != kGestureMask) return false;
  const int32_t mode = getMode();
  if (m_dragging) {
    const double m = getMagnification();
    double cx = 0.0;
    double cy = 0.0;
    getCenter(cx, cy);
    const double w = getWidth();
    const double h = getHeight();
    if (mode == kModePan && w > 0.0 && h > 0.0) {
      // The centre moves against the pointer by pixels over image pixels at m. With width 4000, m
      // 0.5 and a drag of 100 pixels right, cx falls by 0.05.
      const double centre[2] = {cx + (m_last.x - point.x) / (w * m), cy + (m_last.y - point.y) / (h * m)};
      setCenterAndMagnification(centre, m);
    } else if (mode == kModeZoomIn) {
      // The box is normalised so that it is valid whichever way the drag runs.
      const VXIIntRect box(std::min(m_anchor.x, point.x), std::min(m_anchor.y, point.y),
                           std::max(m_anchor.x, point.x), std::max(m_anchor.y, point.y));
      control->setHighlightRect(&box);
    } else if (mode == kModeZoom) {
      int32_t cw = 0;
      int32_t ch = 0;
      control->getSize(cw, ch);
      // Under two rows there is no half-height to scale by.
      if (ch >= 2) {
        const double centre[2] = {cx, cy};
        // Dragging down by half the control height doubles the magnification. With ch 600, 150
        // pixels down gives 1.5. Dragging up by half gives factor 0, which
        // setCenterAndMagnification ignores.
        setCenterAndMagnification(centre, m * ((point.y - m_last.y) / (ch * 0.5) + 1.0));
      }
    }
    m_last = point;
  }
  return mode != kModeNone;
}

bool VXIViewer::onMouseUp(VXIIntPoint point, uint32_t mask) {
  if (!hasImage()) return false;
  if (offerOverlays(Overlay::kMouseUp, [&](Overlay* o) { return o->onMouseUp(point, mask); })) return true;
  VXIControl* control = getControl();
  if (control == nullptr || mask != kGestureMask) return false;
  const int32_t mode = getMode();
  // A release without a recorded press only clears the drag state.
  if (!m_dragging) {
    resetDrag();
    return mode != kModeNone;
  }
  int32_t w = 0;
  int32_t h = 0;
  control->getSize(w, h);
  const int32_t hw = w / 2;
  const int32_t hh = h / 2;
  double dx = 0.0;
  double dy = 0.0;
  double f = 1.0;
  switch (mode) {
    case kModePan:
      // Only the last stretch since the previous drag event is still to be applied.
      dx = m_last.x - point.x;
      dy = m_last.y - point.y;
      break;
    case kModeZoomIn: {
      control->setHighlightRect(nullptr);
      const int32_t bw = std::abs(m_anchor.x - point.x);
      const int32_t bh = std::abs(m_anchor.y - point.y);
      // A release within kClickSlop of the press is a click: it zooms in 2x, centred on that
      // point.
      if (bw <= kClickSlop && bh <= kClickSlop) {
        dx = point.x - hw;
        dy = point.y - hh;
        f = 2.0;
      } else {
        dx = (m_anchor.x + point.x) * 0.5 - hw;
        dy = (m_anchor.y + point.y) * 0.5 - hh;
        // The +1 counts the inclusive box edges. For an 800x600 control and a box spanning 199 by
        // 99, f = min(800/200, 600/100) = 4.
        f = std::min(static_cast<double>(w) / (bw + 1), static_cast<double>(h) / (bh + 1));
      }
      break;
    }
    case kModeZoomOut:
      // Zoom out recentres on the click and halves the magnification.
      dx = point.x - hw;
      dy = point.y - hh;
      f = 0.5;
      break;
    case kModeZoom:
      // Under two rows the half-height is 0: the gesture leaves the
      // magnification alone.
      if (hh > 0) f = 1.0 + (point.y - m_last.y) / hh;
      break;
    default:
      // Any other mode, kModeNone included, returns false here.
      return false;
  }
  const double m = getMagnification();
  double cx = 0.0;
  double cy = 0.0;
  getCenter(cx, cy);
  const double iw = getWidth();
  const double ih = getHeight();
  if (iw > 0.0 && ih > 0.0) {
    // The offsets in control pixels become fractions of the image at the current magnification.
    const double centre[2] = {cx + dx / (iw * m), cy + dy / (ih * m)};
    setCenterAndMagnification(centre, m * f);
  }
  resetDrag();
  return mode != kModeNone;
}

bool VXIViewer::onMouseMove(VXIIntPoint point, uint32_t mask) {
  // Moves, enter, leave and the spare events go only to overlays; the viewer makes no gesture of
  // them.
  return offerOverlays(Overlay::kMouseMove, [&](Overlay* o) { return o->onMouseMove(point, mask); });
}

bool VXIViewer::onMouseEnter(VXIIntPoint point, uint32_t mask) {
  return offerOverlays(Overlay::kMouseEnter, [&](Overlay* o) { return o->onMouseEnter(point, mask); });
}

bool VXIViewer::onMouseLeave(VXIIntPoint point, uint32_t mask) {
  return offerOverlays(Overlay::kMouseLeave, [&](Overlay* o) { return o->onMouseLeave(point, mask); });
}

bool VXIViewer::onSpareEvent1(int32_t a, int32_t b, int32_t c) {
  return offerOverlays(Overlay::kSpare1, [&](Overlay* o) { return o->onSpareEvent1(a, b, c); });
}

bool VXIViewer::onSpareEvent2(int32_t a, int32_t b, int32_t c) {
  return offerOverlays(Overlay::kSpare2, [&](Overlay* o) { return o->onSpareEvent2(a, b, c); });
}

}  // namespace Vantrel

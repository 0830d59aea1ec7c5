/*
 * Forwards geometry, pixel properties and scene reads to the viewer it observes, and registers a
 * member observer with that viewer so its notifications arrive here as onObserved calls.
 * setObservedViewer swaps the binding under this viewer's mutex: it resets the pipeline,
 * unregisters from the old viewer and registers with the new one, then builds and fits only when a
 * control is attached. The overview subclass keeps the whole image fitted in its control and draws
 * the observed viewer's visible area as a highlight rectangle, recomputed on every change of
 * either view or control. A left-button drag moves the observed view by the drag distance
 * converted to image fractions.
 */
#include "viewer/VXIObserverViewer.h"

#include <algorithm>
#include <cmath>

#include "viewer/VXIControl.h"

namespace Vantrel {

VXIObserverViewer::VXIObserverViewer() = default;

VXIObserverViewer::~VXIObserverViewer() {
  (void)setObservedViewer(nullptr);  // detaching cannot fail: the reset returns 0
}

VXStatus VXIObserverViewer::setObservedViewer(VXIViewer* viewer) {
  {
    VXKernelMutexGuard guard(&m_mutex);
    VXIViewer* old = m_observed.load();
    // Same viewer: nothing is reset or re-registered, and no notification is sent.
    if (old == viewer) return VX_OK;
    // A failing reset returns before unregistering, leaving the old binding in place.
    if (VXStatus st = resetPipeline(); st != VX_OK) return st;
    if (old != nullptr) old->removeObserver(&m_observerPart);
    m_observed.store(viewer);
    setHasImage(viewer != nullptr);
    if (viewer != nullptr) viewer->addObserver(&m_observerPart);
    // With no control or nothing observed, no pipeline is built and nothing is fitted.
    if (getControl() != nullptr && viewer != nullptr) {
      if (VXStatus st = buildPipeline(); st != VX_OK) return st;
      fitImage();
    }
  }
  // Runs after the guard's scope has ended, so this viewer's observers are called without its
  // mutex held.
  notifyObservers(Observer::kImageChanged, [&](Observer* o) { o->onImageChanged(viewer); });
  return VX_OK;
}

const VXIGeoCoord* VXIObserverViewer::getGeoCoord() {
  VXIViewer* v = getObservedViewer();
  return v != nullptr ? v->getGeoCoord() : nullptr;
}

const VXIPixel* VXIObserverViewer::getPixelProps() {
  VXIViewer* v = getObservedViewer();
  return v != nullptr ? v->getPixelProps() : nullptr;
}

uint32_t VXIObserverViewer::getWidth() {
  VXIViewer* v = getObservedViewer();
  return v != nullptr ? v->getWidth() : 0;
}

uint32_t VXIObserverViewer::getHeight() {
  VXIViewer* v = getObservedViewer();
  return v != nullptr ? v->getHeight() : 0;
}

double VXIObserverViewer::getMinMagnification() {
  VXIViewer* v = getObservedViewer();
  // With nothing observed, both magnification limits are 1.0.
  return v != nullptr ? v->getMinMagnification() : 1.0;
}

double VXIObserverViewer::getMaxMagnification() {
  VXIViewer* v = getObservedViewer();
  return v != nullptr ? v->getMaxMagnification() : 1.0;
}

VXStatus VXIObserverViewer::readScene(const VXIScene& scene, VXIResampler* resampler,
                                      VXISceneBuffer& buffer) {
  VXKernelMutexGuard guard(&m_mutex);
  VXIViewer* v = getObservedViewer();
  // A null resampler falls back to this viewer's own; with nothing observed the buffer is left
  // untouched and VX_OK returned.
  return v != nullptr ? v->readScene(scene, resampler != nullptr ? resampler : getResampler(), buffer)
                      : VX_OK;
}

VXStatus VXIObserverViewer::buildPipeline() { return VX_OK; }

VXStatus VXIObserverViewer::resetPipeline() { return VX_OK; }

const VXIPixel* VXIObserverViewer::getBackgroundPixel() {
  VXIViewer* v = getObservedViewer();
  return v != nullptr ? v->getBackgroundPixel() : nullptr;
}

void VXIObserverViewer::onObservedImageChanged(void* /*source*/) {
  if (VXIControl* control = getControl()) control->bumpChangeCount();
}

void VXIObserverViewer::onObservedDecodeFinish(VXIImageStage* stage, const VXIScene& scene, VXStatus status) {
  // Failed decodes cause no repaint.
  if (status != VX_OK) return;
  // Lock-free on purpose: setObservedViewer holds this viewer's mutex while
  // the observed viewer's removeObserver waits for this very callback to
  // return, so taking the mutex here would deadlock the window thread. The
  // binding, the has-image flag and the view geometry read here are atomic,
  // and the control outlives the attachment.
  VXIControl* control = getControl();
  if (control != nullptr && hasImage() && mattersToView(scene, stage)) {
    control->bumpChangeCount();
    control->postRefresh();
  }
}

VXIOverviewViewer::VXIOverviewViewer() = default;

VXIOverviewViewer::~VXIOverviewViewer() = default;

void VXIOverviewViewer::setMode(int32_t mode) { VXIObserverViewer::setMode(mode); }

void VXIOverviewViewer::fitImage() {
  VXIControl* control = getControl();
  if (control == nullptr || !hasImage()) return;
  int32_t w = 0;
  int32_t h = 0;
  control->getSize(w, h);
  // Example: a 400x300 control and a 2000x1000 image give min(0.2, 0.3) = 0.2, so the image fills
  // the width.
  const double width = getWidth();
  const double height = getHeight();
  if (width <= 0.0 || height <= 0.0) return;
  const double centre[2] = {0.5, 0.5};
  // The centre is a fraction of the image size, so (0.5, 0.5) is its middle.
  setCenterAndMagnification(centre, std::min(w / width, h / height));
}

void VXIOverviewViewer::setCenterAndMagnification(const double* centre, double magnification) {
  VXIObserverViewer::setCenterAndMagnification(centre, magnification);
  // Any change of this view moves the highlight too, since its pixel position depends on this
  // centre and magnification.
  updateHighlightFromObserved();
}

void VXIOverviewViewer::updateHighlightFromObserved() {
  VXIViewer* observed = getObservedViewer();
  if (observed == nullptr) return;
  double c[2] = {0.0, 0.0};
  observed->getCenter(c[0], c[1]);
  updateHighlight(c, observed->getMagnification());
}

void VXIOverviewViewer::updateHighlight(const double* centre, double magnification) {
  VXIControl* control = getControl();
  if (control == nullptr) return;
  VXIViewer* observed = getObservedViewer();
  const double w = getWidth();
  const double h = getHeight();
  // A null rectangle removes the highlight when there is nothing to frame.
  if (observed == nullptr || observed->getControl() == nullptr || w == 0.0 || h == 0.0 ||
      !(magnification > 0.0)) {
    control->setHighlightRect(nullptr);
    return;
  }
  double cx = 0.0;
  double cy = 0.0;
  getCenter(cx, cy);
  const double m = getMagnification();
  int32_t cw = 0;
  int32_t ch = 0;
  control->getSize(cw, ch);
  // Offset from this view's centre, in image fractions, scaled to control pixels. Example: w=2000,
  // m=0.2, cw=400, cx=0.5, centre 0.6 gives 0.1*400+200 = 240.
  const double px = (centre[0] - cx) * (w * m) + cw / 2;
  const double py = (centre[1] - cy) * (h * m) + ch / 2;
  int32_t ow = 0;
  int32_t oh = 0;
  observed->getControl()->getSize(ow, oh);
  // Half the observed control's width, carried over into this control's scale. Example: ow=800,
  // m=0.2, magnification 1 gives 80, so the frame spans 160 to 320.
  const double hw = ow * m / magnification * 0.5;
  const double hh = oh * m / magnification * 0.5;
  // Clamped before the cast, since a tiny observed magnification can push the edges beyond the
  // int32 range.
  const auto clampInt = [](double v) {
    return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
  };
  const VXIIntRect rect(clampInt(std::floor(px - hw)), clampInt(std::floor(py - hh)),
                        clampInt(std::ceil(px + hw)), clampInt(std::ceil(py + hh)));
  control->setHighlightRect(&rect);
}

bool VXIOverviewViewer::onMouseDown(VXIIntPoint point, uint32_t mask) {
  if (VXIObserverViewer::onMouseDown(point, mask)) return true;
  // A left press on an image is claimed so that the following drags reach dragFrame.
  return hasImage() && mask == VXI_MOUSE_LEFT;
}

bool VXIOverviewViewer::dragFrame(VXIIntPoint point, VXIIntPoint saved, uint32_t mask) {
  VXIViewer* observed = getObservedViewer();
  if (!hasImage() || mask != VXI_MOUSE_LEFT || observed == nullptr) return false;
  const double w = getWidth();
  const double h = getHeight();
  const double m = getMagnification();
  if (w <= 0.0 || h <= 0.0) return false;
  double c[2] = {0.0, 0.0};
  observed->getCenter(c[0], c[1]);
  // Pixel delta over the image width at this magnification gives the change in fraction. Example:
  // a 40 px drag with w=2000 and m=0.2 moves the centre by 40/400 = 0.1.
  c[0] += (point.x - saved.x) / (w * m);
  c[1] += (point.y - saved.y) / (h * m);
  // Only the centre moves; the observed magnification is passed back unchanged.
  observed->setCenterAndMagnification(c, observed->getMagnification());
  if (VXIControl* other = observed->getControl()) other->invalidate(nullptr);
  if (VXIControl* own = getControl()) own->invalidate(nullptr);
  return true;
}

bool VXIOverviewViewer::onMouseDrag(VXIIntPoint point, uint32_t mask) {
  // Saved before the base call, which may move m_last.
  const VXIIntPoint saved = m_last;
  if (VXIObserverViewer::onMouseDrag(point, mask)) return true;
  const bool moved = dragFrame(point, saved, mask);
  // The base moves the last point only in a drag mode; the frame follows
  // every step.
  if (moved) m_last = point;
  return moved;
}

bool VXIOverviewViewer::onMouseUp(VXIIntPoint point, uint32_t mask) {
  const VXIIntPoint saved = m_last;
  if (VXIObserverViewer::onMouseUp(point, mask)) return true;
  // The release applies the last step, measured from the last drag point.
  return dragFrame(point, saved, mask);
}

VXStatus VXIOverviewViewer::onControlMoved(VXIIntPoint position, VXIIntPoint size) {
  const VXStatus st = VXIViewer::onControlMoved(position, size);
  if (hasImage()) {
    fitImage();
    // Both this magnification and the control size changed, so the frame is recomputed after the
    // fit.
    updateHighlightFromObserved();
  }
  return st;
}

void VXIOverviewViewer::onObservedImageChanged(void* /*source*/) {
  VXIControl* control = getControl();
  // Unlike the base, this also refits and redraws the frame, since the observed image's size may
  // have changed.
  if (control != nullptr) control->bumpChangeCount();
  fitImage();
  updateHighlightFromObserved();
  if (control != nullptr) control->invalidate(nullptr);
}

void VXIOverviewViewer::onObservedViewChanged(const double* centre, double magnification) {
  VXIControl* control = getControl();
  if (control == nullptr) return;
  updateHighlight(centre, magnification);
  control->invalidate(nullptr);
}

void VXIOverviewViewer::onObservedControlMoved(VXIIntPoint /*position*/, VXIIntPoint /*size*/) {
  // The observed control's size sets the frame's extent.
  updateHighlightFromObserved();
}

}  // namespace Vantrel

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/base/VXKernelMutex.h"
#include "foundation/base/VXStatus.h"
#include "foundation/model/VXIIntRect.h"
#include "foundation/model/VXIScene.h"
#include "viewer/VXIListenerList.h"

namespace Vantrel {

class VXIControl;
class VXIGeoCoord;
class VXIImageStage;
class VXIInterruptDelegate;
class VXIPixel;
class VXIProgressDelegate;
class VXIResampler;
class VXISceneBuffer;

struct VXIIntPoint {
  int32_t x = 0;
  int32_t y = 0;
};

struct VXIGeoPoint {
  double x = 0.0;
  double y = 0.0;
};

// Mouse button mask of the viewer's mouse events.
inline constexpr uint32_t VXI_MOUSE_LEFT = 0x1;
inline constexpr uint32_t VXI_MOUSE_RIGHT = 0x2;
inline constexpr uint32_t VXI_MOUSE_MIDDLE = 0x4;
inline constexpr uint32_t VXI_MOUSE_SHIFT = 0x40000000u;
inline constexpr uint32_t VXI_MOUSE_CTRL = 0x80000000u;

// One image (reached through a display pipeline that subclasses build) shown
// in one drawing control: the view geometry (centre as fractions of the
// full-resolution image, magnification as displayed pixels per image
// pixel), mouse gestures by mode, rendering into the control's buffer, and
// listeners told about every change.
//
// Threads: the window thread runs everything except the decode
// notifications, which arrive on workers. What workers read here (centre,
// magnification, control binding, has-image flag, control size) is atomic;
// the listener lists are guarded. Lock order: viewer, control, tile cache.
class VXIViewer {
 public:
  enum Mode : int32_t {
    kModeNone = 0,
    kModePan = 1,
    kModeZoomIn = 2,
    kModeZoomOut = 3,
    kModeZoom = 4,
    kModeMeasure = 8
  };

  // Told about changes. The viewer tests only the wanted flags.
  class Observer {
   public:
    enum : uint32_t {
      kImageChanged = 0x01,
      kControlChanged = 0x02,
      kModeChanged = 0x04,
      kViewChanged = 0x08,
      kControlMoved = 0x10,
      kDecodeStart = 0x20,
      kDecodeFinish = 0x40,
      kSceneRead = 0x80
    };
    Observer(uint32_t implemented, uint32_t wanted) : m_implemented(implemented), m_wanted(wanted) {}
    virtual ~Observer() = default;
    // Null on removal.
    virtual void setViewer(VXIViewer* viewer) { m_viewer.store(viewer); }
    virtual void onImageChanged(void* source) {}
    virtual void onControlChanged(VXIControl* control) {}
    virtual void onModeChanged(int32_t mode) {}
    virtual void onViewChanged(const double* centre, double magnification) {}
    virtual void onControlMoved(VXIIntPoint position, VXIIntPoint size) {}
    virtual void onDecodeStart(VXIImageStage* stage, const VXIScene& scene) {}
    virtual void onDecodeFinish(VXIImageStage* stage, const VXIScene& scene, VXStatus status) {}
    virtual void onSceneRead(const VXIScene& scene, VXISceneBuffer* buffer, VXStatus status) {}
    VXIViewer* getAttachedViewer() const { return m_viewer.load(); }
    uint32_t implementedFlags() const { return m_implemented; }
    uint32_t wantedFlags() const { return m_wanted; }

   protected:
    std::atomic<VXIViewer*> m_viewer{nullptr};
    uint32_t m_implemented;
    uint32_t m_wanted;
  };

  // Offered the mouse events first (true consumes one) and allowed to draw
  // over the image.
  class Overlay {
   public:
    enum : uint32_t {
      kMouseDown = 0x01,
      kMouseDrag = 0x02,
      kMouseUp = 0x04,
      kMouseMove = 0x08,
      kMouseEnter = 0x10,
      kMouseLeave = 0x20,
      kSpare1 = 0x40,
      kSpare2 = 0x80,
      kDraw = 0x100
    };
    Overlay(uint32_t implemented, uint32_t wanted) : m_implemented(implemented), m_wanted(wanted) {}
    virtual ~Overlay() = default;
    virtual void setViewer(VXIViewer* viewer) { m_viewer.store(viewer); }
    virtual bool onMouseDown(VXIIntPoint point, uint32_t mask) { return false; }
    virtual bool onMouseDrag(VXIIntPoint point, uint32_t mask) { return false; }
    virtual bool onMouseUp(VXIIntPoint point, uint32_t mask) { return false; }
    virtual bool onMouseMove(VXIIntPoint point, uint32_t mask) { return false; }
    virtual bool onMouseEnter(VXIIntPoint point, uint32_t mask) { return false; }
    virtual bool onMouseLeave(VXIIntPoint point, uint32_t mask) { return false; }
    virtual bool onSpareEvent1(int32_t a, int32_t b, int32_t c) { return false; }
    virtual bool onSpareEvent2(int32_t a, int32_t b, int32_t c) { return false; }
    // Inclusive corners of the painted rectangle.
    virtual void onDraw(const VXIIntRect& rect) {}
    VXIViewer* getAttachedViewer() const { return m_viewer.load(); }
    uint32_t implementedFlags() const { return m_implemented; }
    uint32_t wantedFlags() const { return m_wanted; }

   protected:
    std::atomic<VXIViewer*> m_viewer{nullptr};
    uint32_t m_implemented;
    uint32_t m_wanted;
  };

  VXIViewer();
  virtual ~VXIViewer();
  VXIViewer(const VXIViewer&) = delete;
  VXIViewer& operator=(const VXIViewer&) = delete;

  virtual VXStatus setControl(VXIControl* control);
  virtual VXStatus setResampler(int32_t kind);
  virtual void setMode(int32_t mode);
  virtual void fitImage();
  // Refuses (changes nothing, tells nobody) a centre that is not finite or a
  // magnification that is not finite and positive.
  virtual void setCenterAndMagnification(const double* centre, double magnification);
  virtual void addObserver(Observer* observer);
  virtual void removeObserver(Observer* observer);
  virtual void addOverlay(Overlay* overlay);
  virtual void removeOverlay(Overlay* overlay);
  // Mouse events: true when the control must repaint.
  virtual bool onMouseDown(VXIIntPoint point, uint32_t mask);
  virtual bool onMouseDrag(VXIIntPoint point, uint32_t mask);
  virtual bool onMouseUp(VXIIntPoint point, uint32_t mask);
  virtual bool onMouseMove(VXIIntPoint point, uint32_t mask);
  virtual bool onMouseEnter(VXIIntPoint point, uint32_t mask);
  virtual bool onMouseLeave(VXIIntPoint point, uint32_t mask);
  virtual bool onSpareEvent1(int32_t a, int32_t b, int32_t c);
  virtual bool onSpareEvent2(int32_t a, int32_t b, int32_t c);
  virtual VXStatus onDrawOverlays(const VXIIntRect& rect);
  virtual VXStatus onControlMoved(VXIIntPoint position, VXIIntPoint size);

  // The image-dependent part, supplied by the concrete viewers.
  virtual const VXIGeoCoord* getGeoCoord() = 0;
  virtual const VXIPixel* getPixelProps() = 0;
  virtual uint32_t getWidth() = 0;
  virtual uint32_t getHeight() = 0;
  virtual double getMinMagnification() = 0;
  virtual double getMaxMagnification() = 0;
  // Reads scene into buffer, resampling with resampler (null: the viewer's
  // own) where the pipeline cannot serve the magnification itself.
  virtual VXStatus readScene(const VXIScene& scene, VXIResampler* resampler, VXISceneBuffer& buffer) = 0;
  virtual VXStatus buildPipeline() = 0;
  virtual VXStatus resetPipeline() = 0;
  virtual const VXIPixel* getBackgroundPixel() = 0;

  // 3 when the pixel does not fit the image's pixel; null clears.
  VXStatus setFillPixel(const VXIPixel* pixel);
  // The background pixel, else white (every sample at its maximum).
  VXStatus initFillPixel();

  VXIScene getSceneForSize(int32_t width, int32_t height);
  VXIScene getCurrentScene();
  VXIIntPoint getViewOrigin();
  VXIIntRect getViewRect();
  // Lower-left and upper-right corners of the visible area.
  void getViewGeoBounds(VXIGeoPoint& lowerLeft, VXIGeoPoint& upperRight);
  // Rounded down where the flag is set, up where not.
  VXIIntPoint geoToImagePixel(VXIGeoPoint geo, bool floorX, bool floorY);
  VXIIntPoint geoToControl(VXIGeoPoint geo, bool floorX, bool floorY);
  VXIIntPoint controlToImagePixel(VXIIntPoint point);
  // The control pixel's corner, scaled to the image's geo coordinates: where
  // a measured point is kept, as geoToControl draws it back.
  VXIGeoPoint controlToGeo(VXIIntPoint point);
  // The full-resolution image position under the pointer at a control
  // pixel, in image pixels from the image's top-left corner (pixel i spans
  // i to i + 1): the centre of the control pixel divided by the
  // magnification. Zoomed in, a control pixel covers part of an image pixel,
  // and its corner would read the next pixel's edge (at 2x, control pixel
  // 2i + 1 reads inside image pixel i, not at its far corner).
  VXIGeoPoint controlToImagePosition(VXIIntPoint point);
  // The geo position under the pointer (controlToImagePosition), for
  // read-outs.
  VXIGeoPoint pointerToGeo(VXIIntPoint point);

  // Fills the buffer with the fill pixel, reads the view of its size into
  // it and tells observers; the read's status.
  VXStatus render(VXISceneBuffer& buffer);
  // Ends a gesture in progress (Escape) and hides the zoom box.
  void cancelInteraction();
  // Whether a finished tile of stage at scene is fine enough to matter for
  // the current view (at least half the view's resolution).
  bool mattersToView(const VXIScene& scene, VXIImageStage* stage);

  // Borrowed; null when unbound.
  VXIControl* getControl() const { return m_control.load(); }
  bool hasImage() const { return m_hasImage.load(); }
  bool hasObserver(Observer* observer) const { return m_observers.contains(observer); }
  int32_t getMode() const { return m_mode.load(); }
  void getCenter(double& x, double& y) const;
  double getMagnification() const { return m_magnification.load(); }
  VXIResampler* getResampler() const { return m_resampler.get(); }
  int32_t getResamplerKind() const { return m_resamplerKind; }
  const VXIPixel* getFillPixel() const { return m_fillPixel.get(); }
  void getControlSize(int32_t& width, int32_t& height) const;

 protected:
  void setHasImage(bool hasImage) { m_hasImage.store(hasImage); }
  // Observers that want flag, each called with f(observer).
  template <class F>
  void notifyObservers(uint32_t flag, F&& f) {
    m_observers.forEach([flag](Observer* o) { return (o->wantedFlags() & flag) != 0; }, f);
  }
  // Overlays offered one event; true when one consumed it.
  template <class F>
  bool offerOverlays(uint32_t flag, F&& f) {
    if (!hasImage()) return false;
    return m_overlays.forEachUntil([flag](Overlay* o) { return (o->wantedFlags() & flag) != 0; }, f);
  }
  void resetDrag();
  void storeCenter(double x, double y);

  VXKernelMutex m_mutex;
  bool m_dragging = false;
  VXIIntPoint m_anchor;
  VXIIntPoint m_last;
  // Both stay null: foreground reads are never interrupted.
  VXIProgressDelegate* m_readProgressDelegate = nullptr;
  VXIInterruptDelegate* m_readInterruptDelegate = nullptr;

 private:
  std::atomic<bool> m_hasImage{false};
  std::atomic<VXIControl*> m_control{nullptr};
  std::atomic<int32_t> m_mode{kModeNone};
  std::atomic<double> m_centerX{0.0};
  std::atomic<double> m_centerY{0.0};
  std::atomic<double> m_magnification{1.0};
  std::atomic<int32_t> m_controlWidth{0};
  std::atomic<int32_t> m_controlHeight{0};
  // Set by a fit made while the control had no size: the first size refits.
  std::atomic<bool> m_fitWhenSized{false};
  std::unique_ptr<VXIPixel> m_fillPixel;
  int32_t m_resamplerKind = 1;
  std::unique_ptr<VXIResampler> m_resampler;
  VXIListenerList<Observer> m_observers;
  VXIListenerList<Overlay> m_overlays;
};

}  // namespace Vantrel

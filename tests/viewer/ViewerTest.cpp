/*
 * Tests the viewer core through GeometryViewer, which has an image size and magnification limits
 * but reads nothing, records each scene asked of it and returns a status the test sets. Bound ties
 * it to a fake control whose size sets the half-widths the geometry depends on. The tests drive
 * mouse gestures by mode and modifier mask, the zoom box highlight, overlays that see events
 * before the viewer, fitting, clamping and refusal of bad input, the observer list's order and its
 * removal during a callback on another thread. Later tests check rendering with a fill pixel,
 * scene buffer padding, and the conversions between control, image and map coordinates through the
 * view origin.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXISceneBuffer.h"
#include "tests/support/SyntheticImageReader.h"
#include "tests/support/viewer/FakeControl.h"
#include "viewer/VXIViewer.h"

namespace Vantrel {
namespace {

using vxtest::FakeControl;

// A viewer over an image of a given size that reads nothing: the viewer
// core's geometry and gestures without a pipeline.
class GeometryViewer : public VXIViewer {
 public:
  // The limits default to 1/64 and 64, which the clamping and fit tests rely on.
  GeometryViewer(uint32_t w, uint32_t h, double minMag = 1.0 / 64, double maxMag = 64.0)
      : m_w(w), m_h(h), m_min(minMag), m_max(maxMag), m_pixel(VXI_CS_RGB, 3, VXI_DT_UINT8, nullptr) {
    // Marks the viewer as holding an image; the destructor clears the mark.
    setHasImage(true);
  }
  ~GeometryViewer() override { setHasImage(false); }
  const VXIGeoCoord* getGeoCoord() override { return &m_geo; }
  const VXIPixel* getPixelProps() override { return &m_pixel; }
  uint32_t getWidth() override { return m_w; }
  uint32_t getHeight() override { return m_h; }
  double getMinMagnification() override { return m_min; }
  double getMaxMagnification() override { return m_max; }
  // Records the scene and returns readStatus, so the test controls what a paint reports.
  VXStatus readScene(const VXIScene& scene, VXIResampler*, VXISceneBuffer&) override {
    lastRead = scene;
    ++reads;
    return readStatus;
  }
  VXStatus buildPipeline() override { return VX_OK; }
  VXStatus resetPipeline() override { return VX_OK; }
  const VXIPixel* getBackgroundPixel() override { return nullptr; }
  // Centre as fractions of the image, magnification as a factor.
  void place(double cx, double cy, double mag) {
    const double c[2] = {cx, cy};
    setCenterAndMagnification(c, mag);
  }
  void setGeo(const VXIGeoCoord& geo) { m_geo = geo; }
  // Sends a decode finish with an empty scene to each observer registered for it, on the calling
  // thread.
  void fireDecodeFinish() {
    notifyObservers(Observer::kDecodeFinish,
                    [](Observer* o) { o->onDecodeFinish(nullptr, VXIScene(), VX_OK); });
  }

  int reads = 0;
  VXIScene lastRead;
  VXStatus readStatus = VX_OK;

 private:
  uint32_t m_w, m_h;
  double m_min, m_max;
  VXIGeoCoord m_geo;
  VXIPixel m_pixel;
};

struct CountingObserver : VXIViewer::Observer {
  // The same flags go to both of Observer's arguments; 0 registers for nothing.
  explicit CountingObserver(uint32_t flags = 0xFF) : Observer(flags, flags) {}
  int views = 0;
  int modes = 0;
  int reads = 0;
  // -1 until a read is reported.
  VXStatus lastReadStatus = -1;
  void onViewChanged(const double*, double) override { ++views; }
  void onModeChanged(int32_t) override { ++modes; }
  void onSceneRead(const VXIScene&, VXISceneBuffer*, VXStatus st) override {
    ++reads;
    lastReadStatus = st;
  }
};

struct Bound {
  // An image of w x h shown in a control of cw x ch.
  Bound(uint32_t w, uint32_t h, int32_t cw, int32_t ch) : viewer(w, h), control(cw, ch) {
    EXPECT_EQ(viewer.setControl(&control), VX_OK);
  }
  GeometryViewer viewer;
  FakeControl control;
};

// One mouse event with its position and button and modifier mask.
struct Event {
  enum Kind { Down, Drag, Up } kind;
  int32_t x, y;
  uint32_t mask;
};

// Modes as the cases use them: 1 pans, 2 zooms in by click or box, 3 zooms out by click, 4 zooms
// continuously by a vertical drag.
TEST(Viewer, GesturesByModeAndMask) {
  constexpr uint32_t L = VXI_MOUSE_LEFT;
  struct Case {
    const char* name;
    int32_t mode;
    int32_t controlHeight;
    std::vector<Event> events;
    double cx, cy, mag;
  } cases[] = {
      // hw = 200, hh = 150; image 1000 x 1000 at 1.0.
      {"click doubles on the point",
       2,
       300,
       {{Event::Down, 300, 100, L}, {Event::Up, 301, 101, L}},
       0.601,
       0.451,
       2.0},
      {"box fits, smaller ratio wins",
       2,
       300,
       {{Event::Down, 100, 50, L}, {Event::Drag, 150, 80, L}, {Event::Up, 199, 109, L}},
       0.4495,
       0.4295,
       4.0},
      {"shift turns the zoom off",
       2,
       300,
       {{Event::Down, 300, 100, L | VXI_MOUSE_SHIFT}, {Event::Up, 300, 100, L}},
       0.5,
       0.5,
       1.0},
      {"ctrl turns the zoom off",
       2,
       300,
       {{Event::Down, 300, 100, L | VXI_MOUSE_CTRL}, {Event::Up, 300, 100, L}},
       0.5,
       0.5,
       1.0},
      {"right button does nothing",
       2,
       300,
       {{Event::Down, 300, 100, VXI_MOUSE_RIGHT}, {Event::Up, 300, 100, VXI_MOUSE_RIGHT}},
       0.5,
       0.5,
       1.0},
      {"extra button stops the release",
       2,
       300,
       {{Event::Down, 300, 100, L}, {Event::Up, 300, 100, L | VXI_MOUSE_RIGHT}},
       0.5,
       0.5,
       1.0},
      {"zoom out halves on the point",
       3,
       300,
       {{Event::Down, 300, 150, L}, {Event::Up, 300, 150, L}},
       0.6,
       0.5,
       0.5},
      {"pan follows the pointer",
       1,
       300,
       {{Event::Down, 100, 100, L}, {Event::Drag, 90, 80, L}, {Event::Up, 85, 80, L}},
       0.515,
       0.52,
       1.0},
      {"continuous zoom drag scales by the move",
       4,
       300,
       {{Event::Down, 10, 100, L}, {Event::Drag, 10, 200, L}},
       0.5,
       0.5,
       1.0 + 100.0 / 150.0},
      {"continuous zoom release divides in integers",
       4,
       300,
       {{Event::Down, 10, 100, L}, {Event::Up, 10, 200, L}},
       0.5,
       0.5,
       1.0},
      {"continuous zoom in a 1-pixel-high control",
       4,
       1,
       {{Event::Down, 10, 0, L}, {Event::Drag, 10, 40, L}, {Event::Up, 10, 80, L}},
       0.5,
       0.5,
       1.0},
  };
  for (const Case& c : cases) {
    Bound b(1000, 1000, 400, c.controlHeight);
    b.viewer.place(0.5, 0.5, 1.0);
    b.viewer.setMode(c.mode);
    for (const Event& e : c.events) {
      const VXIIntPoint p{e.x, e.y};
      if (e.kind == Event::Down) b.viewer.onMouseDown(p, e.mask);
      if (e.kind == Event::Drag) b.viewer.onMouseDrag(p, e.mask);
      if (e.kind == Event::Up) b.viewer.onMouseUp(p, e.mask);
    }
    double cx = 0.0;
    double cy = 0.0;
    b.viewer.getCenter(cx, cy);
    EXPECT_NEAR(cx, c.cx, 1e-12) << c.name;
    EXPECT_NEAR(cy, c.cy, 1e-12) << c.name;
    EXPECT_NEAR(b.viewer.getMagnification(), c.mag, 1e-12) << c.name;
    EXPECT_TRUE(std::isfinite(b.viewer.getMagnification())) << c.name;
  }
}

TEST(Viewer, ZoomBoxDragSetsTheHighlightAndEscapeClearsIt) {
  Bound b(1000, 1000, 400, 300);
  b.viewer.setMode(2);
  // The down starts the box: the viewer reports the event as handled.
  EXPECT_TRUE(b.viewer.onMouseDown({50, 60}, VXI_MOUSE_LEFT));
  EXPECT_TRUE(b.viewer.onMouseDrag({20, 90}, VXI_MOUSE_LEFT));
  VXIIntRect rect;
  EXPECT_TRUE(b.control.getHighlightRect(rect));
  // Dragging up and left from 50, 60 to 20, 90 still gives a rectangle with its corners in order.
  EXPECT_EQ(rect, VXIIntRect(20, 60, 50, 90));
  // Escape clears the highlight without zooming.
  b.viewer.cancelInteraction();
  EXPECT_FALSE(b.control.getHighlightRect(rect));
}

struct ConsumingOverlay : VXIViewer::Overlay {
  // Returns consume from both mouse handlers and counts calls, so a test can see who was asked and
  // whether the event went on.
  ConsumingOverlay(uint32_t flags, bool consume) : Overlay(flags, flags), consume(consume) {}
  bool consume;
  int asked = 0;
  int draws = 0;
  bool onMouseDown(VXIIntPoint, uint32_t) override {
    ++asked;
    return consume;
  }
  bool onMouseUp(VXIIntPoint, uint32_t) override {
    ++asked;
    return consume;
  }
  void onDraw(const VXIIntRect&) override { ++draws; }
};

TEST(Viewer, OverlaysAreOfferedEventsFirstByTheirFlags) {
  Bound b(1000, 1000, 400, 300);
  b.viewer.setMode(2);
  // Its flags name only drawing, so it is never offered mouse events.
  ConsumingOverlay deaf(VXIViewer::Overlay::kDraw, true);  // asked for nothing but drawing
  ConsumingOverlay passing(VXIViewer::Overlay::kMouseDown | VXIViewer::Overlay::kMouseUp, false);
  ConsumingOverlay taking(
      VXIViewer::Overlay::kMouseDown | VXIViewer::Overlay::kMouseUp | VXIViewer::Overlay::kDraw, true);
  b.viewer.addOverlay(&deaf);
  b.viewer.addOverlay(&passing);
  b.viewer.addOverlay(&taking);
  const double before = b.viewer.getMagnification();
  // Both overlays that asked for mouse events see the down and the up, the one that passes first;
  // the one that consumes stops the viewer from zooming.
  EXPECT_TRUE(b.viewer.onMouseDown({300, 100}, VXI_MOUSE_LEFT | VXI_MOUSE_CTRL));
  EXPECT_TRUE(b.viewer.onMouseUp({300, 100}, VXI_MOUSE_LEFT));
  EXPECT_EQ(deaf.asked, 0);
  EXPECT_EQ(passing.asked, 2);
  EXPECT_EQ(taking.asked, 2);
  EXPECT_EQ(b.viewer.getMagnification(), before);  // consumed: no zoom
  EXPECT_EQ(b.viewer.onDrawOverlays(VXIIntRect(0, 0, 9, 9)), VX_OK);
  // Only the two overlays with the draw flag are drawn.
  EXPECT_EQ(deaf.draws + taking.draws, 2);
  b.viewer.removeOverlay(&taking);
  b.viewer.removeOverlay(&passing);
  b.viewer.removeOverlay(&deaf);
  // Removal detaches the overlay from the viewer.
  EXPECT_EQ(taking.getAttachedViewer(), nullptr);
}

TEST(Viewer, FitPicksThePowerOfTwoBelowTheRatio) {
  // 1000 x 500 in 400 x 400: the ratios are 0.4 and 0.8, the smaller wins, and the power of two at
  // or below 0.4 is 0.25.
  Bound b(1000, 500, 400, 400);
  b.viewer.fitImage();
  double cx = 0.0;
  double cy = 0.0;
  b.viewer.getCenter(cx, cy);
  EXPECT_EQ(b.viewer.getMagnification(), 0.25);
  EXPECT_EQ(cx, 0.5);
  EXPECT_EQ(cy, 0.5);
}

// A control laid out after the image was fitted: the fit in the 0 x 0
// control centres at the smallest magnification, and the control's first
// size fits again; later sizes leave the view alone.
TEST(Viewer, FitInAnUnsizedControlCentresAndRefitsOnTheFirstSize) {
  Bound b(1000, 500, 0, 0);
  b.viewer.place(0.2, 0.7, 2.0);
  b.viewer.fitImage();
  double cx = 0.0;
  double cy = 0.0;
  b.viewer.getCenter(cx, cy);
  EXPECT_EQ(cx, 0.5);
  EXPECT_EQ(cy, 0.5);
  EXPECT_EQ(b.viewer.getMagnification(), 1.0 / 64);
  // The first size refits as the 1000 x 500 fit above does, giving 0.25.
  b.control.setBounds(0, 0, 400, 400);
  EXPECT_EQ(b.viewer.getMagnification(), 0.25);
  b.viewer.place(0.3, 0.3, 1.0);
  // After the first size a resize keeps the placed magnification of 1.
  b.control.setBounds(0, 0, 800, 800);
  EXPECT_EQ(b.viewer.getMagnification(), 1.0);
}

TEST(Viewer, MagnificationIsClampedAndAnUnchangedViewTellsNobody) {
  Bound b(1000, 1000, 400, 300);
  CountingObserver o;
  b.viewer.addObserver(&o);
  // 100 is cut to the maximum of 64 and 1e-6 to the minimum of 1/64; each change tells the
  // observer.
  b.viewer.place(0.5, 0.5, 100.0);
  EXPECT_EQ(b.viewer.getMagnification(), 64.0);
  b.viewer.place(0.5, 0.5, 1e-6);
  EXPECT_EQ(b.viewer.getMagnification(), 1.0 / 64);
  EXPECT_EQ(o.views, 2);
  const int32_t count = b.control.getChangeCount();
  // The clamped request equals the current view, so the observer is not told and the control's
  // counter stays the same.
  b.viewer.place(0.5, 0.5, 1e-6);
  EXPECT_EQ(o.views, 2);
  EXPECT_EQ(b.control.getChangeCount(), count);
  b.viewer.removeObserver(&o);
}

TEST(Viewer, NonFiniteCentreOrBadMagnificationIsRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double cx, cy, mag;
  } cases[] = {{nan, 0.5, 1.0}, {0.5, nan, 1.0}, {inf, 0.5, 1.0}, {0.5, 0.5, nan},
               {0.5, 0.5, inf}, {0.5, 0.5, 0.0}, {0.5, 0.5, -2.0}};
  for (const Case& c : cases) {
    Bound b(1000, 1000, 400, 300);
    b.viewer.place(0.25, 0.75, 2.0);
    CountingObserver o;
    b.viewer.addObserver(&o);
    const int32_t count = b.control.getChangeCount();
    b.viewer.place(c.cx, c.cy, c.mag);
    double cx = 0.0;
    double cy = 0.0;
    b.viewer.getCenter(cx, cy);
    EXPECT_EQ(cx, 0.25);
    EXPECT_EQ(cy, 0.75);
    EXPECT_EQ(b.viewer.getMagnification(), 2.0);
    EXPECT_EQ(o.views, 0);
    EXPECT_EQ(b.control.getChangeCount(), count);
    // The view origin stays an ordinary number.
    const VXIIntPoint origin = b.viewer.getViewOrigin();
    // The kept view: centre 250 at 2 is 500, less the half width of 200; 750 at 2 is 1500, less
    // the half height of 150.
    EXPECT_EQ(origin.x, 500 - 200);
    EXPECT_EQ(origin.y, 1500 - 150);
    b.viewer.removeObserver(&o);
  }
}

TEST(Viewer, ObserverAddedTwiceIsListedOnceAtTheEnd) {
  Bound b(100, 100, 50, 50);
  std::vector<int> order;
  struct Ordered : VXIViewer::Observer {
    // Registered only for mode changes; each call appends its id to the shared order.
    Ordered(std::vector<int>& order, int id) : Observer(kModeChanged, kModeChanged), order(order), id(id) {}
    void onModeChanged(int32_t) override { order.push_back(id); }
    std::vector<int>& order;
    int id;
  } a(order, 1), c(order, 2);
  CountingObserver deaf(0);  // wants nothing
  b.viewer.addObserver(&a);
  b.viewer.addObserver(&c);
  b.viewer.addObserver(&deaf);
  // Adding a listed observer again moves it to the end rather than listing it twice, hence the
  // order 2, 1.
  b.viewer.addObserver(&a);
  b.viewer.setMode(1);
  b.viewer.setMode(1);  // unchanged: nobody told
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  EXPECT_EQ(deaf.modes, 0);
  b.viewer.removeObserver(&a);
  EXPECT_EQ(a.getAttachedViewer(), nullptr);
  EXPECT_EQ(c.getAttachedViewer(), &b.viewer);
  b.viewer.removeObserver(&c);
  b.viewer.removeObserver(&deaf);
}

TEST(Viewer, RemovingAnObserverWaitsForACallbackRunningOnAnotherThread) {
  Bound b(100, 100, 50, 50);
  // Holds the notifying thread inside onDecodeFinish until the test opens the gate, then records
  // whether removeObserver had returned by then.
  struct Blocking : VXIViewer::Observer {
    Blocking() : Observer(kDecodeFinish, kDecodeFinish) {}
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
    std::atomic<bool> removed{false};
    bool removedWhileInside = false;
    void onDecodeFinish(VXIImageStage*, const VXIScene&, VXStatus) override {
      std::unique_lock<std::mutex> lock(m);
      entered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
      removedWhileInside = removed.load();
    }
  } o;
  b.viewer.addObserver(&o);
  // The worker thread enters the callback and waits there.
  std::thread worker([&] { b.viewer.fireDecodeFinish(); });
  {
    std::unique_lock<std::mutex> lock(o.m);
    o.cv.wait(lock, [&] { return o.entered; });
  }
  std::thread remover([&] {
    b.viewer.removeObserver(&o);
    o.removed = true;
  });
  while (b.viewer.hasObserver(&o)) std::this_thread::yield();
  for (int i = 0; i < 100; ++i) std::this_thread::yield();
  {
    std::lock_guard<std::mutex> lock(o.m);
    o.open = true;
    o.cv.notify_all();
  }
  worker.join();
  remover.join();
  // removeObserver returned only after the callback ended.
  EXPECT_FALSE(o.removedWhileInside);
  EXPECT_TRUE(o.removed.load());
}

TEST(Viewer, RenderFillsReadsAndReportsTheStatus) {
  // 40 x 30 control, centred at 1.0: the scene starts at 500 - 20, 500 - 15, which is 480, 485.
  Bound b(1000, 1000, 40, 30);
  CountingObserver o;
  b.viewer.addObserver(&o);
  b.viewer.place(0.5, 0.5, 1.0);
  EXPECT_EQ(b.viewer.initFillPixel(), VX_OK);
  ASSERT_NE(b.viewer.getFillPixel(), nullptr);
  // The read fails, so paint reports the failure, the observer gets the same status, and the
  // buffer keeps the white fill.
  b.viewer.readStatus = VX_ERR_FAILURE;
  EXPECT_EQ(b.control.paint(), VX_ERR_FAILURE);
  EXPECT_EQ(o.reads, 1);
  EXPECT_EQ(o.lastReadStatus, VX_ERR_FAILURE);
  EXPECT_EQ(b.viewer.lastRead, VXIScene(480, 485, 40, 30, 1.0));
  EXPECT_EQ(vxtest::bufferSample(*b.control.lastBuffer(), 1, 39, 29), 255.0);  // white fill
  EXPECT_EQ(b.control.lastBuffer()->getTotalNumCols(), 40);
  // An unchanged counter reads nothing.
  EXPECT_EQ(b.control.paint(), VX_OK);
  EXPECT_EQ(b.viewer.reads, 1);
  VXIPixel gray(VXI_CS_GRAY, 1, VXI_DT_UINT8, nullptr);
  VXIPixel wide(VXI_CS_RGB, 3, VXI_DT_UINT16, nullptr);
  // A fill of another form than three 8-bit bands is refused: a grey pixel and a 16-bit RGB pixel
  // both fail.
  EXPECT_EQ(b.viewer.setFillPixel(&gray), VX_ERR_BAD_PARAM);
  EXPECT_EQ(b.viewer.setFillPixel(&wide), VX_ERR_BAD_PARAM);
  b.viewer.removeObserver(&o);
}

TEST(Viewer, SceneBufferRowsArePaddedToFourPixels) {
  FakeControl control(10, 3);
  const VXIPixel gray(VXI_CS_GRAY, 1, VXI_DT_UINT8, nullptr);
  VXISceneBuffer* b = control.getSceneBuffer(10, 3, gray);
  ASSERT_NE(b, nullptr);
  // A 10-pixel row is padded to 12, the next multiple of 4.
  EXPECT_EQ(b->getTotalNumCols(), 12);
  // The same request returns the same buffer.
  EXPECT_EQ(control.getSceneBuffer(10, 3, gray), b);
  EXPECT_EQ(control.getSceneBuffer(11, 3, gray)->getNumCols(), 11);
}

TEST(Viewer, ControlImageAndMapPointsConvertThroughTheViewOrigin) {
  Bound b(1000, 1000, 400, 300);
  // Map origin 1000, 2000 with pixels 2 wide and 2 high, y running down the image.
  b.viewer.setGeo(VXIGeoCoord(1000, 2000, 2, -2, 0, 0, nullptr));
  b.viewer.place(0.5, 0.5, 0.5);
  const VXIIntPoint origin = b.viewer.getViewOrigin();
  // At 0.5 the 1000-pixel image is 500 across; its centre 250, 250 less the half control 200, 150
  // gives 50, 100.
  EXPECT_EQ(origin.x, 50);
  EXPECT_EQ(origin.y, 100);
  EXPECT_EQ(b.viewer.getViewRect(), VXIIntRect(50, 100, 449, 399));
  // Control 0, 0 is image 100, 200, which is map 1000 + 200 and 2000 - 400.
  const VXIGeoPoint corner = b.viewer.controlToGeo({0, 0});
  EXPECT_DOUBLE_EQ(corner.x, 1200.0);
  EXPECT_DOUBLE_EQ(corner.y, 1600.0);
  // 50.25 and 100.25 image pixels: down on x, up on y as the flags say.
  const VXIIntPoint c = b.viewer.geoToControl({1201, 1599}, true, false);
  EXPECT_EQ(c.x, 0);
  EXPECT_EQ(c.y, 1);
  const VXIIntPoint p = b.viewer.geoToImagePixel({1201, 1599}, false, true);
  EXPECT_EQ(p.x, 51);
  EXPECT_EQ(p.y, 100);
  VXIGeoPoint lowerLeft;
  VXIGeoPoint upperRight;
  // The view spans image 100..900 and 200..800, so map x 1200..2800 and y 1600 down to 400.
  b.viewer.getViewGeoBounds(lowerLeft, upperRight);
  EXPECT_DOUBLE_EQ(lowerLeft.x, 1200.0);
  EXPECT_DOUBLE_EQ(lowerLeft.y, 400.0);
  EXPECT_DOUBLE_EQ(upperRight.x, 2800.0);
  EXPECT_DOUBLE_EQ(upperRight.y, 1600.0);
}

// The read-out's position is the centre of the control pixel under the
// pointer divided by the magnification: zoomed in, every control pixel that
// shows image pixel i reads inside it (not at its far corner), at 1:1 the
// pixel's centre. Image pixel 40's centre is at x = 1000 + 40 x 60.
TEST(Viewer, PointerReadsInsideTheImagePixelItShows) {
  Bound b(1000, 1000, 400, 300);
  // Image pixels 60 map units square, y downward.
  b.viewer.setGeo(VXIGeoCoord(1000, 2000, 60, -60, 0, 0, nullptr));
  const int i = 40;
  const double centreX = 1000 + i * 60.0, centreY = 2000 - i * 60.0;
  for (const int m : {1, 2, 4}) {
    SCOPED_TRACE(m);
    // Centres on image pixel 40's centre at 1, 2 and 4.
    b.viewer.place((i + 0.5) / 1000.0, (i + 0.5) / 1000.0, m);
    const VXIIntPoint o = b.viewer.getViewOrigin();
    double last = -1e9;
    for (int k = 0; k < m; ++k) {
      // The k-th of the m control pixels that show image pixel i. At 2 their centres are image
      // 40.25 and 40.75, map 3415 and 3445 around the centre 3430.
      const VXIIntPoint at{i * m + k - o.x, i * m + k - o.y};
      const VXIGeoPoint geo = b.viewer.pointerToGeo(at);
      const VXIGeoPoint image = b.viewer.controlToImagePosition(at);
      EXPECT_EQ(std::floor(image.x), i) << k;
      EXPECT_EQ(std::floor(image.y), i) << k;
      EXPECT_LT(std::fabs(geo.x - centreX), 30.0) << k;
      EXPECT_LT(std::fabs(geo.y - centreY), 30.0) << k;
      if (m == 1) EXPECT_EQ(geo.x, centreX);
      EXPECT_GT(geo.x, last) << k;  // spread across the pixel, in order
      last = geo.x;
    }
  }
}

}  // namespace
}  // namespace Vantrel

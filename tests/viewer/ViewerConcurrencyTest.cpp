#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXISceneBuffer.h"
#include "tests/support/SyntheticImageReader.h"
#include "tests/support/viewer/FakeControl.h"
#include "tests/support/viewer/FakeImagelet.h"
#include "viewer/VXIJobExecutor.h"
#include "viewer/VXIObserverViewer.h"
#include "viewer/VXISingleImageStageViewer.h"

namespace Vantrel {
namespace {

using vxtest::FakeControl;
using vxtest::FakeImagelet;
using vxtest::SyntheticImageReader;

struct Counting : VXIViewer::Observer {
  Counting() : Observer(0xFF, 0xFF) {}
  std::atomic<int> events{0};
  void onViewChanged(const double*, double) override { ++events; }
  void onDecodeStart(VXIImageStage*, const VXIScene&) override { ++events; }
  void onDecodeFinish(VXIImageStage*, const VXIScene&, VXStatus) override { ++events; }
  void onSceneRead(const VXIScene&, VXISceneBuffer*, VXStatus) override { ++events; }
};

struct Shown {
  Shown(uint32_t w, uint32_t h, VXIImagelet* imagelet) : control(300, 200) {
    SyntheticImageReader::Config cfg;
    cfg.width = w;
    cfg.height = h;
    cfg.minMagnification = 1.0 / 8;
    reader = SyntheticImageReader::createRef(cfg);
    reader->pollInterruptPerStrip(true);
    viewer = std::make_unique<VXISingleImageStageViewer>();
    EXPECT_EQ(viewer->initialize(2, nullptr, 1, true), VX_OK);
    EXPECT_EQ(viewer->setControl(&control), VX_OK);
    EXPECT_EQ(viewer->setImage(reader.get(), imagelet), VX_OK);
  }
  void view(double cx, double cy, double mag) {
    const double c[2] = {cx, cy};
    viewer->setCenterAndMagnification(c, mag);
  }
  FakeControl control;
  VXICountedRef<SyntheticImageReader> reader;
  std::unique_ptr<VXISingleImageStageViewer> viewer;
};

// Two viewers on one thread over the shared scheduler: one over a latched
// source, one over a slow imagelet. Pans and zooms run while decodes and
// updates do, listeners come and go during notifications, and the first
// viewer is destroyed mid-decode while the second's tiles still complete.
TEST(ViewerConcurrency, TwoViewersPanZoomListenAndOneIsDestroyedMidDecode) {
  FakeImagelet imagelet;
  imagelet.setUpdateCount(1);
  imagelet.setBest(false);
  imagelet.setSlowness(200);
  imagelet.scriptUpdates({true, true, false, true});
  Shown a(1500, 1000, nullptr);
  Shown b(1200, 900, &imagelet);
  a.reader->latchRead(2);

  // Listeners come and go on other threads (one per viewer, so the first
  // one's can end before that viewer is destroyed).
  auto churner = [](VXIViewer* viewer, std::atomic<bool>& on, Counting(&listeners)[2]) {
    return std::thread([viewer, &on, &listeners] {
      while (on.load()) {
        for (Counting& l : listeners) viewer->addObserver(&l);
        std::this_thread::yield();
        for (Counting& l : listeners) viewer->removeObserver(&l);
      }
    });
  };
  std::atomic<bool> churningA{true};
  std::atomic<bool> churningB{true};
  Counting listenersA[2];
  Counting listenersB[2];
  std::thread churnA = churner(a.viewer.get(), churningA, listenersA);
  std::thread churnB = churner(b.viewer.get(), churningB, listenersB);

  const double mags[] = {0.25, 0.5, 1.0, 0.7, 2.0, 0.125};
  for (int i = 0; i < 24; ++i) {
    const double m = mags[i % 6];
    const double x = 0.2 + 0.03 * i;
    a.view(x, 0.5, m);
    b.view(1.0 - x, 0.4, m);
    EXPECT_EQ(a.control.paint(), VX_OK);
    EXPECT_EQ(b.control.paint(), VX_OK);
  }
  a.reader->waitUntilLatched();
  churningA = false;
  churnA.join();
  // Destroyed while its worker is inside a read: the stop interrupts it.
  a.viewer.reset();
  EXPECT_EQ(a.reader->getRefCount(), 1);

  imagelet.setBest(true);
  b.view(0.5, 0.5, 0.5);
  // Repaints only when a finished tile asks for one: every paint requests
  // the view again and so starts another update, and on one processor a
  // loop that paints regardless would keep the jobs from ever running out.
  for (;;) {
    if (b.control.needsRender()) {
      EXPECT_EQ(b.control.paint(), VX_OK);
    } else if (b.viewer->getThreadPool().outstanding() == 0) {
      break;
    }
    std::this_thread::yield();
  }
  churningB = false;
  churnB.join();
  b.control.bumpChangeCount();
  EXPECT_EQ(b.control.paint(), VX_OK);
  EXPECT_EQ(vxtest::verifyRead(*b.reader, *b.control.lastBuffer(), b.viewer->getCurrentScene()), "");
  EXPECT_GT(imagelet.updates(), 0);
  b.viewer.reset();
}

// A main viewer whose decode notification the test sends from a thread of
// its own, and a preview that holds that thread inside its callback until
// the window thread has locked the preview to stop observing.
struct NotifyingViewer : VXISingleImageStageViewer {
  void finishTile(const VXIScene& scene) {
    notifyObservers(Observer::kDecodeFinish, [&](Observer* o) { o->onDecodeFinish(nullptr, scene, VX_OK); });
  }
};

struct HeldPreview : VXIOverviewViewer {
  std::atomic<bool> armed{false};
  std::atomic<bool> locked{false};
  std::atomic<bool> inside{false};
  // Runs under the preview's mutex, before the old viewer is let go.
  VXStatus resetPipeline() override {
    if (armed.load()) {
      locked = true;
      locked.notify_all();
    }
    return VXIOverviewViewer::resetPipeline();
  }
  void onObservedDecodeFinish(VXIImageStage* stage, const VXIScene& scene, VXStatus status) override {
    inside = true;
    inside.notify_all();
    locked.wait(false);
    VXIOverviewViewer::onObservedDecodeFinish(stage, scene, status);
  }
};

// Hiding the properties dialog while a tile lands: the window thread stops
// observing (waiting for the worker to leave the preview's callback) while
// the worker's callback repaints the preview. Neither may wait for the other.
TEST(ViewerConcurrency, HidingThePreviewWhileATileFinishes) {
  VXIManualExecutor executor;  // no decode runs but the one sent by hand
  FakeControl mainControl(400, 300);
  FakeControl previewControl(200, 200);
  NotifyingViewer main;
  main.getThreadPool().setExecutor(&executor);
  ASSERT_EQ(main.initialize(2, nullptr, 1, true), VX_OK);
  ASSERT_EQ(main.setControl(&mainControl), VX_OK);
  SyntheticImageReader::Config cfg;
  cfg.width = 2000;
  cfg.height = 1000;
  cfg.minMagnification = 1.0 / 16;
  auto reader = SyntheticImageReader::createRef(cfg);
  ASSERT_EQ(main.setImage(reader.get(), nullptr), VX_OK);
  HeldPreview preview;
  ASSERT_EQ(preview.setControl(&previewControl), VX_OK);
  ASSERT_EQ(preview.setObservedViewer(&main), VX_OK);
  const int32_t before = previewControl.getChangeCount();

  preview.armed = true;
  std::thread worker([&] { main.finishTile(preview.getCurrentScene()); });
  preview.inside.wait(false);
  EXPECT_EQ(preview.setObservedViewer(nullptr), VX_OK);
  worker.join();
  EXPECT_FALSE(main.hasObserver(preview.asObserver()));
  // The tile mattered to the preview's view: it was told to repaint.
  EXPECT_GT(previewControl.getChangeCount(), before);
  executor.runAll();
}

}  // namespace
}  // namespace Vantrel

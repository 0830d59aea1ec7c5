/*
 * Tests an overview viewer that observes a main single-image viewer. It fits the whole image into
 * its preview, draws the main view as a highlight frame, moves the main view when that frame is
 * dragged, and repaints when the main pipeline finishes tiles. The Preview fixture routes the main
 * viewer's jobs to a manual executor, so tiles decode only when a test runs them. Each test
 * attaches the observation itself, and the destructor detaches it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "foundation/model/VXICountedRef.h"
#include "tests/support/SyntheticImageReader.h"
#include "tests/support/viewer/FakeControl.h"
#include "viewer/VXIJobExecutor.h"
#include "viewer/VXIObserverViewer.h"
#include "viewer/VXISingleImageStageViewer.h"

namespace Vantrel {
namespace {

using vxtest::FakeControl;
using vxtest::SyntheticImageReader;

// A main viewer showing a 2000 x 1000 image in 400 x 300 and an overview in
// a 200 x 200 preview observing it.
struct Preview {
  Preview() : mainControl(400, 300), previewControl(200, 200) {
    main.getThreadPool().setExecutor(&executor);
    EXPECT_EQ(main.initialize(2, nullptr, 1, true), VX_OK);
    EXPECT_EQ(main.setControl(&mainControl), VX_OK);
    SyntheticImageReader::Config cfg;
    cfg.width = 2000;
    cfg.height = 1000;
    cfg.minMagnification = 1.0 / 16;
    reader = SyntheticImageReader::createRef(cfg);
    EXPECT_EQ(main.setImage(reader.get(), nullptr), VX_OK);
    EXPECT_EQ(overview.setResampler(2), VX_OK);
    EXPECT_EQ(overview.setControl(&previewControl), VX_OK);
  }
  // The body runs before any member is destroyed, so the overview leaves the main viewer's
  // observers while both still exist.
  ~Preview() { EXPECT_EQ(overview.setObservedViewer(nullptr), VX_OK); }

  VXIManualExecutor executor;
  FakeControl mainControl;
  FakeControl previewControl;
  VXICountedRef<SyntheticImageReader> reader;
  VXISingleImageStageViewer main;
  VXIOverviewViewer overview;
};

TEST(OverviewViewer, FitsTheWholeImageWithoutRounding) {
  Preview p;
  ASSERT_EQ(p.overview.setObservedViewer(&p.main), VX_OK);
  // 200 preview pixels over 2000 image columns give exactly 0.1, unlike the main view's 0.125.
  EXPECT_DOUBLE_EQ(p.overview.getMagnification(), 0.1);
  double cx = 0.0;
  double cy = 0.0;
  p.overview.getCenter(cx, cy);
  EXPECT_EQ(cx, 0.5);
  EXPECT_EQ(cy, 0.5);
  // The frame is the main view: at 0.125 its 400 x 300 pixels cover 3200 x
  // 2400 image pixels, 320 x 240 preview pixels around the centre.
  ASSERT_EQ(p.main.getMagnification(), 0.125);
  VXIIntRect frame;
  ASSERT_TRUE(p.previewControl.getHighlightRect(frame));
  // With the centre at preview pixel (100, 100), x spans 100 ± 160 and y spans 100 ± 120, so the
  // frame may reach past the preview.
  EXPECT_EQ(frame, VXIIntRect(-60, -20, 260, 220));
  const double c[2] = {0.5, 0.5};
  p.main.setCenterAndMagnification(c, 1.0);
  ASSERT_TRUE(p.previewControl.getHighlightRect(frame));
  // At 1.0 the main view covers 400 x 300 image pixels, which is 40 x 30 preview pixels: 100 ± 20
  // and 100 ± 15.
  EXPECT_EQ(frame, VXIIntRect(80, 85, 120, 115));
}

TEST(OverviewViewer, DraggingTheFrameMovesTheMainView) {
  Preview p;
  ASSERT_EQ(p.overview.setObservedViewer(&p.main), VX_OK);
  const double c[2] = {0.5, 0.5};
  p.main.setCenterAndMagnification(c, 1.0);
  EXPECT_TRUE(p.overview.onMouseDown({100, 100}, VXI_MOUSE_LEFT));
  EXPECT_TRUE(p.overview.onMouseDrag({110, 105}, VXI_MOUSE_LEFT));
  double cx = 0.0;
  double cy = 0.0;
  p.main.getCenter(cx, cy);
  // A drag of 10 x 5 preview pixels is 100 x 50 image pixels at 0.1, or 0.05 of both 2000 and
  // 1000.
  EXPECT_NEAR(cx, 0.55, 1e-12);
  EXPECT_NEAR(cy, 0.55, 1e-12);
  EXPECT_EQ(p.main.getMagnification(), 1.0);
  EXPECT_TRUE(p.overview.onMouseUp({110, 105}, VXI_MOUSE_LEFT));
  p.main.getCenter(cx, cy);
  EXPECT_NEAR(cx, 0.55, 1e-12);  // the release at the same point moves nothing more
  VXIIntRect frame;
  ASSERT_TRUE(p.previewControl.getHighlightRect(frame));
  // The frame from the earlier case, shifted by the drag's 10 and 5 pixels.
  EXPECT_EQ(frame, VXIIntRect(90, 90, 130, 120));
}

TEST(OverviewViewer, MainPansMoveTheFrameWithoutReadingThePreview) {
  Preview p;
  ASSERT_EQ(p.overview.setObservedViewer(&p.main), VX_OK);
  EXPECT_EQ(p.previewControl.paint(), VX_OK);
  const int renders = p.previewControl.renders();
  VXIIntRect before;
  ASSERT_TRUE(p.previewControl.getHighlightRect(before));
  const double c[2] = {0.25, 0.5};
  p.main.setCenterAndMagnification(c, p.main.getMagnification());
  VXIIntRect after;
  ASSERT_TRUE(p.previewControl.getHighlightRect(after));
  // Moving the centre from 0.5 to 0.25 is 500 image pixels, which is 50 preview pixels at 0.1.
  EXPECT_EQ(after.x0, before.x0 - 50);
  EXPECT_EQ(p.previewControl.paint(), VX_OK);
  // A pan only moves the frame, so painting again renders nothing new.
  EXPECT_EQ(p.previewControl.renders(), renders);
  EXPECT_FALSE(p.previewControl.needsRender());
}

TEST(OverviewViewer, FinishedTilesRepaintThePreviewThroughTheMainPipeline) {
  Preview p;
  ASSERT_EQ(p.overview.setObservedViewer(&p.main), VX_OK);
  EXPECT_EQ(p.previewControl.paint(), VX_OK);
  // Decoding the main viewer's tiles must reach the preview as a refresh that asks for a render.
  p.executor.runAll();
  EXPECT_GT(p.previewControl.refreshes(), 0);
  EXPECT_TRUE(p.previewControl.needsRender());
}

TEST(OverviewViewer, WithoutAnObservedImageItIgnoresTheMouse) {
  Preview p;
  EXPECT_FALSE(p.overview.hasImage());
  // Without an observed viewer, mouse events are refused and nothing is rendered.
  EXPECT_FALSE(p.overview.onMouseDown({10, 10}, VXI_MOUSE_LEFT));
  EXPECT_FALSE(p.overview.onMouseDrag({20, 10}, VXI_MOUSE_LEFT));
  EXPECT_EQ(p.previewControl.paint(), VX_OK);
  EXPECT_EQ(p.previewControl.renders(), 0);
  ASSERT_EQ(p.overview.setObservedViewer(&p.main), VX_OK);
  EXPECT_TRUE(p.main.hasObserver(p.overview.asObserver()));
  ASSERT_EQ(p.overview.setObservedViewer(nullptr), VX_OK);
  EXPECT_FALSE(p.main.hasObserver(p.overview.asObserver()));
}

}  // namespace
}  // namespace Vantrel

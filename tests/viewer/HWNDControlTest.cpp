/*
 * Checks that a single-stage viewer drawing through a window control on a headless host paints
 * what its image source holds. The fixture gives each test a 640 x 480 host and a 600 x 400 frame
 * window, and show() then builds the control and the viewer in a fixed order. settled()
 * invalidates the control, pumps messages until idle and captures the control's pixels. Tests
 * compare that capture with pixels computed from a synthetic reader, or with pictures made by
 * Pillow and an external encoder. They also check read counts, mouse events, highlight drawing and
 * the lifetime of the window class.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/base/VXFilePath.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXISceneBuffer.h"
#include "platform/ui/VXHeadlessHost.h"
#include "platform/ui/VXWin.h"
#include "rz3/readers/OrvexImageReader.h"
#include "tests/support/SyntheticImageReader.h"
#include "tests/support/TestPaths.h"
#include "viewer/VXIHWNDControl.h"
#include "viewer/VXISingleImageStageViewer.h"

namespace Vantrel {
namespace {

using namespace win;
using vxtest::SyntheticImageReader;

// The class is registered in SetUp and unregistered in TearDown, so each test starts with no class
// of this name.
constexpr const char* kFrameClass = "ViewerTestFrame";

// The frame's procedure only hands every message to default processing; the frame serves as the
// control's parent.
LRESULT CALLBACK_frame(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

// A compile-time path wins; otherwise VX_BINARY_DIR=/b gives /b/tools/vx-encode/vx-encode, and an
// unset variable gives ./tools/vx-encode/vx-encode.
std::string encoderPath() {
#ifdef VX_ENCODE_PATH
  return VX_ENCODE_PATH;
#else
  const char* bin = std::getenv("VX_BINARY_DIR");
  return std::string(bin ? bin : ".") + "/tools/vx-encode/vx-encode";
#endif
}

// Pillow, the independent image library of the oracle pictures.
const char* kPython = "/usr/bin/python3";
// The test that uses this picture skips itself when the file is absent.
const char* kBlueMarble = "/usr/share/xplanet/images/earth.jpg";

// Counts scene reads reported to the observer, so a test can tell a repaint from the kept bitmap
// apart from a new read.
struct Counting : VXIViewer::Observer {
  Counting() : Observer(kSceneRead, kSceneRead) {}
  int reads = 0;
  void onSceneRead(const VXIScene&, VXISceneBuffer*, VXStatus) override { ++reads; }
};

struct MouseLog : VXIViewer::Overlay {
  // The handlers only record what they saw; each one returns false.
  MouseLog() : Overlay(kMouseDown | kMouseEnter | kMouseLeave, kMouseDown | kMouseEnter | kMouseLeave) {}
  int enters = 0;
  int leaves = 0;
  // The mask of the latest press, compared against the left-button and Ctrl bits.
  uint32_t lastDownMask = 0;
  bool onMouseDown(VXIIntPoint, uint32_t mask) override {
    lastDownMask = mask;
    return false;
  }
  bool onMouseEnter(VXIIntPoint, uint32_t) override {
    ++enters;
    return false;
  }
  bool onMouseLeave(VXIIntPoint, uint32_t) override {
    ++leaves;
    return false;
  }
};

// A headless desktop with a frame window holding one control at (20, 10),
// and a single-stage viewer on the scheduler bound to it.
class HWNDControlTest : public ::testing::Test {
 protected:
  // The frame sits at the host's origin and the control sits at (20, 10) inside it, so host point
  // (50, 40) is control point (30, 30).
  void SetUp() override {
    host = std::make_unique<VXHeadlessHost>(640, 480);
    WNDCLASSA wc;
    wc.lpfnWndProc = CALLBACK_frame;
    wc.lpszClassName = kFrameClass;
    ASSERT_NE(RegisterClassA(&wc), 0);
    frame = CreateWindowExA(0, kFrameClass, "frame", WS_POPUP | WS_VISIBLE, 0, 0, 600, 400, nullptr, nullptr,
                            nullptr, nullptr);
    ASSERT_NE(frame, nullptr);
  }
  // The viewer goes first because it holds the control's pointer, and the control goes before its
  // parent frame. Unregistering the class can only succeed once no window of the class is left.
  void TearDown() override {
    viewer.reset();
    control.reset();
    DestroyWindow(frame);
    host.reset();
    EXPECT_TRUE(UnregisterClassA(kFrameClass, nullptr));
  }
  // The viewer is initialized before it gets the control, and gets the control before the image. A
  // failed ASSERT returns only from this helper.
  void show(VXIImageStage* stage, int w, int h) {
    control = std::make_unique<VXIHWNDControl>(nullptr, frame, 20, 10, w, h, WS_CHILD | WS_VISIBLE);
    viewer = std::make_unique<VXISingleImageStageViewer>();
    ASSERT_EQ(viewer->initialize(2, nullptr, 1, true), VX_OK);
    ASSERT_EQ(viewer->setControl(control.get()), VX_OK);
    ASSERT_EQ(viewer->setImage(stage, nullptr), VX_OK);
  }
  // The centre is a fraction of the image: for a 300 x 200 image at 1 in a 120 x 80 control, (0.5,
  // 0.5) puts the top-left at (150 - 60, 100 - 40) = (90, 60).
  void place(double cx, double cy, double mag) {
    const double c[2] = {cx, cy};
    viewer->setCenterAndMagnification(c, mag);
  }
  // Invalidates the whole control, runs every pending message and job, then captures the window.
  VXWinImage settled() {
    control->invalidate(nullptr);
    EXPECT_TRUE(host->pumpUntilIdle());
    return host->captureWindow(control->getWindow());
  }
  // The picture the synthetic reader shows at full resolution from (x, y).
  static VXWinImage expected(const SyntheticImageReader& r, int x, int y, int w, int h) {
    VXWinImage img;
    img.width = w;
    img.height = h;
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col) {
        uint32_t p = 0;
        // Packs bands 0, 1 and 2 as 0xRRGGBB: samples 1, 2 and 3 give 0x010203.
        for (int b = 0; b < 3; ++b) p = (p << 8) | uint32_t(r.expectedSample(b, x + col, y + row, 1.0));
        img.pixels.push_back(p);
      }
    return img;
  }

  std::unique_ptr<VXHeadlessHost> host;
  HWND frame = nullptr;
  std::unique_ptr<VXIHWNDControl> control;
  std::unique_ptr<VXISingleImageStageViewer> viewer;
};

// Empty when equal, else the size or the first differing pixel.
std::string differences(const VXWinImage& got, const VXWinImage& want) {
  // Returning early on a size mismatch keeps the loop's indexes valid in both pixel vectors.
  if (got.width != want.width || got.height != want.height)
    return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + " against " +
           std::to_string(want.width) + "x" + std::to_string(want.height);
  int count = 0;
  std::string first;
  for (size_t i = 0; i < got.pixels.size(); ++i) {
    if (got.pixels[i] == want.pixels[i]) continue;
    // Every differing pixel is counted, but only the first is described.
    if (count++ == 0) {
      char text[96];
      // Turns the index back into a point: with width 96, index 200 is (8, 2).
      std::snprintf(text, sizeof text, "(%d, %d): %06x against %06x", int(i % got.width), int(i / got.width),
                    got.pixels[i], want.pixels[i]);
      first = text;
    }
  }
  return count == 0 ? "" : std::to_string(count) + " pixels differ, first " + first;
}

SyntheticImageReader::Config rgb(uint32_t w, uint32_t h) {
  SyntheticImageReader::Config cfg;
  cfg.width = w;
  cfg.height = h;
  // Permits zooming out to 1/8 of full size.
  cfg.minMagnification = 1.0 / 8;
  return cfg;
}

// The Blue Marble picture, cropped by Pillow, encoded by vx-encode, shown
// at 1 and 2: the capture is Pillow's crop at 1; at 2 it is the reader's
// own enlargement, whose even pixels are Pillow's crop.
TEST_F(HWNDControlTest, WaveletFileShowsAsThePillowCropAtOneAndTwo) {
  // Skips unless the picture, the encoder and the Python interpreter are all present.
  if (!std::ifstream(kBlueMarble).good() || !std::ifstream(encoderPath()).good() ||
      !vxtest::haveProgram(kPython))
    GTEST_SKIP() << "needs xplanet-images, Pillow and vx-encode";
  struct Case {
    const char* name;
    const char* mode;  // Pillow mode of the crop
    const char* options;
  } cases[] = {
      {"rgb", "RGB", "--yiq --levels 3"}, {"gray", "L", "--levels 3"}, {"rgba", "RGBA", "--levels 3"}};
  const int w = 96;
  const int h = 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes its own crop, encoded file and oracle picture, named after the case.
    const std::string dir = vxtest::scratchDir();
    const std::string crop = dir + "/marble_" + c.name + ".png";
    const std::string file = dir + "/marble_" + c.name + ".rz4";
    const std::string one = dir + "/marble_" + c.name + "_1.png";
    // The alpha crop is transparent on its left third; the oracle lays it
    // over white.
    const std::string script =
        std::string("from PIL import Image\n") + "im = Image.open('" + kBlueMarble +
        "').convert('RGB').crop((1200, 300, " + std::to_string(1200 + w) + ", " + std::to_string(300 + h) +
        "))\n" + "mode = '" + c.mode + "'\n" +
        "if mode == 'L': im = im.convert('L')\n"
        "if mode == 'RGBA':\n"
        "  a = Image.new('L', im.size, 255)\n"
        "  a.paste(0, (0, 0, " +
        std::to_string(w / 3) + ", " + std::to_string(h) +
        "))\n"
        "  im = im.copy(); im.putalpha(a)\n"
        "im.save('" +
        crop +
        "')\n"
        "shown = im\n"
        "if mode == 'RGBA':\n"
        "  shown = Image.new('RGB', im.size, (255, 255, 255)); shown.paste(im, (0, 0), im)\n"
        "shown = shown.convert('RGB')\n"
        "shown.save('" +
        one + "')\n";
    // The script is written to the scratch directory and run there; the encoder then turns the
    // crop into the wavelet file with the case's options.
    std::ofstream(dir + "/crop.py") << script;
    ASSERT_EQ(vxtest::runCommand(std::string(kPython) + " " + dir + "/crop.py"), 0);
    ASSERT_EQ(vxtest::runCommand(encoderPath() + " " + crop + " " + file + " " + c.options), 0);

    // The counted reference takes ownership of the newly created reader.
    auto reader = VXICountedRef<OrvexImageReader>::adopting(OrvexImageReader::create());
    ASSERT_EQ(reader->initialize(VXFilePath(file.c_str(), VX_TEXT_UTF8), false, 1, 3), VX_OK);
    VXWinImage pillow;
    ASSERT_TRUE(readPng(one, &pillow));
    // At 1 the capture is Pillow's picture.
    show(reader.get(), w, h);
    // At 1 with the centre at (0.5, 0.5), the 96 x 64 control shows the whole crop with no
    // scaling.
    place(0.5, 0.5, 1.0);
    EXPECT_EQ(differences(settled(), pillow), "");
    // Both objects are released so that show() can build a control of the doubled size.
    viewer.reset();
    control.reset();

    // At 2 the reader enlarges by wavelet synthesis with empty detail bands,
    // which keeps every even pixel of each even row and interpolates the
    // others: the even pixels are Pillow's, and the whole capture is the
    // reader's own enlargement (read directly, shown over white for alpha).
    show(reader.get(), 2 * w, 2 * h);
    place(0.5, 0.5, 2.0);
    const VXWinImage doubled = settled();
    ASSERT_EQ(doubled.width, 2 * w);
    ASSERT_EQ(doubled.height, 2 * h);
    VXWinImage even;
    even.width = w;
    even.height = h;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) even.pixels.push_back(doubled.pixels[size_t(2 * y) * (2 * w) + 2 * x]);
    EXPECT_EQ(differences(even, pillow), "");
    // The direct read is not laid over white, so only the cases without alpha are compared with
    // it.
    if (std::string(c.mode) != "RGBA") {
      // One scene covering the whole picture at 2, so its size matches the capture.
      const VXIScene scene(0, 0, 2 * w, 2 * h, 2.0);
      VXISceneBuffer direct(*reader->getPixelProps(), 2 * w, 2 * h);
      ASSERT_EQ(reader->read(scene, direct), VX_OK);
      VXWinImage want;
      want.width = 2 * w;
      want.height = 2 * h;
      // Clamping the band index repeats a single gray band in all three bytes; RGB uses bands 0 to
      // 2 as they are.
      const int last = direct.getNumBands() - 1;
      for (int y = 0; y < 2 * h; ++y)
        for (int x = 0; x < 2 * w; ++x) {
          uint32_t p = 0;
          for (int b = 0; b < 3; ++b)
            p = (p << 8) | uint32_t(vxtest::bufferSample(direct, std::min(b, last), x, y));
          want.pixels.push_back(p);
        }
      EXPECT_EQ(differences(doubled, want), "");
    }
    viewer.reset();
    control.reset();
  }
}

TEST_F(HWNDControlTest, UnchangedCounterRepaintsFromTheKeptBitmap) {
  // 120 x 80 at the centre of a 300 x 200 image shows the image from (90, 60).
  auto reader = SyntheticImageReader::createRef(rgb(300, 200));
  show(reader.get(), 120, 80);
  Counting renders;
  viewer->addObserver(&renders);
  place(0.5, 0.5, 1.0);
  const VXWinImage first = settled();
  EXPECT_TRUE(first == expected(*reader, 90, 60, 120, 80));
  const int reads = renders.reads;
  const int decodes = reader->readCount();
  // A second settle with the view unchanged repaints from the kept bitmap, with no observer read
  // and no decode.
  EXPECT_TRUE(settled() == first);
  EXPECT_EQ(renders.reads, reads);
  EXPECT_EQ(reader->readCount(), decodes);
  // setBounds forces a new bitmap and a read although the view is the same.
  control->setBounds(20, 10, 120, 80);
  EXPECT_TRUE(settled() == first);
  EXPECT_EQ(renders.reads, reads + 1);
  viewer->removeObserver(&renders);
}

TEST_F(HWNDControlTest, FirstPaintReturnsWhileTheSourceIsLatched) {
  auto reader = SyntheticImageReader::createRef(rgb(300, 200));
  // The reader stops inside a read until released, so the paint has to finish without the pixels.
  reader->latchRead(1);
  show(reader.get(), 120, 80);
  place(0.5, 0.5, 1.0);
  control->invalidate(nullptr);  // paints at once
  reader->waitUntilLatched();
  const VXWinImage early = host->captureWindow(control->getWindow());
  ASSERT_EQ(early.width, 120);
  // Until the read completes, the painted control is entirely black.
  for (uint32_t p : early.pixels) ASSERT_EQ(p, 0u);
  reader->releaseLatch();
  EXPECT_TRUE(host->pumpUntilIdle());
  // Once released and pumped, the captured control holds the image.
  EXPECT_TRUE(host->captureWindow(control->getWindow()) == expected(*reader, 90, 60, 120, 80));
}

TEST_F(HWNDControlTest, SizeChangeByWmSizeAloneGetsANewBitmap) {
  auto reader = SyntheticImageReader::createRef(rgb(300, 200));
  show(reader.get(), 60, 40);
  place(0.5, 0.5, 1.0);
  (void)settled();
  // The frame resizes the window itself: only WM_SIZE tells the control.
  ASSERT_TRUE(SetWindowPos(control->getWindow(), nullptr, 20, 10, 130, 90, SWP_NOZORDER));
  place(0.5, 0.5, 1.0);
  place(0.5, 0.5, 1.0 - 1e-12);  // any change raises the counter
  // The view ends where it started, but the counter has changed, so the control repaints at the
  // new size.
  place(0.5, 0.5, 1.0);
  const VXWinImage got = settled();
  ASSERT_EQ(got.width, 130);
  // 130 x 90 centred on 300 x 200 starts at (150 - 65, 100 - 45) = (85, 55).
  EXPECT_TRUE(got == expected(*reader, 85, 55, 130, 90));
}

TEST_F(HWNDControlTest, HoverLeaveComesOneTickAfterThePointerLeft) {
  auto reader = SyntheticImageReader::createRef(rgb(300, 200));
  show(reader.get(), 120, 80);
  MouseLog log;
  viewer->addOverlay(&log);
  host->mouseMove(50, 40);
  EXPECT_TRUE(host->pumpUntilIdle());
  EXPECT_EQ(log.enters, 1);
  // While the pointer stays inside, 500 ms of timer ticks produce no leave.
  EXPECT_TRUE(host->advance(500));  // inside: ticks send nothing
  EXPECT_EQ(log.leaves, 0);
  // The control covers host x 20 to 140 and y 10 to 90, so (400, 300) is over the frame only.
  host->mouseMove(400, 300);  // over the frame, not the control
  EXPECT_TRUE(host->pumpUntilIdle());
  EXPECT_EQ(log.leaves, 0);
  // The leave arrives only after a timer tick, not with the move itself.
  EXPECT_TRUE(host->advance(250));
  EXPECT_EQ(log.leaves, 1);
  EXPECT_TRUE(host->advance(1000));  // the timer is gone
  EXPECT_EQ(log.leaves, 1);
  // A press with Ctrl held reaches the viewer with bit 31.
  host->keyDown(VK_CONTROL);
  // (50, 40) lies inside the control.
  host->click(VXWinInput::kLeft, 50, 40);
  host->keyUp(VK_CONTROL);
  EXPECT_TRUE(host->pumpUntilIdle());
  EXPECT_EQ(log.lastDownMask, VXI_MOUSE_LEFT | VXI_MOUSE_CTRL);
  viewer->removeOverlay(&log);
}

// Draws one blue pixel at (5, 5) on the drawing context.
struct DotOverlay : VXIViewer::Overlay {
  explicit DotOverlay(VXIHWNDControl& control) : Overlay(kDraw, kDraw), control(control) {}
  VXIHWNDControl& control;
  int draws = 0;
  void onDraw(const VXIIntRect&) override {
    ++draws;
    // Draws only when the control offers a drawing context during the paint.
    if (control.getDrawingDC() != nullptr) (void)SetPixel(control.getDrawingDC(), 5, 5, RGB(0, 0, 255));
  }
};

TEST_F(HWNDControlTest, HighlightAndOverlaysDrawOverTheImage) {
  auto reader = SyntheticImageReader::createRef(rgb(300, 200));
  show(reader.get(), 120, 80);
  place(0.5, 0.5, 1.0);
  DotOverlay dot(*control);
  viewer->addOverlay(&dot);
  control->setHighlightPen(CreatePen(PS_SOLID, 1, RGB(255, 0, 0)), R2_COPYPEN);
  const VXIIntRect box(10, 20, 50, 60);
  control->setHighlightRect(&box);
  const VXWinImage got = settled();
  const VXWinImage image = expected(*reader, 90, 60, 120, 80);
  const auto at = [](const VXWinImage& img, int x, int y) { return img.pixels[size_t(y) * img.width + x]; };
  // The four corners and two edge midpoints of the box (10, 20) to (50, 60) are red, while its
  // inside point (30, 40) keeps the image.
  for (const auto& [x, y] : {std::pair{10, 20}, {50, 20}, {50, 60}, {10, 60}, {30, 20}, {50, 40}})
    EXPECT_EQ(at(got, x, y), 0xFF0000u) << x << "," << y;
  EXPECT_EQ(at(got, 30, 40), at(image, 30, 40));
  EXPECT_EQ(at(got, 5, 5), 0x0000FFu);
  EXPECT_GT(dot.draws, 0);
  // The highlight and the overlays are drawn again on a repaint from the
  // kept bitmap.
  control->setHighlightRect(nullptr);
  const VXWinImage plain = settled();
  // With the highlight cleared, the corner shows the image again while the overlay's dot is still
  // drawn.
  EXPECT_EQ(at(plain, 10, 20), at(image, 10, 20));
  EXPECT_EQ(at(plain, 5, 5), 0x0000FFu);
  viewer->removeOverlay(&dot);
}

TEST_F(HWNDControlTest, WindowClassHoldsAPointerAndGoesWithTheLastControl) {
  auto reader = SyntheticImageReader::createRef(rgb(30, 20));
  show(reader.get(), 30, 20);
  // A second control of the same class, with no viewer attached.
  auto second = std::make_unique<VXIHWNDControl>(nullptr, frame, 100, 100, 10, 10, WS_CHILD | WS_VISIBLE);
  WNDCLASSA wc;
  ASSERT_TRUE(GetClassInfoA(nullptr, VXIHWNDControl::kClassName, &wc));
  // The class reserves room for exactly one pointer per window.
  EXPECT_EQ(wc.cbWndExtra, int(sizeof(void*)));
  // Without a viewer the window only gets default processing.
  EXPECT_EQ(SendMessageA(second->getWindow(), VXIHWNDControl::kRefreshMessage, 0, 0), 0);
  second.reset();
  // The class stays registered while the first control still exists.
  EXPECT_TRUE(GetClassInfoA(nullptr, VXIHWNDControl::kClassName, &wc));
  viewer.reset();
  control.reset();
  // Destroying the last control unregisters the class.
  EXPECT_FALSE(GetClassInfoA(nullptr, VXIHWNDControl::kClassName, &wc));
}

// The control is bound to a viewer that has no image set.
TEST_F(HWNDControlTest, ViewerWithoutImagePaintsBlack) {
  control = std::make_unique<VXIHWNDControl>(nullptr, frame, 20, 10, 40, 30, WS_CHILD | WS_VISIBLE);
  viewer = std::make_unique<VXISingleImageStageViewer>();
  ASSERT_EQ(viewer->initialize(2, nullptr, 1, true), VX_OK);
  ASSERT_EQ(viewer->setControl(control.get()), VX_OK);
  const VXWinImage got = settled();
  ASSERT_EQ(got.pixels.size(), 40u * 30u);
  // Every pixel of the 40 x 30 capture is black.
  for (uint32_t p : got.pixels) ASSERT_EQ(p, 0u);
}

}  // namespace
}  // namespace Vantrel

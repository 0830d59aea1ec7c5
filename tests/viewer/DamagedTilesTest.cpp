// Codestreams with damaged tiles, made at test time with opj_compress, seen
// through the tile cache and the preview, against opj_decompress of the
// undamaged codestream.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXTextConvert.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIIntRect.h"
#include "foundation/model/VXISceneBuffer.h"
#include "sources/jpeg2000/JPCReader.h"
#include "sources/jpeg2000/Jpeg2000ReaderSource.h"
#include "tests/support/TestPaths.h"
#include "tests/support/jpeg2000/J2KTools.h"
#include "tests/support/viewer/FakeControl.h"
#include "viewer/VXIJobExecutor.h"
#include "viewer/VXIObserverViewer.h"
#include "viewer/VXIPixelCacheFilter.h"
#include "viewer/VXISingleImageStageViewer.h"
#include "viewer/VXIThreadPool.h"

namespace Vantrel {
namespace {

using Bytes = std::vector<uint8_t>;
namespace j2ktools = vxtest::j2ktools;

constexpr int kWidth = 2048, kHeight = 1024;
constexpr int kLeast = 32;  // the cache's least piece, at its level

// A 2048 x 1024 colour picture in square tiles of the given side, rate 20,
// six levels; some of its tiles damaged: each one's tile-part loses the
// last half of its body and its length is lowered with it, so that the
// codestream stays well formed and OpenJPEG refuses the tile.
struct Picture {
  const char* name;
  int tile;
  std::vector<int> damaged;

  std::string dir() const { return vxtest::scratchDir() + "/damaged-tiles"; }
  std::string whole() const { return dir() + "/" + name + ".j2k"; }
  std::string broken() const { return dir() + "/" + name + "-damaged.j2k"; }
  // A damaged tile's rectangle at level r.
  VXIIntRect damagedAt(int index, int r) const {
    const int across = kWidth / tile, side = tile >> r;
    return VXIIntRect(index % across * side, index / across * side, (index % across + 1) * side - 1,
                      (index / across + 1) * side - 1);
  }
  // Whether the least piece at (x, y) of level r meets a damaged tile.
  bool pieceDamaged(int x, int y, int r) const {
    const VXIIntRect piece(x / kLeast * kLeast, y / kLeast * kLeast, x / kLeast * kLeast + kLeast - 1,
                           y / kLeast * kLeast + kLeast - 1);
    for (int t : damaged)
      if (!VXIIntRect::intersection(piece, damagedAt(t, r)).isEmpty()) return true;
    return false;
  }
  bool make() const {
    if (vxtest::runCommand("mkdir -p '" + dir() + "'") != 0) return false;
    const std::string raw = dir() + "/" + name + ".raw";
    const j2ktools::SampleFn fn = [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 8, false); };
    if (!j2ktools::writeRaw(raw, kWidth, kHeight, 3, 8, false, fn)) return false;
    char options[96];
    std::snprintf(options, sizeof options, "-F %d,%d,3,8,u -t %d,%d -n 6 -r 20", kWidth, kHeight, tile, tile);
    if (!j2ktools::compress(raw, whole(), options)) return false;
    Bytes cs = j2ktools::readFile(whole());
    auto be = [&](size_t at, int n) {
      size_t v = 0;
      for (int i = 0; i < n; ++i) v = v << 8 | cs[at + size_t(i)];
      return v;
    };
    // The tile-parts by their lengths, damaged from the last one back so
    // that the places of those before stay as found.
    struct Part {
      size_t at, psot, body;
      int tile;
    };
    std::vector<Part> parts;
    size_t pos = 2;
    while (pos + 4 <= cs.size() && be(pos, 2) != 0xFF90) pos += 2 + be(pos + 2, 2);
    for (; pos + 12 <= cs.size() && be(pos, 2) == 0xFF90 && be(pos + 6, 4) != 0; pos += be(pos + 6, 4)) {
      Part p{pos, be(pos + 6, 4), pos + 12, int(be(pos + 4, 2))};
      while (p.body + 4 <= cs.size() && be(p.body, 2) != 0xFF93) p.body += 2 + be(p.body + 2, 2);
      parts.push_back(p);
    }
    if (parts.size() != size_t(kWidth / tile) * size_t(kHeight / tile)) return false;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      bool wanted = false;
      for (int t : damaged) wanted = wanted || t == it->tile;
      if (!wanted) continue;
      const size_t gone = (it->at + it->psot - it->body) / 2, psot = it->psot - gone;
      cs.erase(cs.begin() + long(it->at + it->psot - gone), cs.begin() + long(it->at + it->psot));
      for (int i = 0; i < 4; ++i) cs[it->at + 6 + size_t(i)] = uint8_t(psot >> (24 - 8 * i));
    }
    return j2ktools::writeFile(broken(), cs);
  }
};

// Two tiles of 512, and four of 256 placed one in each quarter of the first
// square at 1/4 and of the left half at 1/8: at 1/4 to 1/32 every piece
// that the first split of a view makes meets a damaged tile somewhere.
const Picture kPictures[] = {{"two", 512, {1, 6}}, {"four", 256, {2, 9, 16, 27}}};

struct Opened {
  std::unique_ptr<Jpeg2000ReaderStreamSource> source = std::make_unique<Jpeg2000ReaderStreamSource>();
  VXICountedRef<JPCReader> reader;
  explicit Opened(const std::string& file) {
    EXPECT_EQ(source->openFile(VXFilePath(file.c_str(), VX_TEXT_UTF8), false), VX_OK) << file;
    reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
    EXPECT_EQ(reader->initialize(nullptr, source.get(), 0, true, -1.0, nullptr), VX_OK) << file;
  }
};

class DamagedTiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!j2ktools::available()) return;
    for (const Picture& p : kPictures) made() = made() && p.make();
  }
  static bool& made() {
    static bool ok = true;
    return ok;
  }
  void SetUp() override {
    if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
    ASSERT_TRUE(made());
  }
};

// A fresh cache over the damaged codestream, as a view or a preview opened
// at that magnification, reads the whole image at 1/4 to 1/32: every piece
// of 32 x 32 that no damaged tile meets holds what opj_decompress makes of
// the undamaged codestream, and every one that a damaged tile meets is
// black. Before, a failed piece was split only while a piece beside it
// read: with damage in every piece of a split the split stopped, and at
// 1/8 and below the whole image stayed black.
TEST_F(DamagedTiles, EveryGoodPieceIsReadWhereDamageMeetsEveryPieceOfASplit) {
  for (const Picture& p : kPictures) {
    Opened damaged(p.broken());
    for (int r = 2; r <= 5; ++r) {
      SCOPED_TRACE(std::string(p.name) + " at 1/" + std::to_string(1 << r));
      const int w = kWidth >> r, h = kHeight >> r;
      Bytes want;
      ASSERT_TRUE(j2ktools::decompressRaw(p.whole(), r, 0, 0, kWidth, kHeight, want));
      ASSERT_EQ(want.size(), size_t(w) * size_t(h) * 3);

      VXIManualExecutor executor;
      VXIThreadPool pool;
      pool.setExecutor(&executor);
      ASSERT_EQ(pool.start(2), VX_OK);
      auto cache = VXICountedRef<VXIPixelCacheFilter>::adopting(VXIPixelCacheFilter::create());
      ASSERT_EQ(cache->initialize(damaged.reader.get(), 8, &pool, nullptr, nullptr), VX_OK);
      const VXIScene view(0, 0, w, h, std::ldexp(1.0, -r));
      VXISceneBuffer got(*cache->getPixelProps(), w, h);
      ASSERT_EQ(cache->read(view, got), VX_OK);
      executor.runAll();
      ASSERT_EQ(cache->fillBuffer(view.toIntRect(), r, view.getMagnification(), got), VX_OK);
      int good = 0, wrong = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const bool black = p.pieceDamaged(x, y, r);
          good += !black;
          for (int c = 0; c < 3; ++c) {
            const int expected =
                black ? 0 : want[(size_t(c) * size_t(h) + size_t(y)) * size_t(w) + size_t(x)];
            const auto* row = static_cast<const uint8_t*>(got.getBandData(uint16_t(c))) +
                              size_t(y) * size_t(got.getRowBytes(uint16_t(c)));
            if (row[x] != expected && wrong++ < 3)
              ADD_FAILURE() << "band " << c << " at " << x << "," << y << ": " << int(row[x]) << ", not "
                            << expected << (black ? " (damaged)" : "");
          }
        }
      EXPECT_EQ(wrong, 0);
      // At 1/32 a piece of 32 x 32 holds four of the 512 tiles, or sixteen
      // of the 256: the two pieces of the first picture both meet a damaged
      // tile, the right one of the second none.
      EXPECT_TRUE(good > 0 || (r == 5 && p.tile == 512));
      cache->stop();
      EXPECT_EQ(pool.cancelAndWait(2), VX_OK);
    }
  }
}

// The preview of a view (the overview viewer of Image Properties) reads
// through the view's own tile cache: opened on the damaged codestream, it
// draws what the same preview of the undamaged one draws, but for the
// pieces that meet a damaged tile and the pixels that the preview's
// bilinear resampling draws from them. Before, it was black.
TEST_F(DamagedTiles, PreviewDrawsTheGoodPiecesAsTheUndamagedOne) {
  struct Shown {
    explicit Shown(const std::string& file) : opened(file), mainControl(400, 300), previewControl(200, 200) {
      main.getThreadPool().setExecutor(&executor);
      EXPECT_EQ(main.initialize(2, nullptr, 1, true), VX_OK);
      EXPECT_EQ(main.setControl(&mainControl), VX_OK);
      EXPECT_EQ(main.setImage(opened.reader.get(), nullptr), VX_OK);
      EXPECT_EQ(overview.setResampler(2), VX_OK);
      EXPECT_EQ(overview.setControl(&previewControl), VX_OK);
      EXPECT_EQ(overview.setObservedViewer(&main), VX_OK);
      EXPECT_EQ(previewControl.paint(), VX_OK);
      executor.runAll();
      previewControl.bumpChangeCount();
      EXPECT_EQ(previewControl.paint(), VX_OK);
    }
    ~Shown() { EXPECT_EQ(overview.setObservedViewer(nullptr), VX_OK); }
    Opened opened;
    VXIManualExecutor executor;
    vxtest::FakeControl mainControl;
    vxtest::FakeControl previewControl;
    VXISingleImageStageViewer main;
    VXIOverviewViewer overview;
  };
  for (const Picture& p : kPictures) {
    SCOPED_TRACE(p.name);
    Shown damaged(p.broken()), whole(p.whole());
    const VXISceneBuffer* a = damaged.previewControl.lastBuffer();
    const VXISceneBuffer* b = whole.previewControl.lastBuffer();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The level the preview read, and where a preview pixel lies in it.
    const double level = damaged.main.getTileCache()->getCurrentLevel();
    ASSERT_EQ(level, whole.main.getTileCache()->getCurrentLevel());
    const int r = int(level);
    const double m = damaged.overview.getMagnification(), k = std::ldexp(1.0, -r) / m;
    int compared = 0, differ = 0;
    for (int y = 0; y < a->getNumRows(); ++y)
      for (int x = 0; x < a->getNumCols(); ++x) {
        const double lx = (x + 0.5 - a->getNumCols() / 2.0) * k + (kWidth >> r) / 2.0;
        const double ly = (y + 0.5 - a->getNumRows() / 2.0) * k + (kHeight >> r) / 2.0;
        if (lx < 0 || ly < 0 || lx >= (kWidth >> r) || ly >= (kHeight >> r)) continue;
        // The resampler's reach: two pixels of the level either way.
        bool near = false;
        for (int dy = -2; dy <= 2 && !near; dy += 4)
          for (int dx = -2; dx <= 2 && !near; dx += 4) {
            const int px = std::max(0, std::min((kWidth >> r) - 1, int(lx) + dx));
            const int py = std::max(0, std::min((kHeight >> r) - 1, int(ly) + dy));
            near = p.pieceDamaged(px, py, r);
          }
        if (near) continue;
        ++compared;
        for (uint16_t c = 0; c < a->getNumBands(); ++c) {
          const auto* ra =
              static_cast<const uint8_t*>(a->getBandData(c)) + size_t(y) * size_t(a->getRowBytes(c));
          const auto* rb =
              static_cast<const uint8_t*>(b->getBandData(c)) + size_t(y) * size_t(b->getRowBytes(c));
          if (ra[x] != rb[x] && differ++ < 3)
            ADD_FAILURE() << "band " << c << " at " << x << "," << y << ": " << int(ra[x]) << ", not "
                          << int(rb[x]);
        }
      }
    EXPECT_EQ(differ, 0);
    // Most of the picture lies outside the damaged tiles' pieces.
    EXPECT_GT(compared, 200 * 100 / 4);
  }
}

}  // namespace
}  // namespace Vantrel

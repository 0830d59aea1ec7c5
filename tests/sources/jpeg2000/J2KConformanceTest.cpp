// Files written elsewhere, read as vx-scene reads them (the reader
// manager's image 0) against opj_decompress run at test time: each scene
// equal sample for sample to opj_decompress's decode of the same area at
// the same reduction.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sources/jpeg2000/J2KCodec.h"
#include "sources/jpeg2000/JPCReader.h"
#include "sources/jpeg2000/Jpeg2000ReaderJPIPSource.h"
#include "sources/jpeg2000/Jpeg2000ReaderManager.h"
#include "tests/sources/jpeg2000/J2KTestUtils.h"
#include "tests/support/jpeg2000/J2KHostile.h"
#include "tests/support/jpeg2000/JPIPStreamBuilder.h"

namespace vxtest {
namespace {

using namespace Vantrel;

// ceil(a / b) for b > 0 and any a.
int64_t ceilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

// A rectangle of the image's pixels at a level, [c0, c1) x [r0, r1).
struct Area {
  int64_t c0, r0, c1, r1;
};

// The scene of stage over area at magnification 2^-r, against
// opj_decompress -r r of path over the area of the reference grid whose
// samples those pixels are: the image's pixels are component 0's samples,
// each standing for its sub-sampling's step of the grid at the level.
::testing::AssertionResult sceneLikeOpj(VXIImageStage& stage, const J2KCodestreamInfo& info,
                                        const std::string& path, int r, const Area& a) {
  const std::string where = "at 1/" + std::to_string(1 << r) + " over " + std::to_string(a.c0) + "," +
                            std::to_string(a.r0) + " to " + std::to_string(a.c1) + "," + std::to_string(a.r1);
  const double mag = std::ldexp(1.0, -r);
  const VXIPixel& pixel = *stage.getPixelProps();
  VXISceneBuffer buffer(pixel, int32_t(a.c1 - a.c0), int32_t(a.r1 - a.r0));
  if (VXStatus st = stage.read(
          VXIScene(int32_t(a.c0), int32_t(a.r0), int32_t(a.c1 - a.c0), int32_t(a.r1 - a.r0), mag), buffer);
      st != VX_OK)
    return ::testing::AssertionFailure() << "read " << where << ": status " << st;
  const VXIDataType type = pixel.getSample(0)->getDataType();
  const bool wide = type != VXI_DT_UINT8 && type != VXI_DT_SINT8;
  const Bytes got = planarBytes(buffer, wide ? 16 : 8);
  const int64_t stepX = int64_t(info.components[0].dx) << r, stepY = int64_t(info.components[0].dy) << r;
  const int64_t ox = ceilDiv(info.x0, stepX), oy = ceilDiv(info.y0, stepY);
  auto gridX = [&](int64_t c) { return uint32_t(std::clamp<int64_t>((c + ox) * stepX, info.x0, info.x1)); };
  auto gridY = [&](int64_t v) { return uint32_t(std::clamp<int64_t>((v + oy) * stepY, info.y0, info.y1)); };
  Bytes expected;
  if (!j2ktools::decompressRaw(path, r, gridX(a.c0), gridY(a.r0), gridX(a.c1), gridY(a.r1), expected))
    return ::testing::AssertionFailure() << "opj_decompress " << where << " failed";
  if (auto same = sameBytes(got, expected); !same) return same << " " << where;
  return ::testing::AssertionSuccess();
}

// The image's size at magnification 2^-r.
Area wholeAt(VXIImageStage& stage, int r) {
  uint32_t w = 0, h = 0;
  EXPECT_EQ(stage.getDimsAtMag(std::ldexp(1.0, -r), w, h), VX_OK);
  return {0, 0, int64_t(w), int64_t(h)};
}

// The reader of codestream 0 of source at full resolution and at half,
// whole, against opj_decompress of path.
::testing::AssertionResult sourceLikeOpj(Jpeg2000ReaderSource& source, const std::string& path) {
  auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  if (VXStatus st = reader->initialize(nullptr, &source, 0, true, -1.0, nullptr); st != VX_OK)
    return ::testing::AssertionFailure() << "open: status " << st;
  const J2KCodestreamInfo* info = source.getCodestreamInfo(0);
  if (info == nullptr) return ::testing::AssertionFailure() << "no codestream";
  for (int r : {0, 1})
    if (auto same = sceneLikeOpj(*reader, *info, path, r, wholeAt(*reader, r)); !same) return same;
  return ::testing::AssertionSuccess();
}

// Opened as vx-scene opens a JPEG 2000 file: image 0 of the reader manager.
struct Opened {
  VXICountedRef<Jpeg2000ReaderManager> manager;
  VXICountedRef<VXIImageStage> stage;
  VXStatus status = VX_OK;
  const J2KCodestreamInfo* info() const {
    return manager.get() != nullptr && manager->getSource() != nullptr
               ? manager->getSource()->getCodestreamInfo(0)
               : nullptr;
  }
};

Opened openLikeTheViewer(const std::string& path) {
  Opened o;
  o.manager = VXICountedRef<Jpeg2000ReaderManager>::adopting(Jpeg2000ReaderManager::create());
  auto source = std::make_unique<Jpeg2000ReaderStreamSource>();
  o.status = source->openFile(j2kPath(path), true);
  if (o.status == VX_OK) o.status = o.manager->open(source.release(), true);
  VXIImageStage* made = nullptr;
  if (o.status == VX_OK) o.status = o.manager->createImageStage(0, &made);
  o.stage = VXICountedRef<VXIImageStage>::adopting(made);
  return o;
}

// The file whole at full resolution and at half, against opj_decompress.
::testing::AssertionResult fileLikeOpj(const std::string& path) {
  const Opened o = openLikeTheViewer(path);
  if (o.status != VX_OK) return ::testing::AssertionFailure() << "open: status " << o.status;
  for (int r : {0, 1})
    if (auto same = sceneLikeOpj(*o.stage, *o.info(), path, r, wholeAt(*o.stage, r)); !same) return same;
  return ::testing::AssertionSuccess();
}

// Real files that OpenJPEG reads: Marrin.jp2 (Kakadu, two layers of which
// its tile holds the first only) and dwt_interleave_h.gsr105.jp2 (JasPer,
// 32 levels, the packets of its finest resolutions left out), whose tiles
// end where a packet ends before their last; read from the file and from
// their codestreams served as JPT replies. Before, every read of either
// failed with 50905: a tile of a whole codestream was taken to hold every
// packet it declares. And a one-component codestream whose coding style
// sets the colour transform (16-bit medical images carry it): the decoder
// skips the transform, as opj_decompress does; before, its complaint
// failed every read with 50905.
TEST(J2KConformance, RealFilesReadAsOpenJPEGReadsThem) {
  if (!j2ktools::available()) GTEST_SKIP() << "opj_compress/opj_decompress not installed";
  for (const char* name : {"Marrin.jp2", "dwt_interleave_h.gsr105.jp2"}) {
    SCOPED_TRACE(name);
    const std::string path = sourceDir() + "/tests/sources/jpeg2000/regression/" + name;
    EXPECT_TRUE(fileLikeOpj(path));
    Bytes codestream, bin0;
    ASSERT_TRUE(splitJP2(j2ktools::readFile(path), codestream, bin0));
    Jpeg2000ReaderJPIPSource jpt;
    ASSERT_EQ(jpt.openWithoutNetwork(), VX_OK);
    jpt.getClient().startReply(false, 1);
    const Bytes reply = j2khostile::jptReply(codestream);
    ASSERT_TRUE(jpt.getClient().absorbReply(reply.data(), reply.size()));
    EXPECT_TRUE(sourceLikeOpj(jpt, path)) << " (over JPT)";
  }

  // 16-bit gray with the transform flag set in its COD (the byte after the
  // layers).
  const std::string raw = scratchDir() + "/gray16.raw", made = scratchDir() + "/gray16.j2k";
  const std::string flagged = scratchDir() + "/gray16-mct.j2k";
  ASSERT_TRUE(j2ktools::writeRaw(raw, 300, 200, 1, 16, false,
                                 [](int c, int x, int y) { return j2ktools::pattern(c, x, y, 16, false); }));
  ASSERT_TRUE(j2ktools::compress(raw, made, "-F 300,200,1,16,u -n 4"));
  Bytes cs = j2ktools::readFile(made);
  const uint8_t cod[] = {0xFF, 0x52};
  const auto at = std::search(cs.begin(), cs.end(), std::begin(cod), std::end(cod));
  ASSERT_NE(at, cs.end());
  const size_t mct = size_t(at - cs.begin()) + 8;
  ASSERT_EQ(cs[mct], 0);
  cs[mct] = 1;
  ASSERT_TRUE(j2ktools::writeFile(flagged, cs));
  SCOPED_TRACE("one component with the colour transform flag");
  EXPECT_TRUE(fileLikeOpj(flagged));
}

}  // namespace
}  // namespace vxtest

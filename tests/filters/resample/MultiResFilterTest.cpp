#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "filters/resample/VXIMultiResFilter.h"
#include "filters/resample/VXIResampler.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXISceneBuffer.h"
#include "tests/support/SyntheticImageReader.h"

namespace Vantrel {
namespace {

using vxtest::SyntheticImageReader;

struct Chain {
  VXICountedRef<SyntheticImageReader> reader;
  VXICountedRef<VXIMultiResFilter> filter;
};

Chain makeChain(SyntheticImageReader::Config cfg, double minMag, double maxMag, int stripHeight = 16,
                int kind = VXIResampler::kNearestNeighbor) {
  Chain c;
  c.reader = SyntheticImageReader::createRef(cfg);
  EXPECT_TRUE(c.reader);
  EXPECT_EQ(c.reader->setStripHeight(stripHeight), VX_OK);
  c.filter.adopt(VXIMultiResFilter::create());
  EXPECT_EQ(c.filter->initialize(c.reader.get(), 1.0, minMag, maxMag), VX_OK);
  EXPECT_EQ(c.filter->setResamplerKind(kind), VX_OK);
  return c;
}

SyntheticImageReader::Config grayConfig(uint32_t w, uint32_t h) {
  SyntheticImageReader::Config cfg;
  cfg.width = w;
  cfg.height = h;
  cfg.pixel = VXIPixel(VXI_CS_GRAY, 1, VXI_DT_UINT16, nullptr);
  return cfg;
}

// The scene read through the filter, strip by strip.
std::unique_ptr<VXISceneBuffer> readThrough(VXIImageStage& stage, const VXIScene& scene,
                                            VXStatus* status = nullptr) {
  auto buf = std::make_unique<VXISceneBuffer>(*stage.getPixelProps(), scene.getNumCols(), scene.getNumRows());
  const VXStatus s = stage.read(scene, *buf);
  if (status != nullptr) *status = s;
  EXPECT_TRUE(status != nullptr || s == VX_OK) << s;
  return buf;
}

// The same scene resampled in one call from one read of the whole source
// rectangle, positions computed from the mapping alone.
std::unique_ptr<VXISceneBuffer> oneShot(SyntheticImageReader& reader, const VXIMultiResFilter& filter,
                                        const VXIScene& scene, int kind) {
  VXIMultiResFilter::Mapping m;
  EXPECT_TRUE(filter.mapScene(scene, m));
  std::unique_ptr<VXIResampler> r(VXIResampler::create(reader.getDataType(), kind));
  const VXIScene src = r->getSourceScene(&reader, m.sourceScene);
  VXISceneBuffer whole(*reader.getPixelProps(), src.getNumCols(), src.getNumRows());
  EXPECT_EQ(reader.read(src, whole), VX_OK);
  auto out =
      std::make_unique<VXISceneBuffer>(*reader.getPixelProps(), scene.getNumCols(), scene.getNumRows());
  const double x0 = scene.getX() * m.factorX - src.getFirstCol();
  const double y0 = scene.getY() * m.factorY - src.getFirstRow();
  r->resampleRows(*out, VXIIntRect(0, 0, scene.getNumCols() - 1, scene.getNumRows() - 1), whole,
                  VXIIntRect(0, 0, src.getNumCols() - 1, src.getNumRows() - 1), x0, y0, m.factorX, m.factorY);
  return out;
}

std::string firstDifference(const VXISceneBuffer& a, const VXISceneBuffer& b) {
  for (int band = 0; band < a.getNumBands(); ++band) {
    for (int r = 0; r < a.getNumRows(); ++r) {
      for (int c = 0; c < a.getNumCols(); ++c) {
        const double x = vxtest::bufferSample(a, band, c, r);
        const double y = vxtest::bufferSample(b, band, c, r);
        if (x != y) {
          return "band " + std::to_string(band) + " col " + std::to_string(c) + " row " + std::to_string(r) +
                 ": " + std::to_string(x) + " vs " + std::to_string(y);
        }
      }
    }
  }
  return {};
}

// Strip-by-strip output equals a one-shot resample of the whole source
// rectangle for factors exact in binary, for every kernel, at several strip
// heights of filter and source, up- and downsampling.
TEST(MultiResFilter, StripByStripEqualsOneShot) {
  struct Case {
    double mag;
    VXIScene scene;
    bool selective;
  };
  const Case cases[] = {
      {4.0, VXIScene(3, 5, 150, 171, 4.0), true},     // upsample 4x (mode 1)
      {16.0, VXIScene(0, 0, 97, 333, 16.0), true},    // upsample 16x
      {0.5, VXIScene(1, 1, 40, 47, 0.5), true},       // downsample 2x (mode 1)
      {0.125, VXIScene(0, 1, 12, 11, 0.125), true},   // strong reduction, row by row (mode 3)
      {0.125, VXIScene(0, 1, 12, 11, 0.125), false},  // the same across kept strips (mode 1)
  };
  for (const Case& c : cases) {
    for (int kind = 1; kind <= 3; ++kind) {
      for (int h : {1, 7, 16, 64}) {
        auto cfg = grayConfig(101, 97);
        cfg.isSelective = c.selective;
        Chain chain = makeChain(cfg, 1.0 / 64, 64.0, h, kind);
        ASSERT_EQ(chain.filter->setStripHeight(h), VX_OK);
        const auto got = readThrough(*chain.filter, c.scene);
        const auto want = oneShot(*chain.reader, *chain.filter, c.scene, kind);
        EXPECT_EQ(firstDifference(*got, *want), "")
            << "mag " << c.mag << " kind " << kind << " strip height " << h << " selective " << c.selective;
      }
    }
  }
}

// Nearest neighbour against the reader's own formula: destination pixel
// (c, r) shows source pixel (floor((x + c) * f), floor((y + r) * f)).
TEST(MultiResFilter, NearestNeighbourMatchesSourceFormula) {
  auto cfg = grayConfig(50, 40);
  Chain chain = makeChain(cfg, 1.0 / 64, 64.0, 16);
  for (double mag : {2.0, 8.0, 0.5, 0.25}) {
    const VXIScene scene(1, 2, std::min(60.0, 50 * mag - 1), std::min(70.0, 40 * mag - 2), mag);
    const auto got = readThrough(*chain.filter, scene);
    const double f = 1.0 / mag;
    for (int r = 0; r < scene.getNumRows(); ++r) {
      for (int c = 0; c < scene.getNumCols(); ++c) {
        const int sc = static_cast<int>(std::floor((scene.getX() + c) * f));
        const int sr = static_cast<int>(std::floor((scene.getY() + r) * f));
        ASSERT_EQ(vxtest::bufferSample(*got, 0, c, r), chain.reader->expectedSample(0, sc, sr, 1.0))
            << "mag " << mag << " col " << c << " row " << r;
      }
    }
  }
}

// A strong upsampling over many strips finishes and writes every row: rows
// past the source's last one repeat it.
TEST(MultiResFilter, StrongUpsamplingWritesEveryRow) {
  auto cfg = grayConfig(30, 21);
  for (int kind = 1; kind <= 3; ++kind) {
    Chain chain = makeChain(cfg, 1.0 / 64, 64.0, 16, kind);
    const VXIScene scene(0, 0, 64, 1300, 64.0);
    auto buf = std::make_unique<VXISceneBuffer>(*chain.filter->getPixelProps(), 64, 1300);
    // A sentinel the formula never produces in column 0.
    for (int r = 0; r < 1300; ++r) static_cast<uint16_t*>(buf->getBandData(0))[r * 64] = 0xFFFF;
    ASSERT_EQ(chain.filter->read(scene, *buf), VX_OK) << "kind " << kind;
    for (int r = 0; r < 1300; ++r) {
      ASSERT_NE(static_cast<uint16_t*>(buf->getBandData(0))[r * 64], 0xFFFF)
          << "row " << r << " kind " << kind;
    }
    const auto want = oneShot(*chain.reader, *chain.filter, scene, kind);
    EXPECT_EQ(firstDifference(*buf, *want), "") << "kind " << kind;
  }
}

TEST(MultiResFilter, MappingPicksSourceMagnification) {
  auto cfg = grayConfig(4096, 4096);
  cfg.minMagnification = 1.0 / 64;
  cfg.maxMagnification = 1.0;
  Chain chain = makeChain(cfg, 1.0 / 64, 512.0);
  struct Case {
    double mag;
    double sourceMag;
    int mode;
    bool scaled;
  };
  const Case cases[] = {
      {0.3, 0.25, 1, true}, {0.35, 0.5, 1, true}, {0.5, 0.5, 2, true}, {1.0, 1.0, 2, false},
      {0.66, 0.5, 1, true}, {0.67, 1.0, 1, true}, {4.0, 1.0, 1, true},
  };
  for (const Case& c : cases) {
    VXIMultiResFilter::Mapping m;
    const VXIScene scene(0, 0, 100, 100, c.mag);
    ASSERT_TRUE(chain.filter->mapScene(scene, m)) << c.mag;
    EXPECT_EQ(m.sourceScene.getMagnification(), c.sourceMag) << c.mag;
    EXPECT_EQ(m.mode, c.mode) << c.mag;
    EXPECT_EQ((chain.filter->getModifications(scene) & VXI_MOD_SCALED) != 0, c.scaled) << c.mag;
  }
  // Outside the image or the range: no mapping, and a read says so.
  VXIMultiResFilter::Mapping m;
  EXPECT_FALSE(chain.filter->mapScene(VXIScene(5000, 0, 10, 10, 1.0), m));
  EXPECT_FALSE(chain.filter->mapScene(VXIScene(0, 0, 10, 10, 1024.0), m));
  EXPECT_FALSE(chain.filter->mapScene(VXIScene(0, 0, 10, 10, std::nan("")), m));
  uint32_t w = 0;
  uint32_t h = 0;
  EXPECT_EQ(chain.filter->getDimsAtMag(std::nan(""), w, h), VX_ERR_MAGNIFICATION);
  // Partly outside is clipped.
  ASSERT_TRUE(chain.filter->mapScene(VXIScene(4090, 4090, 100, 100, 1.0), m));
  EXPECT_EQ(m.sourceScene.getNumCols(), 6);
}

// A wavelet source whose levels are sized on a canvas with an origin, as
// JPEG 2000 sizes them: ceil((x0 + w) / 2^r) - ceil(x0 / 2^r) columns at
// 2^-r, a column and a row fewer than ceil(w / 2^r) for some odd origins.
class CanvasOriginReader : public SyntheticImageReader {
 public:
  static VXICountedRef<CanvasOriginReader> make(const Config& cfg, uint32_t x0, uint32_t y0) {
    auto* r = new CanvasOriginReader(cfg);
    r->m_x0 = x0;
    r->m_y0 = y0;
    EXPECT_EQ(r->setUp(), VX_OK);
    return VXICountedRef<CanvasOriginReader>::adopting(r);
  }
  VXStatus getDimsAtMag(double mag, uint32_t& width, uint32_t& height) const override {
    if (!(mag >= getMinMagnification() && mag <= getMaxMagnification())) return VX_ERR_MAGNIFICATION;
    const uint64_t d = uint64_t(std::llround(1.0 / mag));
    auto up = [d](uint64_t v) { return (v + d - 1) / d; };
    width = uint32_t(up(m_x0 + getWidth()) - up(m_x0));
    height = uint32_t(up(m_y0 + getHeight()) - up(m_y0));
    return VX_OK;
  }

 private:
  using SyntheticImageReader::SyntheticImageReader;
  uint32_t m_x0 = 0, m_y0 = 0;
};

// Unscaled, at a level the source decodes, the filter's scene is the
// source's own size and passes the level through; magnifications the
// source does not decode, and a scaled filter, keep the size from the
// full size times the magnification.
TEST(MultiResFilter, LevelsTheSourceDecodesKeepTheSourcesSize) {
  auto cfg = grayConfig(1999, 1333);
  cfg.minMagnification = 0.25;
  cfg.maxMagnification = 1.0;
  auto reader = CanvasOriginReader::make(cfg, 1001, 777);
  auto filter = VXICountedRef<VXIMultiResFilter>::adopting(VXIMultiResFilter::create());
  ASSERT_EQ(filter->initialize(reader.get(), 1.0, 1.0 / 64, 512.0), VX_OK);
  auto scaled = VXICountedRef<VXIMultiResFilter>::adopting(VXIMultiResFilter::create());
  ASSERT_EQ(scaled->initialize(reader.get(), 0.5, 1.0 / 64, 512.0), VX_OK);
  struct Case {
    const VXIMultiResFilter* filter;
    double mag;
    uint32_t width, height;
  };
  const Case cases[] = {
      {filter.get(), 1.0, 1999, 1333}, {filter.get(), 0.5, 999, 666},  {filter.get(), 0.25, 499, 333},
      {filter.get(), 0.125, 250, 167}, {filter.get(), 0.4, 800, 534},  {filter.get(), 2.0, 3998, 2666},
      {scaled.get(), 0.5, 500, 334},   {scaled.get(), 1.0, 1000, 667},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter == scaled.get() ? "scaled, " : "") + std::to_string(c.mag));
    uint32_t w = 0, h = 0;
    ASSERT_EQ(c.filter->getDimsAtMag(c.mag, w, h), VX_OK);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
  }
  // The whole level is the source's, sample for sample.
  const VXIScene level(0, 0, 999, 666, 0.5);
  VXIMultiResFilter::Mapping m;
  ASSERT_TRUE(filter->mapScene(level, m));
  EXPECT_EQ(m.mode, 2);
  const auto through = readThrough(*filter, level);
  VXISceneBuffer direct(*reader->getPixelProps(), 999, 666);
  ASSERT_EQ(reader->read(level, direct), VX_OK);
  EXPECT_EQ(firstDifference(*through, direct), "");
}

// A source in tiles cut at given full-resolution columns and rows (at a
// magnification m, at ceil(cut m)) that records the rectangle of each read.
class TiledReader : public SyntheticImageReader {
 public:
  static VXICountedRef<TiledReader> make(const Config& cfg, std::vector<int32_t> columns,
                                         std::vector<int32_t> rows) {
    auto* r = new TiledReader(cfg);
    r->m_columns = std::move(columns);
    r->m_rows = std::move(rows);
    EXPECT_EQ(r->setUp(), VX_OK);
    return VXICountedRef<TiledReader>::adopting(r);
  }
  bool getTileGrid(const VXIScene& scene, std::vector<int32_t>& columns,
                   std::vector<int32_t>& rows) const override {
    columns.clear();
    rows.clear();
    const double m = scene.getMagnification();
    for (int32_t c : m_columns)
      if (const int32_t v = int32_t(std::ceil(c * m)); v > scene.getFirstCol() && v <= scene.getLastCol())
        columns.push_back(v);
    for (int32_t r : m_rows)
      if (const int32_t v = int32_t(std::ceil(r * m)); v > scene.getFirstRow() && v <= scene.getLastRow())
        rows.push_back(v);
    return true;
  }
  VXIScene lastRead;

 protected:
  VXStatus decodeBegin(const VXIPixel& pixel, const VXIScene& scene) override {
    lastRead = scene;
    return SyntheticImageReader::decodeBegin(pixel, scene);
  }

 private:
  using SyntheticImageReader::SyntheticImageReader;
  std::vector<int32_t> m_columns, m_rows;
};

// The filter's tile grid, at magnifications the source decodes, below its
// least (read from it and reduced) and above its greatest (enlarged): a
// read of each piece between the cuts reads the source within one of its
// tiles, and one of the two pieces either side of a cut reads across one
// of the source's. A reduction by 2 of a source cut at an odd column (90
// at 1/4: 23) leaves the one column that reads 22 and 23 a piece of its
// own.
TEST(MultiResFilter, TileGridIsWhereTheSourcesTilesAreRead) {
  auto cfg = grayConfig(400, 300);
  cfg.minMagnification = 0.25;
  cfg.maxMagnification = 1.0;
  auto reader = TiledReader::make(cfg, {37, 90, 161, 256, 330}, {45, 100, 212});
  auto filter = VXICountedRef<VXIMultiResFilter>::adopting(VXIMultiResFilter::create());
  ASSERT_EQ(filter->initialize(reader.get(), 1.0, 1.0 / 16, 4.0), VX_OK);
  // Whether a read of the scene through the filter read across a source
  // cut, between columns and between rows.
  auto crosses = [&](const VXIScene& scene) {
    VXStatus st = VX_OK;
    (void)readThrough(*filter, scene, &st);
    EXPECT_EQ(st, VX_OK);
    std::vector<int32_t> columns, rows;
    EXPECT_TRUE(reader->getTileGrid(reader->lastRead, columns, rows));
    return std::make_pair(!columns.empty(), !rows.empty());
  };
  for (const double mag : {1.0, 0.5, 0.25, 0.125, 1.0 / 16, 2.0, 4.0}) {
    SCOPED_TRACE(mag);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(filter->getDimsAtMag(mag, w, h), VX_OK);
    std::vector<int32_t> columns, rows;
    ASSERT_TRUE(filter->getTileGrid(VXIScene(0, 0, w, h, mag), columns, rows));
    if (mag >= 0.25 && mag <= 1.0) {
      std::vector<int32_t> own, ownRows;
      ASSERT_TRUE(reader->getTileGrid(VXIScene(0, 0, w, h, mag), own, ownRows));
      EXPECT_EQ(columns, own);
      EXPECT_EQ(rows, ownRows);
    }
    if (mag == 0.125) {
      // 37, 90, 161, 256 and 330 at 1/4: 10, 23, 41, 64 and 83.
      EXPECT_EQ(columns, (std::vector<int32_t>{5, 11, 12, 20, 21, 32, 41, 42}));
    }
    const auto pieces = [](std::vector<int32_t> cuts, int32_t size) {
      cuts.insert(cuts.begin(), 0);
      cuts.push_back(size);
      return cuts;
    };
    const std::vector<int32_t> xs = pieces(columns, int32_t(w)), ys = pieces(rows, int32_t(h));
    // In this grid only the pieces that read both sides of a source cut
    // are one column (row) wide.
    const bool reduced = mag < 0.25;
    for (size_t j = 0; j + 1 < ys.size(); ++j)
      for (size_t i = 0; i + 1 < xs.size(); ++i) {
        const int32_t pw = xs[i + 1] - xs[i], ph = ys[j + 1] - ys[j];
        EXPECT_EQ(crosses(VXIScene(xs[i], ys[j], pw, ph, mag)),
                  std::make_pair(reduced && pw == 1, reduced && ph == 1))
            << "piece at " << xs[i] << "," << ys[j];
      }
    for (size_t i = 1; i + 1 < xs.size(); ++i)
      EXPECT_TRUE(crosses(VXIScene(xs[i - 1], 0, xs[i + 1] - xs[i - 1], 1, mag)).first) << "column " << xs[i];
    for (size_t j = 1; j + 1 < ys.size(); ++j)
      EXPECT_TRUE(crosses(VXIScene(0, ys[j - 1], 1, ys[j + 1] - ys[j - 1], mag)).second) << "row " << ys[j];
  }
  // A scene inside one piece has no cut; the grid is the source's to tell.
  std::vector<int32_t> columns, rows;
  EXPECT_TRUE(filter->getTileGrid(VXIScene(40, 50, 40, 40, 1.0), columns, rows));
  EXPECT_TRUE(columns.empty() && rows.empty());
  Chain plain = makeChain(cfg, 1.0 / 16, 4.0);
  EXPECT_FALSE(plain.filter->getTileGrid(VXIScene(0, 0, 100, 100, 1.0), columns, rows));
}

TEST(MultiResFilter, SingleResolutionSourceReadsRowByRowForStrongReductions) {
  auto cfg = grayConfig(2000, 1500);
  Chain chain = makeChain(cfg, 1.0 / 64, 64.0);
  VXIMultiResFilter::Mapping m;
  ASSERT_TRUE(chain.filter->mapScene(VXIScene(0, 0, 100, 100, 0.1), m));
  EXPECT_EQ(m.mode, 3);
  ASSERT_TRUE(chain.filter->mapScene(VXIScene(0, 0, 100, 100, 0.3), m));
  EXPECT_EQ(m.mode, 1);
  chain.reader->clearSeen();
  const VXIScene scene(0, 0, 200, 150, 0.1);
  const auto got = readThrough(*chain.filter, scene);
  // One small read per destination row.
  EXPECT_EQ(chain.reader->seen().begins, 150);
  for (int r = 0; r < 150; r += 37) {
    for (int c = 0; c < 200; c += 41) {
      EXPECT_EQ(vxtest::bufferSample(*got, 0, c, r), chain.reader->expectedSample(0, c * 10, r * 10, 1.0));
    }
  }
}

// A single-resolution source that cannot read row by row, at its smallest
// magnification: the two kept strips would span the whole source width and
// thousands of rows (2.4 GB here); the read fails with 8 before anything of
// that size is taken.
TEST(MultiResFilter, KeptStripsBeyondTheCapFailWithOutOfMemory) {
  SyntheticImageReader::Config cfg;
  cfg.width = cfg.height = 100000;
  cfg.isSelective = false;
  auto reader = SyntheticImageReader::createRef(cfg);
  ASSERT_TRUE(reader);
  VXICountedRef<VXIMultiResFilter> filter;
  filter.adopt(VXIMultiResFilter::create());
  const double minMag = VXIMultiResFilter::getMinMagForSize(reader.get(), 32);
  ASSERT_EQ(filter->initialize(reader.get(), 1.0, minMag, 1.0), VX_OK);
  uint32_t w = 0, h = 0;
  ASSERT_EQ(filter->getDimsAtMag(minMag, w, h), VX_OK);
  VXISceneBuffer out(*filter->getPixelProps(), int(w), int(h));
  EXPECT_EQ(filter->read(VXIScene(0, 0, w, h, minMag), out), VX_ERR_NO_MEMORY);
  // A reduction that keeps strips under the cap still reads.
  VXISceneBuffer small(*filter->getPixelProps(), 50, 40);
  EXPECT_EQ(filter->read(VXIScene(0, 0, 50, 40, 0.25), small), VX_OK);
  EXPECT_EQ(vxtest::bufferSample(small, 1, 3, 2), reader->expectedSample(1, 12, 8, 1.0));
}

TEST(MultiResFilter, SourceReadOfOneStripUsesModeFour) {
  auto cfg = grayConfig(40, 30);
  Chain chain = makeChain(cfg, 1.0 / 64, 64.0, 64);
  const VXIScene scene(0, 0, 80, 60, 2.0);
  auto buf = std::make_unique<VXISceneBuffer>(*chain.filter->getPixelProps(), 80, 60);
  ASSERT_EQ(chain.filter->readBegin(*chain.filter->getPixelProps(), scene), VX_OK);
  EXPECT_EQ(chain.filter->getMappingMode(), 4);
  for (int i = 0; i < chain.filter->getNumStrips(); ++i) {
    const VXIScene s = chain.filter->getStripScene(i);
    VXISceneBuffer view(*buf, 0, s.getFirstRow(), s.getNumCols(), s.getNumRows());
    ASSERT_EQ(chain.filter->readStrip(view, s), VX_OK);
  }
  ASSERT_EQ(chain.filter->readEnd(), VX_OK);
  EXPECT_EQ(firstDifference(*buf, *oneShot(*chain.reader, *chain.filter, scene, 1)), "");
}

TEST(MultiResFilter, InitializeSetsGeometry) {
  SyntheticImageReader::Config cfg = grayConfig(10000, 8000);
  cfg.minMagnification = 1.0 / 32;
  auto reader = SyntheticImageReader::createRef(cfg);
  VXICountedRef<VXIMultiResFilter> f;
  f.adopt(VXIMultiResFilter::create());
  ASSERT_EQ(f->initializeWithDefaults(reader.get()), VX_OK);
  EXPECT_EQ(f->getMinMagnification(), std::ldexp(1.0, -8));
  EXPECT_EQ(f->getMaxMagnification(), 512.0);
  // A source without a georeference keeps its implicit grid through the
  // filter; a real one stays real.
  EXPECT_TRUE(f->isGeoCoordImplicit());

  SyntheticImageReader::Config small = grayConfig(1001, 1000);
  small.geoCoord = VXIGeoCoord(500.0, 900.0, 2.0, -3.0, 0.5, 0.25, nullptr);
  small.minMagnification = 0.25;
  small.maxMagnification = 1.0;
  auto r2 = SyntheticImageReader::createRef(small);
  VXICountedRef<VXIMultiResFilter> g;
  g.adopt(VXIMultiResFilter::create());
  // An offset set before initialize is overwritten by it.
  g->setMagnificationRoundingOffset(0.9);
  ASSERT_EQ(g->initialize(r2.get(), 0.5, 0.5, 0.25), VX_OK);
  EXPECT_EQ(g->getMagnificationRoundingOffset(), VXIMultiResFilter::kDefaultRoundingOffset);
  EXPECT_EQ(g->getWidth(), 501u);
  EXPECT_EQ(g->getHeight(), 500u);
  const VXIGeoCoord* geo = g->getGeoCoord();
  ASSERT_NE(geo, nullptr);
  EXPECT_EQ(geo->getX(), 500.0);
  EXPECT_EQ(geo->getXRes(), 4.0);
  EXPECT_EQ(geo->getYRes(), -6.0);
  EXPECT_EQ(geo->getXRot(), 1.0);
  EXPECT_EQ(geo->getYRot(), 0.5);
  EXPECT_FALSE(g->isGeoCoordImplicit());
  EXPECT_EQ(g->getMinMagnification(), 0.125);
  EXPECT_EQ(g->getMaxMagnification(), 0.5);

  VXICountedRef<VXIMultiResFilter> bad;
  bad.adopt(VXIMultiResFilter::create());
  EXPECT_EQ(bad->initialize(r2.get(), std::nan(""), 0.5, 1.0), VX_ERR_BAD_PARAM);
}

TEST(MultiResFilter, FailingSourceStatusesPassThroughAndCloseTheRead) {
  auto cfg = grayConfig(64, 64);
  Chain chain = makeChain(cfg, 1.0 / 64, 64.0, 4);
  chain.reader->failDecodeStrip(51501, 1);
  VXISceneBuffer buf(*chain.filter->getPixelProps(), 128, 128);
  EXPECT_EQ(chain.filter->read(VXIScene(0, 0, 128, 128, 2.0), buf), 51501);
  EXPECT_EQ(chain.reader->seen().ends, chain.reader->seen().begins);
}

// Random sources, scenes, kernels and strip heights: every read completes;
// with factors exact in binary it equals the one-shot resample.
TEST(MultiResFilter, RandomScenesCompleteAndMatchOneShot) {
  std::mt19937 rng(2024);
  const double exactMags[] = {0.125, 0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 32.0};
  for (int round = 0; round < 60; ++round) {
    auto cfg = grayConfig(1 + rng() % 90, 1 + rng() % 90);
    cfg.isSelective = rng() % 2 == 0;
    const int kind = 1 + static_cast<int>(rng() % 3);
    const int h = 1 + static_cast<int>(rng() % 40);
    Chain chain = makeChain(cfg, 1.0 / 64, 64.0, h, kind);
    ASSERT_EQ(chain.filter->setStripHeight(1 + static_cast<int>(rng() % 40)), VX_OK);
    const bool exact = round % 3 != 0;
    const double mag = exact ? exactMags[rng() % 8] : std::uniform_real_distribution<double>(0.05, 20.0)(rng);
    uint32_t w = 0, hh = 0;
    ASSERT_EQ(chain.filter->getDimsAtMag(mag, w, hh), VX_OK);
    const double x = std::floor(std::uniform_real_distribution<double>(0, w - 1)(rng));
    const double y = std::floor(std::uniform_real_distribution<double>(0, hh - 1)(rng));
    const VXIScene scene(x, y, std::max(1.0, std::floor((w - x) * 0.8)),
                         std::max(1.0, std::floor((hh - y) * 0.8)), mag);
    const auto got = readThrough(*chain.filter, scene);
    if (exact) {
      EXPECT_EQ(firstDifference(*got, *oneShot(*chain.reader, *chain.filter, scene, kind)), "")
          << "round " << round << " mag " << mag << " kind " << kind;
    }
    EXPECT_EQ(chain.reader->seen().begins, chain.reader->seen().ends);
  }
}

}  // namespace
}  // namespace Vantrel

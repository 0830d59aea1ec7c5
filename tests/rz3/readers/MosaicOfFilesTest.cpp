#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "filters/mosaic/VXIMosaicFilter.h"
#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXTextConvert.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIImageStageManager.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "rz3/readers/OrvexImageReader.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WaveletTestFiles.h"

using namespace Vantrel;

namespace {

constexpr int kTile = 8;

vxtest::WaveletTestImage tileImage(int col, int row, int index) {
  vxtest::WaveletTestImage im;
  im.width = im.height = kTile;
  im.bands = 1;
  im.levels = 1;
  im.subblockSize = kTile;
  im.seed = uint32_t(index + 1);
  im.geo = true;
  im.upperLeftX = col * kTile + 0.5;
  im.upperLeftY = -(row * kTile) - 0.5;
  return im;
}

// Image i is the file of tile i, opened through the top-level reader as the
// application opens the files of a mosaic.
class FileTileManager : public VXIImageStageManager {
 public:
  explicit FileTileManager(std::vector<std::string> paths) : m_paths(std::move(paths)) {
    setNumImages(int(m_paths.size()));
  }
  using VXIImageStageManager::createImageStage;
  VXStatus createImageStage(int index, VXIImageStage** stage) override {
    *stage = nullptr;
    OrvexImageReader* r = OrvexImageReader::create();
    if (r == nullptr) return VX_ERR_NO_MEMORY;
    const VXStatus st = r->initialize(VXFilePath(m_paths[size_t(index)].c_str(), VX_TEXT_UTF8), true, 1, 3);
    if (st != VX_OK) {
      r->release();
      return st;
    }
    *stage = r;
    return VX_OK;
  }

 private:
  std::vector<std::string> m_paths;
};

// Restores the descriptor limit when the test ends.
struct DescriptorLimit {
  explicit DescriptorLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min(soft, saved.rlim_cur);
    ok = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved); }
  rlimit saved{};
  bool ok = false;
};

}  // namespace

// A mosaic of 2,000 files whose every strip meets 1,000 of them reads
// correctly with 256 descriptors: the images of a band do not all hold their
// files open at once.
TEST(MosaicOfFiles, ThousandsOfTilesReadUnderALowDescriptorLimit) {
  constexpr int kCols = 1000, kRows = 2;
  std::vector<std::string> paths;
  std::vector<vxtest::WaveletTestImage> images;
  const std::string dir = vxtest::scratchDir();
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      vxtest::WaveletTestFile file;
      file.images = {tileImage(c, r, int(images.size()))};
      paths.push_back(dir + "/tile_" + std::to_string(images.size()) + ".rz4");
      ASSERT_EQ(vxtest::writeWaveletTestFile(file, paths.back()), VX_OK);
      images.push_back(file.images[0]);
    }
  }
  VXICountedRef<FileTileManager> manager =
      VXICountedRef<FileTileManager>::adopting(new FileTileManager(paths));
  VXICountedRef<VXIMosaicFilter> mosaic = VXICountedRef<VXIMosaicFilter>::adopting(VXIMosaicFilter::create());
  ASSERT_EQ(mosaic->initialize(manager.get(), nullptr, true, false, 0), VX_OK);
  ASSERT_EQ(mosaic->getWidth(), uint32_t(kCols * kTile));
  ASSERT_EQ(mosaic->getHeight(), uint32_t(kRows * kTile));

  // Strips shorter than a tile: the read of every image of a band spans
  // two strips of the mosaic.
  ASSERT_EQ(mosaic->setStripHeight(kTile / 2), VX_OK);
  DescriptorLimit limit(256);
  ASSERT_TRUE(limit.ok);
  const VXIScene scene(0, 0, kCols * kTile, kRows * kTile, 1.0);
  VXISceneBuffer buf(*mosaic->getPixelProps(), scene.getNumCols(), scene.getNumRows());
  ASSERT_EQ(mosaic->read(scene, buf), VX_OK);
  int wrong = 0;
  for (int y = 0; y < kRows * kTile; ++y) {
    const auto* row = static_cast<const uint8_t*>(buf.getBandData(0)) + size_t(y) * buf.getTotalNumCols();
    for (int x = 0; x < kCols * kTile; ++x) {
      const auto& im = images[size_t(y / kTile) * kCols + size_t(x / kTile)];
      if (row[x] != vxtest::waveletTestSample(im, 0, x % kTile, y % kTile)) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

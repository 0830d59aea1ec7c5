// Damaged RZ4 files as the plug-in meets them: the tile cache splits a
// failed read into many small ones (up to 85 a square), so damage that the
// reader met once must fail the later reads that need it at once, without
// walking the file again, while the reads that do not need it still read.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/VXFilePath.h"
#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "foundation/model/VXISceneBuffer.h"
#include "rz3/container/RZ3FileSimpleContainer.h"
#include "rz3/container/RZ3PacketType.h"
#include "rz3/container/RZ3PlanesetPacket.h"
#include "rz3/container/RZ3Status.h"
#include "rz3/readers/OrvexImageStageManager.h"
#include "tests/rz3/readers/ReaderTestSupport.h"
#include "tests/support/CountingMemStream.h"
#include "tests/support/MemStreamBytes.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WaveletTestFiles.h"

using namespace Vantrel;
using readertest::readScene;

namespace {

vxtest::WaveletTestImage image(uint32_t id, int layout) {
  vxtest::WaveletTestImage im;
  im.imageId = id;
  im.width = 96;
  im.height = 64;
  im.levels = 3;
  im.subblockSize = 16;
  im.layout = layout;
  im.seed = id + 3;
  return im;
}

// Where an image's planeset lies in the file: its plane data (from the data
// position to the body's end) and, in the data-first layout, the header
// area at its end.
struct PlanesetBytes {
  int64_t data = 0, end = 0, headerArea = 0;
};

PlanesetBytes planesetOf(const std::vector<uint8_t>& bytes, uint32_t imageId) {
  PlanesetBytes p;
  auto stream = vxtest::memStreamFromBytes(bytes);
  RZ3FileSimpleContainer c(stream.get(), true);
  EXPECT_EQ(c.open(), VX_OK);
  RZ3Packet* body = nullptr;
  EXPECT_EQ(c.findFirst(RZ3PacketType::query(kRZ3PacketPlaneset, imageId), body), VX_OK);
  const auto* planeset = dynamic_cast<RZ3PlanesetPacket*>(body);
  if (planeset == nullptr) {
    ADD_FAILURE() << "no planeset for image " << imageId;
    return p;
  }
  const int64_t bodyStart = planeset->dataPosition - RZ3PlanesetPacket::kPrefixSize;
  p.data = planeset->dataPosition;
  p.end = bodyStart + planeset->bodyLength;
  if (planeset->layout == RZ3PlanesetPacket::kLayoutDataFirst) {
    // A 64-bit offset field (format byte B 1) counts from the body's start.
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | bytes[size_t(p.data) + size_t(i)];
    p.headerArea = bodyStart + int64_t(v);
  }
  return p;
}

enum class Damage { ZeroedPlanes, ZeroedHeaderArea, Inserted16 };

// The file of the images with the planeset of the first one damaged in its
// middle as the plug-in met it: 256 bytes zeroed in the plane data (or in
// the data-first header area), or 16 bytes inserted.
std::vector<uint8_t> damagedFile(const std::vector<vxtest::WaveletTestImage>& images, Damage damage) {
  vxtest::WaveletTestFile file;
  file.images = images;
  std::vector<uint8_t> bytes = vxtest::buildWaveletTestFile(file);
  if (bytes.empty()) return bytes;
  const PlanesetBytes p = planesetOf(bytes, images[0].imageId);
  const int64_t from = damage == Damage::ZeroedHeaderArea ? p.headerArea : p.data;
  const int64_t middle = (from + p.end) / 2;
  EXPECT_GT(p.end - from, 512);
  if (damage == Damage::Inserted16) {
    bytes.insert(bytes.begin() + middle, 16, uint8_t(0xA5));
  } else {
    std::memset(bytes.data() + middle - 128, 0, 256);
  }
  return bytes;
}

}  // namespace

// Before, each read walked the planeset again to the damage (3,130 seeks
// for one view of the earth picture), and the plug-in took 28 s for one
// keypad + over a view that is black either way.
TEST(DamagedWaveletFile, PlanesetDamageIsWalkedOnce) {
  struct Case {
    const char* name;
    int layout;
    bool headerArea;  // damage the data-first header area, else the middle of the planes
  };
  const Case cases[] = {{"interleaved planes", 0, false}, {"data-first header area", 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes =
        damagedFile({image(0, c.layout), image(1, c.layout)},
                    c.headerArea ? Damage::ZeroedHeaderArea : Damage::ZeroedPlanes);
    ASSERT_FALSE(bytes.empty());

    auto stream = vxtest::countingStreamFromBytes(bytes);
    ASSERT_TRUE(stream);
    auto manager = VXICountedRef<OrvexImageStageManager>::adopting(OrvexImageStageManager::create());
    ASSERT_EQ(manager->openStream(stream.get(), 3, 3), VX_OK);
    VXICountedRef<VXIImageStage> damaged = manager->createImageStageRef(0);
    VXICountedRef<VXIImageStage> intact = manager->createImageStageRef(1);
    ASSERT_NE(damaged.get(), nullptr);
    ASSERT_NE(intact.get(), nullptr);

    const VXStatus first = readScene(*damaged, VXIScene(0, 0, 96, 64, 1.0));
    ASSERT_TRUE(isRZ3DamageStatus(first)) << first;
    // The pieces the tile cache reads of a failed square, at two levels.
    const vxtest::StreamCalls before = *stream->calls();
    int reads = 0;
    for (double mag : {1.0, 0.5})
      for (int y = 0; y < 32; y += 8)
        for (int x = 0; x < 48; x += 8, ++reads)
          EXPECT_EQ(readScene(*damaged, VXIScene(x, y, 8, 8, mag)), first) << x << "," << y << " at " << mag;
    EXPECT_EQ(reads, 48);
    EXPECT_EQ(stream->calls()->total(), before.total())
        << "the reads made " << stream->calls()->seeks - before.seeks << " seeks and "
        << stream->calls()->reads - before.reads << " reads";

    // The other image does not need the damaged bytes.
    std::unique_ptr<VXISceneBuffer> out;
    ASSERT_EQ(readScene(*intact, VXIScene(0, 0, 96, 64, 1.0), &out), VX_OK);
    EXPECT_EQ(readertest::comparePattern(image(1, c.layout), *out, {0, 1, 2}, 0, 0), "");
  }
}

// The damage kept is that of the bytes read: once the good file replaces
// the damaged one, a read says so instead of the old damage, which stays
// black for ever otherwise, and opening the page again shows the new file.
TEST(DamagedWaveletFile, KeptDamageBelongsToTheFileItCameFrom) {
  struct Case {
    const char* name;
    int layout;
    bool headerArea;
  };
  const Case cases[] = {{"interleaved planes", 0, false}, {"data-first header area", 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vxtest::WaveletTestImage im = image(0, c.layout);
    const std::vector<uint8_t> damaged =
        damagedFile({im}, c.headerArea ? Damage::ZeroedHeaderArea : Damage::ZeroedPlanes);
    ASSERT_FALSE(damaged.empty());
    const std::string path = vxtest::scratchDir() + "/damaged-then-good.rz4";
    ASSERT_TRUE(vxtest::replaceFileByRename(path, damaged));
    const VXFilePath file(path.c_str(), VX_TEXT_UTF8);

    auto manager = VXICountedRef<OrvexImageStageManager>::adopting(OrvexImageStageManager::create());
    ASSERT_EQ(manager->openPath(file, 3, 3), VX_OK);
    VXICountedRef<VXIImageStage> stage = manager->createImageStageRef(0);
    ASSERT_NE(stage.get(), nullptr);
    const VXStatus first = readScene(*stage, VXIScene(0, 0, 96, 64, 1.0));
    ASSERT_TRUE(isRZ3DamageStatus(first)) << first;
    EXPECT_EQ(readScene(*stage, VXIScene(0, 0, 8, 8, 1.0)), first) << "kept while the file stays";

    vxtest::WaveletTestFile good;
    good.images = {im};
    ASSERT_TRUE(vxtest::replaceFileByRename(path, vxtest::buildWaveletTestFile(good)));
    for (double mag : {1.0, 0.5})
      EXPECT_EQ(readScene(*stage, VXIScene(0, 0, 8, 8, mag)), VX_ERR_STREAM_FILE_CHANGED) << mag;

    auto fresh = VXICountedRef<OrvexImageStageManager>::adopting(OrvexImageStageManager::create());
    ASSERT_EQ(fresh->openPath(file, 3, 3), VX_OK);
    VXICountedRef<VXIImageStage> now = fresh->createImageStageRef(0);
    ASSERT_NE(now.get(), nullptr);
    std::unique_ptr<VXISceneBuffer> out;
    ASSERT_EQ(readScene(*now, VXIScene(0, 0, 96, 64, 1.0), &out), VX_OK);
    EXPECT_EQ(readertest::comparePattern(im, *out, {0, 1, 2}, 0, 0), "");
  }
}

// A failure that says nothing of the bytes passes: here the file cannot be
// opened for a moment (its folder moved away and back: the same file,
// unchanged), or another file stands at its path for a moment (145014,
// which is no damage of the file read). The read after it reads; kept as
// damage, the image would stay black.
TEST(DamagedWaveletFile, PassingFailuresAreNotKept) {
  for (const bool another : {false, true}) {
    for (int layout : {0, 2}) {
      SCOPED_TRACE(
          std::string(another ? "another file for a moment, layout " : "away for a moment, layout ") +
          std::to_string(layout));
      const vxtest::WaveletTestImage im = image(0, layout);
      vxtest::WaveletTestFile file;
      file.images = {im};
      const std::string dir = vxtest::scratchDir() + "/away-and-back";
      std::filesystem::remove_all(dir);
      std::filesystem::remove_all(dir + ".aside");
      std::filesystem::create_directories(dir);
      const std::string path = dir + "/away-and-back.rz4";
      ASSERT_TRUE(vxtest::replaceFileByRename(path, vxtest::buildWaveletTestFile(file)));
      auto manager = VXICountedRef<OrvexImageStageManager>::adopting(OrvexImageStageManager::create());
      ASSERT_EQ(manager->openPath(VXFilePath(path.c_str(), VX_TEXT_UTF8), 3, 3), VX_OK);
      VXICountedRef<VXIImageStage> stage = manager->createImageStageRef(0);
      ASSERT_NE(stage.get(), nullptr);

      std::filesystem::rename(dir, dir + ".aside");
      if (another) {
        std::filesystem::create_directories(dir);
        vxtest::WaveletTestFile other;
        other.images = {image(1, layout)};
        other.images[0].imageId = 0;
        ASSERT_TRUE(vxtest::replaceFileByRename(path, vxtest::buildWaveletTestFile(other)));
      }
      const VXStatus away = readScene(*stage, VXIScene(0, 0, 96, 64, 1.0));
      EXPECT_NE(away, VX_OK);
      EXPECT_FALSE(isRZ3DamageStatus(away)) << away;
      EXPECT_EQ(away, another ? VX_ERR_STREAM_FILE_CHANGED : VX_ERR_STREAM_FILE_REMOVED);
      std::filesystem::remove_all(dir);
      std::filesystem::rename(dir + ".aside", dir);
      std::unique_ptr<VXISceneBuffer> out;
      ASSERT_EQ(readScene(*stage, VXIScene(0, 0, 96, 64, 1.0), &out), VX_OK);
      EXPECT_EQ(readertest::comparePattern(im, *out, {0, 1, 2}, 0, 0), "");
    }
  }
}

// Writes the damaged shapes into $VX_CORPUS_DIR as seeds of
// fuzz_wavelet_reader. Run by hand when they change.
TEST(DamagedWaveletFile, DISABLED_WriteFuzzSeeds) {
  const char* dir = std::getenv("VX_CORPUS_DIR");
  ASSERT_NE(dir, nullptr);
  struct Seed {
    const char* name;
    int layout;
    Damage damage;
  };
  const Seed seeds[] = {{"rz4-interleaved-zeroed", 0, Damage::ZeroedPlanes},
                        {"rz4-header-area-zeroed", 2, Damage::ZeroedHeaderArea},
                        {"rz4-inserted-16", 2, Damage::Inserted16}};
  for (const Seed& seed : seeds) {
    vxtest::WaveletTestImage im = image(0, seed.layout);
    im.width = 64;
    im.height = 48;
    const std::vector<uint8_t> bytes = damagedFile({im}, seed.damage);
    ASSERT_FALSE(bytes.empty());
    FILE* f = std::fopen((std::string(dir) + "/" + seed.name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }
}

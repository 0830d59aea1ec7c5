// The temporary file of decoded samples: unnamed from the start, bounded,
// read back only where it was written, and a full disc is an error with
// words that keeps nothing of the record.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXStatusText.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXISceneBuffer.h"
#include "sources/jpeg2000/J2KSpillFile.h"
#include "sources/jpeg2000/JPCReader.h"
#include "sources/jpeg2000/Jpeg2000ReaderSource.h"
#include "tests/sources/jpeg2000/J2KTestUtils.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestPaths.h"
#include "tests/support/jpeg2000/J2KHostile.h"

using namespace Vantrel;
using namespace vxtest;

namespace {

std::string freshFolder(const std::string& name) {
  const std::string dir = scratchDir() + "/" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/full");
  return dir;
}

TEST(J2KSpillFile, UnnamedBoundedAndReadWhereWritten) {
  const std::string dir = freshFolder("spill");
  std::vector<uint8_t> a(300000, 7), b(300000, 9);
  const uint8_t* parts[] = {a.data(), b.data()};
  J2KSpillFile spill(dir + "/full", 1000000);
  uint64_t at = 0, again = 0;
  ASSERT_EQ(spill.write(parts, 2, 300000, at), VX_OK);
  EXPECT_EQ(spill.heldBytes(), 600000u);
  EXPECT_TRUE(std::filesystem::is_empty(dir + "/full"));
  // Past the bound: refused, nothing written.
  EXPECT_FALSE(spill.roomFor(600000));
  EXPECT_EQ(spill.write(parts, 2, 300000, again), VX_ERR_J2K_SPILL);
  EXPECT_EQ(spill.heldBytes(), 600000u);
  std::vector<uint8_t> back(10);
  ASSERT_EQ(spill.read(at + 299995, back.data(), back.size()), VX_OK);
  EXPECT_EQ(back.front(), 7);
  EXPECT_EQ(back.back(), 9);
  EXPECT_EQ(spill.read(at + 599995, back.data(), back.size()), VX_ERR_J2K_SPILL);
  // Refused before anything is copied: across the end, and where offset
  // and length pass 64 bits.
  for (const uint64_t from : {at + 599995, UINT64_MAX - 4}) {
    SCOPED_TRACE(from);
    std::vector<uint8_t> untouched(10, 0xEE);
    EXPECT_EQ(spill.read(from, untouched.data(), untouched.size()), VX_ERR_J2K_SPILL);
    EXPECT_EQ(untouched, std::vector<uint8_t>(10, 0xEE));
  }
  // Released, its disc is free again.
  spill.release(at, 600000);
  EXPECT_EQ(spill.heldBytes(), 0u);
  EXPECT_EQ(spill.write(parts, 2, 300000, again), VX_OK);
}

// A disc of 2.5 MiB holding two records of 1 MiB: releasing the first
// gives its disc back to the file system while the second is still held
// (the file keeps its length), and a third record fits in what it gave.
TEST(J2KSpillFile, AReleasedRecordGivesItsDiscBack) {
  const std::string dir = freshFolder("spill-release");
  SmallDisk disk(dir + "/full", 5 << 19);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  constexpr uint64_t kRecord = 1 << 20;
  auto freeBytes = [&] {
    struct statvfs disc {};
    EXPECT_EQ(::statvfs((dir + "/full").c_str(), &disc), 0);
    return uint64_t(disc.f_bavail) * disc.f_frsize;
  };
  std::vector<uint8_t> a(kRecord, 1), b(kRecord, 2), c(kRecord, 3);
  const uint8_t* first[] = {a.data()};
  const uint8_t* second[] = {b.data()};
  const uint8_t* third[] = {c.data()};
  J2KSpillFile spill(dir + "/full", uint64_t{1} << 30);
  uint64_t atA = 0, atB = 0, atC = 0;
  ASSERT_EQ(spill.write(first, 1, kRecord, atA), VX_OK);
  ASSERT_EQ(spill.write(second, 1, kRecord, atB), VX_OK);
  const uint64_t before = freeBytes();
  ASSERT_LT(before, kRecord);
  spill.release(atA, kRecord);
  EXPECT_GE(freeBytes(), before + kRecord);
  ASSERT_EQ(spill.write(third, 1, kRecord, atC), VX_OK);
  std::vector<uint8_t> back(kRecord);
  ASSERT_EQ(spill.read(atB, back.data(), kRecord), VX_OK);
  EXPECT_EQ(back, b);
  ASSERT_EQ(spill.read(atC, back.data(), kRecord), VX_OK);
  EXPECT_EQ(back, c);
}

// A disc of 256 KiB: a record that does not fit is refused with words and
// none of it kept; a read that must write out what memory cannot keep
// fails with that status, not with samples lost.
TEST(J2KSpillFile, AFullDiscIsAnErrorWithWords) {
  const std::string dir = freshFolder("spill-full");
  SmallDisk disk(dir + "/full", 256 << 10);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  EXPECT_NE(std::string(statusText(VX_ERR_J2K_SPILL)).find("the disc is full"), std::string::npos);
  std::vector<uint8_t> a(300000, 7);
  const uint8_t* parts[] = {a.data()};
  {
    J2KSpillFile spill(dir + "/full", uint64_t{1} << 30);
    uint64_t at = 0;
    EXPECT_EQ(spill.write(parts, 1, a.size(), at), VX_ERR_J2K_SPILL);
    EXPECT_EQ(spill.heldBytes(), 0u);
    EXPECT_EQ(spill.write(parts, 1, 1000, at), VX_OK);
  }
  // Three tiles of whole-tile cost that a bound of 133 MiB cannot keep
  // beside one another's decode: the first written out meets the full disc.
  const auto inputs = j2khostile::inputs(false);
  const auto it = std::find_if(inputs.begin(), inputs.end(),
                               [](const auto& i) { return i.name == "three-wide-tiles-whole"; });
  ASSERT_NE(it, inputs.end());
  auto stream = memStream(it->bytes);
  Jpeg2000ReaderStreamSource source;
  ASSERT_EQ(source.openStream(stream.get(), nullptr), VX_OK);
  auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  reader->setMemoryBound(uint64_t{133} << 20);
  reader->setSpill(dir + "/full", uint64_t{1} << 30);
  ASSERT_EQ(reader->initialize(nullptr, &source, 0, true, -1.0, nullptr), VX_OK);
  const int w = int(reader->getWidth()), h = int(reader->getHeight());
  VXISceneBuffer all(*reader->getPixelProps(), w, h);
  // Found before the first decode, not after it; the folder it names is
  // the one the file was made in.
  EXPECT_EQ(reader->read(VXIScene(0, 0, w, h, 1.0), all), VX_ERR_J2K_SPILL);
  EXPECT_EQ(reader->getDecodeCount(), 0u);
  EXPECT_EQ(reader->getSpillFolder(), dir + "/full");
  // A folder that does not exist says so, before the first decode too;
  // a read that writes nothing out does not need one.
  auto lost = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  lost->setMemoryBound(uint64_t{133} << 20);
  lost->setSpill(dir + "/no-such-folder", uint64_t{1} << 30);
  ASSERT_EQ(lost->initialize(nullptr, &source, 0, true, -1.0, nullptr), VX_OK);
  EXPECT_EQ(lost->read(VXIScene(0, 0, w, h, 1.0), all), VX_ERR_J2K_SPILL_FOLDER);
  EXPECT_EQ(lost->getDecodeCount(), 0u);
  EXPECT_EQ(lost->getSpillFolder(), dir + "/no-such-folder");
  // Without a folder of its own, $TMPDIR's.
  auto plain = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  EXPECT_EQ(plain->getSpillFolder(), J2KSpillFile::defaultFolder());
  EXPECT_NE(std::string(statusText(VX_ERR_J2K_SPILL_FOLDER)).find("does not exist"), std::string::npos);
  VXISceneBuffer one(*reader->getPixelProps(), 100, 100);
  EXPECT_EQ(lost->read(VXIScene(0, 0, 100, 100, 1.0), one), VX_OK);
}

// Tiles of 1024 x 1024 in 4 x 4 code-blocks, one above the other: of
// whole-tile cost, each decode holding some 33.3 MB.
Bytes stackedTiles(uint32_t count) {
  j2khostile::DataTiles tiles;
  tiles.width = tiles.tileWidth = tiles.tileHeight = 1024;
  tiles.height = count * 1024;
  tiles.blockExponent = 2;
  return tiles.codestream(true);
}

// The reader with its strips in the test's hands.
class StripReader : public JPCReader {
 public:
  using JPCReader::decodeBegin;
  using JPCReader::decodeEnd;
  using JPCReader::decodeStrip;
};

// Two tiles of whole-tile cost one above the other, under a bound that
// holds one tile's decode and not what the other keeps beside it. The
// disc fills between the strips of a read (another program's doing): the
// area that could not be written out is let go, and the read, which no
// longer needs it, goes on and delivers; a later read that needs it
// decodes it again. Before, the area stayed, and every later read that
// made room met it and failed; then the read that met the full disc
// failed, though it could deliver.
TEST(J2KSpillFile, AnAreaThatCouldNotBeWrittenOutIsLetGo) {
  const std::string dir = freshFolder("spill-fills");
  SmallDisk disk(dir + "/full", 4 << 20);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  auto stream = memStream(stackedTiles(2));
  Jpeg2000ReaderStreamSource source;
  ASSERT_EQ(source.openStream(stream.get(), nullptr), VX_OK);
  StripReader* raw = new StripReader();
  auto reader = VXICountedRef<StripReader>::adopting(raw);
  // A tile's decode holds some 33.3 MB: 29 MB of code-blocks set up, and
  // its samples as the decoder hands them over; it keeps 1 MB.
  reader->setMemoryBound(33800000);
  reader->setSpill(dir + "/full", uint64_t{1} << 30);
  ASSERT_EQ(reader->initialize(nullptr, &source, 0, true, -1.0, nullptr), VX_OK);
  const VXIPixel& pixel = *reader->getPixelProps();
  VXISceneBuffer strip(pixel, 1024, 64);
  ASSERT_EQ(reader->decodeBegin(pixel, VXIScene(0, 0, 1024, 2048, 1.0)), VX_OK);
  ASSERT_EQ(reader->decodeStrip(strip, VXIScene(0, 0, 1024, 64, 1.0)), VX_OK);
  EXPECT_EQ(reader->getDecodeCount(), 1u);
  {
    // The disc fills.
    std::FILE* filler = std::fopen((dir + "/full/filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    const std::vector<uint8_t> block(64 << 10, 1);
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
    }
    (void)std::fclose(filler);  // the disc is full: what it could not take is the point
  }
  EXPECT_EQ(reader->decodeStrip(strip, VXIScene(0, 1024, 1024, 64, 1.0)), VX_OK);
  EXPECT_EQ(reader->getDecodeCount(), 2u);
  EXPECT_EQ(reader->decodeEnd(), VX_OK);
  EXPECT_EQ(reader->getSpilledBytes(), 0u);
  EXPECT_EQ(reader->getKeptBytes(), uint64_t{1} << 20);  // the lower tile's
  VXISceneBuffer upper(pixel, 1024, 1024);
  EXPECT_EQ(reader->read(VXIScene(0, 0, 1024, 1024, 1.0), upper), VX_OK);
  EXPECT_EQ(reader->getDecodeCount(), 3u);
}

// Three tiles of whole-tile cost one above the other, under a bound that
// holds one tile's decode beside one tile's samples kept and not two. The
// lowest tile is kept from an earlier read. A read of all three decodes the
// top tile, then makes room for the middle one's decode: the top tile, which
// its strips have passed though they used it last, goes to the temporary
// file, and the lowest, which they have yet to reach, stays in memory and
// is copied from there. Were what was used longest ago to go first,
// whatever the read still needs, the lowest tile would be written out and
// read back.
TEST(J2KSpillFile, WhatTheReadNoLongerNeedsMakesWayFirst) {
  auto stream = memStream(stackedTiles(3));
  Jpeg2000ReaderStreamSource source;
  ASSERT_EQ(source.openStream(stream.get(), nullptr), VX_OK);
  auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  // A tile's decode holds some 33.3 MB and keeps 1 MiB.
  reader->setMemoryBound(33800000 + (uint64_t{3} << 19));
  reader->setSpill(freshFolder("spill-order"), uint64_t{1} << 30);
  ASSERT_EQ(reader->initialize(nullptr, &source, 0, true, -1.0, nullptr), VX_OK);
  const VXIPixel& pixel = *reader->getPixelProps();
  VXISceneBuffer lowest(pixel, 1024, 1024);
  ASSERT_EQ(reader->read(VXIScene(0, 2048, 1024, 1024, 1.0), lowest), VX_OK);
  ASSERT_EQ(reader->getKeptBytes(), uint64_t{1} << 20);
  VXISceneBuffer all(pixel, 1024, 3 * 1024);
  ASSERT_EQ(reader->read(VXIScene(0, 0, 1024, 3 * 1024, 1.0), all), VX_OK);
  EXPECT_EQ(reader->getDecodeCount(), 3u);
  EXPECT_EQ(reader->getSpilledBytes(), uint64_t{1} << 20);  // the top tile
  EXPECT_EQ(reader->getUnspilledBytes(), 0u);
  // The lowest tile's rows as the first read gave them.
  auto row = [](const VXISceneBuffer& b, int y) {
    return static_cast<const uint8_t*>(b.getBandData(0)) + size_t(y) * b.getRowBytes(0);
  };
  for (int y = 0; y < 1024; y += 97) EXPECT_EQ(std::memcmp(row(all, 2048 + y), row(lowest, y), 1024), 0) << y;
}

// A row of eight tiles of whole-tile cost whose decodes fit the bound one
// by one beside what the others keep, read whole with no folder for the
// temporary file: the read writes nothing out, so it needs none and
// delivers. At its end what is kept would go down to a fifth of the bound,
// the rest written out for later reads; what cannot be written stays as
// far as the bound holds it beside the dearest decode, so that a later
// read of the same tiles decodes none again. Before, the read decoded
// every tile, then failed (50909).
TEST(J2KSpillFile, ATrimAtTheReadsEndThatCannotWriteDoesNotFailTheRead) {
  j2khostile::DataTiles tiles;
  tiles.width = 8 * 1024;
  tiles.height = tiles.tileWidth = tiles.tileHeight = 1024;
  tiles.blockExponent = 3;
  auto stream = memStream(tiles.codestream(true));
  Jpeg2000ReaderStreamSource source;
  ASSERT_EQ(source.openStream(stream.get(), nullptr), VX_OK);
  auto reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  // A tile's decode holds some 12 MB (16,384 code-blocks set up, and its
  // samples as the decoder hands them over), and keeps 1 MB: the eight kept
  // beside the last decode fit 24 MiB, a fifth of it does not hold them.
  const uint64_t bound = uint64_t{24} << 20;
  reader->setMemoryBound(bound);
  reader->setSpill(freshFolder("spill-trim") + "/no-such-folder", uint64_t{1} << 30);
  ASSERT_EQ(reader->initialize(nullptr, &source, 0, true, -1.0, nullptr), VX_OK);
  VXISceneBuffer all(*reader->getPixelProps(), 8 * 1024, 1024);
  ASSERT_EQ(reader->read(VXIScene(0, 0, 8 * 1024, 1024, 1.0), all), VX_OK);
  EXPECT_EQ(reader->getDecodeCount(), 8u);
  EXPECT_GT(reader->getKeptBytes(), bound / 5);
  EXPECT_EQ(reader->getSpilledBytes(), 0u);
  VXISceneBuffer again(*reader->getPixelProps(), 8 * 1024, 16);
  ASSERT_EQ(reader->read(VXIScene(0, 500, 8 * 1024, 16, 1.0), again), VX_OK);
  EXPECT_EQ(reader->getDecodeCount(), 8u);
}

// Three tiles of whole-tile cost one above the other on a disc of 4 MiB,
// under a bound that holds one tile's decode beside nothing else: the
// first tile is written out, then another program fills the disc and the
// second cannot be. The read, which no longer needs the second, goes on;
// the file gives back what it held, so that the disc is not kept full
// while the viewer stays open; what it held is decoded again when a later
// read needs it.
TEST(J2KSpillFile, AFileThatMeetsAFullDiscGivesItsRoomBack) {
  const std::string dir = freshFolder("spill-gives-back");
  SmallDisk disk(dir + "/full", 4 << 20);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  auto freeBytes = [&]() {
    struct statvfs v {};
    return ::statvfs((dir + "/full").c_str(), &v) == 0 ? uint64_t(v.f_bavail) * v.f_frsize : 0;
  };
  const uint64_t empty = freeBytes();
  auto stream = memStream(stackedTiles(3));
  Jpeg2000ReaderStreamSource source;
  ASSERT_EQ(source.openStream(stream.get(), nullptr), VX_OK);
  StripReader* raw = new StripReader();
  auto reader = VXICountedRef<StripReader>::adopting(raw);
  reader->setMemoryBound(33800000);  // as in the test above
  reader->setSpill(dir + "/full", uint64_t{1} << 30);
  ASSERT_EQ(reader->initialize(nullptr, &source, 0, true, -1.0, nullptr), VX_OK);
  const VXIPixel& pixel = *reader->getPixelProps();
  VXISceneBuffer strip(pixel, 1024, 64);
  ASSERT_EQ(reader->decodeBegin(pixel, VXIScene(0, 0, 1024, 3 * 1024, 1.0)), VX_OK);
  ASSERT_EQ(reader->decodeStrip(strip, VXIScene(0, 0, 1024, 64, 1.0)), VX_OK);
  ASSERT_EQ(reader->decodeStrip(strip, VXIScene(0, 1024, 1024, 64, 1.0)), VX_OK);
  ASSERT_EQ(reader->getSpilledBytes(), uint64_t{1} << 20);
  EXPECT_LT(freeBytes(), empty);
  const std::string filler = dir + "/full/filler";
  {
    std::FILE* f = std::fopen(filler.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::vector<uint8_t> block(64 << 10, 1);
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    (void)std::fclose(f);  // the disc is full: what it could not take is the point
  }
  EXPECT_EQ(reader->decodeStrip(strip, VXIScene(0, 2048, 1024, 64, 1.0)), VX_OK);
  EXPECT_EQ(reader->decodeEnd(), VX_OK);
  ASSERT_EQ(std::remove(filler.c_str()), 0);
  EXPECT_EQ(freeBytes(), empty);
  // The first tile is decoded again.
  VXISceneBuffer top(pixel, 1024, 1024);
  const uint64_t before = reader->getDecodeCount();
  EXPECT_EQ(reader->read(VXIScene(0, 0, 1024, 1024, 1.0), top), VX_OK);
  EXPECT_EQ(reader->getDecodeCount(), before + 1);
}

}  // namespace

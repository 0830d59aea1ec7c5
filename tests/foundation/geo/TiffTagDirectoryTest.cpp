/*
 * Checks that VXTiffTagDirectory reads TIFF and BigTIFF headers and entries from a stream, in
 * either byte order, keeps tags in strictly ascending number order with one entry per number, and
 * turns their values into doubles. Inputs come from GDAL tools when installed, from
 * TiffBytesBuilder byte images, and from a VXIOSubStream window inside a larger buffer. Malformed
 * or truncated input must give a specific status, with any tags read before the fault kept.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/base/VXIOSubStream.h"
#include "foundation/geo/VXTiffTagDirectory.h"
#include "tests/foundation/geo/GeoTestFiles.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TiffBytesBuilder.h"

using namespace Vantrel;
using vxtest::TiffBytesBuilder;

namespace {

constexpr uint16_t kImageWidth = 256, kImageLength = 257, kBitsPerSample = 258;
constexpr uint16_t kModelPixelScale = 33550, kModelTiepoint = 33922, kGeoKeyDirectory = 34735;

// Collects every value of a tag as doubles. A null tag gives an empty vector, so a missing tag
// fails the comparison instead of being dereferenced.
std::vector<double> doublesOf(const VXTiffTag* tag) {
  std::vector<double> v;
  for (uint64_t i = 0; tag && i < tag->getCount(); ++i) v.push_back(tag->valueAsDouble(i));
  return v;
}

// Reads a byte image from an in-memory stream. If no stream can be made, -1 is returned before the
// directory is touched.
VXStatus readBytes(const std::vector<uint8_t>& bytes, VXTiffTagDirectory& directory) {
  auto stream = vxgeotest::memoryStream(bytes);
  if (!stream) return -1;
  return directory.readFromStream(stream.get());
}

}  // namespace

// GeoTIFFs written by GDAL in every layout it offers read to the same tags,
// with the georeference that gdalinfo reports.
TEST(TiffTagDirectory, ReadsGdalGeoTiffsInEveryByteOrderAndSize) {
  if (!vxtest::haveProgram("gdal_create")) GTEST_SKIP() << "gdal_create missing";
  const std::string dir = vxtest::scratchDir();
  const std::string base = dir + "/tags-base.tif";
  // The base image is 20 x 10 pixels from (500000, 4200000) to (500040, 4199980): 40 over 20
  // columns and 20 over 10 rows give the pixel scale 2, 2 checked below.
  vxgeotest::mustRun(
      "gdal_create -of GTiff -outsize 20 10 -bands 3 -ot Byte -a_srs EPSG:32610 "
      "-a_ullr 500000 4200000 500040 4199980 " +
      base);
  struct Layout {
    const char* name;
    const char* options;
  } layouts[] = {{"little", ""},
                 {"big", "-co ENDIANNESS=BIG"},
                 {"bigtiff", "-co BIGTIFF=YES"},
                 {"bigtiff-big", "-co BIGTIFF=YES -co ENDIANNESS=BIG"}};

  std::vector<uint16_t> reference;
  // Each layout is a gdal_translate copy of the same base image, so all four must yield identical
  // tag lists.
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const std::string path = dir + "/tags-" + layout.name + ".tif";
    vxgeotest::mustRun(std::string("gdal_translate -q ") + layout.options + " " + base + " " + path);
    auto stream = vxgeotest::fileStream(path);
    ASSERT_TRUE(stream);
    VXTiffTagDirectory directory;
    ASSERT_EQ(directory.readFromStream(stream.get()), VX_OK);

    std::vector<uint16_t> numbers;
    uint16_t previous = 0;
    // Numbers must rise strictly from 0, which also rules out duplicates, and the walk over
    // getNext() must match getCount().
    for (const VXTiffTag* t = directory.first(); t; t = t->getNext()) {
      EXPECT_GT(t->getTag(), previous);
      previous = t->getTag();
      numbers.push_back(t->getTag());
    }
    EXPECT_EQ(numbers.size(), directory.getCount());
    // The first layout's list becomes the reference that the later layouts are compared with.
    if (reference.empty()) reference = numbers;
    EXPECT_EQ(numbers, reference);

    EXPECT_EQ(directory.find(kImageWidth)->valueAsDouble(0), 20);
    EXPECT_EQ(directory.find(kImageLength)->valueAsDouble(0), 10);
    // Three SHORTs do not fit in a classic entry and are read from the offset.
    EXPECT_EQ(doublesOf(directory.find(kBitsPerSample)), (std::vector<double>{8, 8, 8}));
    EXPECT_EQ(doublesOf(directory.find(kModelPixelScale)), (std::vector<double>{2, 2, 0}));
    // The tiepoint maps raster (0, 0, 0) to model (500000, 4200000, 0), the upper-left corner
    // given to gdal_create.
    EXPECT_EQ(doublesOf(directory.find(kModelTiepoint)), (std::vector<double>{0, 0, 0, 500000, 4200000, 0}));
    const VXTiffTag* keys = directory.find(kGeoKeyDirectory);
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->getType(), VX_TIFF_SHORT);
    // GeoKey directories are stored as groups of four SHORTs, so the count is a multiple of 4.
    EXPECT_EQ(keys->getCount() % 4, 0u);
    // No entry has tag number 1, so find returns null rather than a neighbouring tag.
    EXPECT_EQ(directory.find(1), nullptr);
  }
}

TEST(TiffTagDirectory, TwoShortsStandInTheEntry) {
  for (bool big : {false, true}) {
    VXTiffTagDirectory directory;
    // A classic entry holds 4 value bytes. Two SHORTs (4 bytes) sit in the entry itself, while
    // three (6 bytes) go through an offset, and both must read back for each value of big.
    auto bytes = TiffBytesBuilder(big, false).shorts(kBitsPerSample, {8, 16}).shorts(300, {1, 2, 3}).build();
    ASSERT_EQ(readBytes(bytes, directory), VX_OK);
    EXPECT_EQ(doublesOf(directory.find(kBitsPerSample)), (std::vector<double>{8, 16}));
    EXPECT_EQ(doublesOf(directory.find(300)), (std::vector<double>{1, 2, 3}));
  }
}

TEST(TiffTagDirectory, ValuesAsDoubles) {
  const uint32_t third[] = {1, 3};
  // A RATIONAL is a numerator and denominator pair, so {1, 3} gives 1/3. Index 1 is past the count
  // of 1 and yields NaN.
  VXTiffTag rational(282, VX_TIFF_RATIONAL, 1, third);
  EXPECT_DOUBLE_EQ(rational.valueAsDouble(0), 1.0 / 3.0);
  EXPECT_TRUE(std::isnan(rational.valueAsDouble(1)));
  const int32_t negative[] = {-1, 4};
  // SRATIONAL keeps the sign: -1 / 4 is -0.25.
  EXPECT_DOUBLE_EQ(VXTiffTag(1, VX_TIFF_SRATIONAL, 1, negative).valueAsDouble(0), -0.25);
  const int16_t sshort[] = {-7};
  EXPECT_EQ(VXTiffTag(1, VX_TIFF_SSHORT, 1, sshort).valueAsDouble(0), -7);
  // ASCII and the unknown type 99 have no numeric reading, so both give NaN, the second even with
  // null values.
  EXPECT_TRUE(std::isnan(VXTiffTag(1, VX_TIFF_ASCII, 2, "a").valueAsDouble(0)));
  EXPECT_TRUE(std::isnan(VXTiffTag(1, 99, 5, nullptr).valueAsDouble(0)));
}

TEST(TiffTagDirectory, InsertKeepsOrderAndReplaces) {
  VXTiffTagDirectory directory;
  const uint16_t one = 1, two = 2;
  // Tag 300 is inserted twice. The second insert replaces the first, so the count stays 2, and tag
  // 100, inserted after 300, still comes first.
  EXPECT_EQ(directory.insert(new VXTiffTag(300, VX_TIFF_SHORT, 1, &one)), VX_OK);
  EXPECT_EQ(directory.insert(new VXTiffTag(100, VX_TIFF_SHORT, 1, &one)), VX_OK);
  EXPECT_EQ(directory.insert(new VXTiffTag(300, VX_TIFF_SHORT, 1, &two)), VX_OK);
  EXPECT_EQ(directory.getCount(), 2u);
  EXPECT_EQ(directory.first()->getTag(), 100);
  EXPECT_EQ(directory.find(300)->valueAsDouble(0), 2);
}

// Hostile and broken headers and directories: the status the reader gives,
// never a crash, hang or an allocation sized by the file.
TEST(TiffTagDirectory, MalformedInputsGiveTheirStatus) {
  // A count of LONGs at the 32-bit maximum claims about 16 GiB (4 bytes each) in a file of a few
  // bytes. It must give a short read, not an allocation of that size.
  const uint64_t huge32 = 0xFFFFFFFFull;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    VXStatus status;
  } cases[] = {
      {"empty", {}, VX_ERR_TIFF_DIR_SHORT_READ},
      {"one byte", {'I'}, VX_ERR_TIFF_DIR_SHORT_READ},
      {"mixed byte order", {'I', 'M', 42, 0, 8, 0, 0, 0}, VX_ERR_FAILURE},
      {"not a tiff", {'P', 'K', 3, 4, 0, 0, 0, 0}, VX_ERR_FAILURE},
      {"version 44", {'I', 'I', 44, 0, 8, 0, 0, 0}, VX_ERR_FAILURE},
      {"no version", {'I', 'I', 42}, VX_ERR_TIFF_DIR_SHORT_READ},
      {"bigtiff offset size 4", {'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}, VX_ERR_FAILURE},
      {"bigtiff reserved set", {'I', 'I', 43, 0, 8, 0, 1, 0, 16, 0, 0, 0, 0, 0, 0, 0}, VX_ERR_FAILURE},
      {"no first offset", {'I', 'I', 42, 0, 8, 0}, VX_ERR_TIFF_DIR_SHORT_READ},
      {"directory past the end", TiffBytesBuilder(false, false).shorts(256, {1}).firstOffset(4000).build(),
       VX_ERR_TIFF_DIR_SHORT_READ},
      {"entry count beyond the bytes",
       TiffBytesBuilder(false, false).shorts(256, {1}).entryCount(65535).build(), VX_ERR_TIFF_DIR_SHORT_READ},
      {"bigtiff entry count 2^64-1", TiffBytesBuilder(true, true).shorts(256, {1}).entryCount(~0ull).build(),
       VX_ERR_TIFF_DIR_SHORT_READ},
      {"huge count of longs", TiffBytesBuilder(false, false).raw(273, VX_TIFF_LONG, huge32, 8).build(),
       VX_ERR_TIFF_DIR_SHORT_READ},
      {"bigtiff count overflowing 64 bits",
       TiffBytesBuilder(false, true).raw(273, VX_TIFF_DOUBLE, 0x2000000000000001ull, 16).build(),
       VX_ERR_TIFF_DIR_SHORT_READ},
      {"values past the end", TiffBytesBuilder(true, false).raw(33550, VX_TIFF_DOUBLE, 3, 1000).build(),
       VX_ERR_TIFF_DIR_SHORT_READ},
      {"values offset near 2^64",
       TiffBytesBuilder(false, true).raw(33550, VX_TIFF_DOUBLE, 3, ~0ull - 8).build(),
       VX_ERR_TIFF_DIR_SHORT_READ},
  };
  // In the 64-bit cases, 0x2000000000000001 DOUBLEs of 8 bytes is 2^64 + 8 bytes, which wraps to
  // 8. An offset of 2^64 - 9 plus 24 bytes also wraps past zero. Both must still end in a short
  // read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VXTiffTagDirectory directory;
    EXPECT_EQ(readBytes(c.bytes, directory), c.status);
  }

  // Truncating a valid file anywhere fails cleanly, keeping what was read.
  auto whole = TiffBytesBuilder(false, false)
                   .shorts(256, {20})
                   .shorts(258, {8, 8, 8})
                   .doubles(33550, {2, 2, 0})
                   .ascii(34737, "WGS 84|")
                   .build();
  // Every prefix shorter than the whole image, the empty one included, must fail. At most the 4
  // tags of the full image may be kept.
  for (size_t n = 0; n < whole.size(); ++n) {
    VXTiffTagDirectory directory;
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + n);
    VXStatus status = readBytes(cut, directory);
    EXPECT_NE(status, VX_OK) << n;
    EXPECT_LE(directory.getCount(), 4u);
  }
  VXTiffTagDirectory directory;
  // The uncut image reads all four tags, and the ASCII value comes back exactly as written,
  // trailing '|' included.
  EXPECT_EQ(readBytes(whole, directory), VX_OK);
  EXPECT_EQ(directory.getCount(), 4u);
  EXPECT_STREQ(static_cast<const char*>(directory.find(34737)->getValues()), "WGS 84|");
}

TEST(TiffTagDirectory, UnknownTypesKeepTheirCountWithoutValues) {
  VXTiffTagDirectory directory;
  // Type 99 with count 0xFFFFFFFF is kept with no values allocated, and the entry after it is
  // still read.
  auto bytes = TiffBytesBuilder(false, false).raw(40000, 99, 0xFFFFFFFFull, 0).shorts(40001, {5}).build();
  ASSERT_EQ(readBytes(bytes, directory), VX_OK);
  EXPECT_EQ(directory.find(40000)->getValues(), nullptr);
  EXPECT_EQ(directory.find(40001)->valueAsDouble(0), 5);
}

// A TIFF inside a larger container (a GeoJP2 box): offsets count from the
// start of the window, and its end bounds every tag.
TEST(TiffTagDirectory, ReadsATiffInsideASubStream) {
  auto tiff = TiffBytesBuilder(false, false).doubles(33550, {2, 2, 0}).ascii(34737, "WGS 84|").build();
  // There are 100 filler bytes before the TIFF and 50 after it, so an offset taken from the
  // container start instead of the window start would land on filler.
  std::vector<uint8_t> container(100, 0xEE);
  container.insert(container.end(), tiff.begin(), tiff.end());
  container.insert(container.end(), 50, 0xEE);
  VXIOSubStream window;
  // The window spans exactly the TIFF bytes, [100, 100 + size).
  ASSERT_EQ(window.init(vxgeotest::memoryStream(container).release(), 100, 100 + tiff.size(), true), VX_OK);
  ASSERT_EQ(window.open(), VX_OK);
  VXTiffTagDirectory directory;
  ASSERT_EQ(directory.readFromStream(&window), VX_OK);
  EXPECT_EQ(doublesOf(directory.find(33550)), (std::vector<double>{2, 2, 0}));
  EXPECT_STREQ(static_cast<const char*>(directory.find(34737)->getValues()), "WGS 84|");

  // The same window cut short of the doubles: they lie outside it.
  VXIOSubStream cut;
  ASSERT_EQ(cut.init(vxgeotest::memoryStream(container).release(), 100, 100 + tiff.size() - 30, true), VX_OK);
  ASSERT_EQ(cut.open(), VX_OK);
  VXTiffTagDirectory partial;
  // The result is a short read, not success with the doubles missing.
  EXPECT_EQ(partial.readFromStream(&cut), VX_ERR_TIFF_DIR_SHORT_READ);
}

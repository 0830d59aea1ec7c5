// JPEG reader and writer, checked against cjpeg/djpeg, Pillow and GDAL.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "filters/VXIBufferRowTable.h"
#include "foundation/model/VXICountedRef.h"
#include "sources/formats/JpegImageReader.h"
#include "sources/formats/JpegImageWriter.h"
#include "tests/sources/formats/FormatSources.h"
#include "tests/support/PeakHeap.h"
#include "tests/support/TestPaths.h"
#include "tests/support/formats/FormatTestSupport.h"

using namespace Vantrel;
using namespace vxtest;

namespace {

const std::string& fixtures() { return makeFixtures("make_jpeg_fixtures.py"); }

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

VXICountedRef<JpegImageReader> openJpeg(const std::string& path, VXStatus* status) {
  auto reader = VXICountedRef<JpegImageReader>::adopting(JpegImageReader::create());
  *status = reader->initialize(VXFilePath(path.c_str(), VX_TEXT_UTF8), false);
  return reader;
}

void expectEqualsFixture(JpegImageReader& reader, const std::string& name) {
  const std::vector<double> want = expectedSamples(fixtures(), name);
  VXStatus st;
  const auto got = readWhole(reader, &st);
  ASSERT_EQ(st, VX_OK);
  const size_t plane = size_t(reader.getWidth()) * reader.getHeight();
  ASSERT_EQ(want.size(), plane * got.size());
  for (size_t b = 0; b < got.size(); ++b)
    for (size_t i = 0; i < plane; ++i)
      ASSERT_EQ(got[b][i], want[b * plane + i]) << "band " << b << " at " << i;
}

TEST(JpegReader, DecodesLikeIndependentDecoders) {
  struct Case {
    const char* file;
    const char* expected;
    VXIColorSpace cs;
    VXIDataType type;
  };
  const Case cases[] = {
      {"gray", "gray", VXI_CS_GRAY, VXI_DT_UINT8},
      {"rgb", "rgb", VXI_CS_RGB, VXI_DT_UINT8},
      {"rgb", "rgb_pillow", VXI_CS_RGB, VXI_DT_UINT8},
      {"progressive", "progressive", VXI_CS_RGB, VXI_DT_UINT8},
      {"restart", "restart", VXI_CS_RGB, VXI_DT_UINT8},
      // Bytes between markers change no sample: read without a word.
      {"extraneous", "extraneous", VXI_CS_RGB, VXI_DT_UINT8},
      // Adobe CMYK comes out with 0 meaning no ink.
      {"cmyk", "cmyk", VXI_CS_CMYK, VXI_DT_UINT8},
      // 12 bits, which the 8-bit decoder refuses, through GDAL.
      {"twelve", "twelve", VXI_CS_GRAY, VXI_DT_UINT16},
      // Three 12-bit components stored as YCbCr come out as RGB.
      {"twelve_rgb", "twelve_rgb", VXI_CS_RGB, VXI_DT_UINT16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    VXStatus st;
    auto reader = openJpeg(fixtures() + "/" + c.file + ".jpg", &st);
    ASSERT_EQ(st, VX_OK);
    EXPECT_EQ(reader->getPixelProps()->getColorSpace(), c.cs);
    EXPECT_EQ(reader->getPixelProps()->getDataType(), c.type);
    expectEqualsFixture(*reader, c.expected);
  }
}

// Mean absolute difference of a reader's samples from a fixture's.
double meanError(JpegImageReader& reader, const std::vector<double>& want) {
  VXStatus st;
  const auto got = readWhole(reader, &st);
  EXPECT_EQ(st, VX_OK);
  const size_t plane = size_t(reader.getWidth()) * reader.getHeight();
  if (st != VX_OK || want.size() != plane * got.size()) return 1e9;
  double sum = 0;
  for (size_t b = 0; b < got.size(); ++b)
    for (size_t i = 0; i < plane; ++i) sum += std::fabs(got[b][i] - want[b * plane + i]);
  return sum / double(want.size());
}

TEST(JpegReader, TwelveBitRgbIsNearItsSource) {
  VXStatus st;
  auto reader = openJpeg(fixtures() + "/twelve_rgb.jpg", &st);
  ASSERT_EQ(st, VX_OK);
  // Lossy at the coder's default quality: a few levels of 4095.
  EXPECT_LT(meanError(*reader, expectedSamples(fixtures(), "twelve_rgb_source")), 8.0);
}

// A file cut short or damaged mid-scan, which djpeg and GDAL warn about and
// fill in: the reads that meet the damage fail with 7253, never delivering
// the filler; rows above it read as djpeg decodes them. A progressive
// file's rows all need its last scans.
TEST(JpegReader, CutOrDamagedDataFailsTheReadsThatMeetIt) {
  struct Case {
    const char* file;
    int wholeRows;  // rows above the damage that read whole, 0 for none
  };
  // The 8-bit files are 2 x 2 subsampled: rows 0-7 need the first 16-row
  // band and the context of the next, above the damage in both.
  const Case cases[] = {{"truncated", 8}, {"damaged", 8}, {"progressive_cut", 0}, {"twelve_cut", 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    VXStatus st;
    auto reader = openJpeg(fixtures() + "/" + c.file + ".jpg", &st);
    ASSERT_EQ(st, VX_OK);
    (void)readWhole(*reader, &st);  // the status is what counts
    EXPECT_EQ(st, VX_ERR_JPEG_DAMAGED);
    if (c.wholeRows == 0) continue;
    const int w = int(reader->getWidth());
    const auto top = readScene(*reader, VXIScene(0, 0, w, c.wholeRows, 1.0), &st);
    ASSERT_EQ(st, VX_OK);
    if (std::string(c.file) != "truncated") continue;
    const std::vector<double> want = expectedSamples(fixtures(), c.file);
    const size_t plane = size_t(w) * reader->getHeight();
    for (size_t b = 0; b < top.size(); ++b)
      for (size_t i = 0; i < size_t(w) * c.wholeRows; ++i) ASSERT_EQ(top[b][i], want[b * plane + i]);
  }
}

// The damaged files of make_jpeg_scan_fixtures.py and the encoders' outputs
// beside them, as its index lists them.
struct ScanFixture {
  std::string name;
  int djpegStatus = 0;
  int marker = -1;    // the extraneous bytes stand before it; -1 undamaged
  int firstRow = -1;  // djpeg draws unlike the undamaged file; -1 no restart markers
};

std::vector<ScanFixture> scanFixtures() {
  std::vector<ScanFixture> out;
  std::istringstream in(readText(makeFixtures("make_jpeg_scan_fixtures.py") + "/index.txt"));
  ScanFixture f;
  while (in >> f.name >> f.djpegStatus >> f.marker >> f.firstRow) out.push_back(f);
  return out;
}

// Rows [first, first + rows) of a fixture's expected samples, band by band.
void expectRows(const std::vector<std::vector<double>>& got, const std::vector<double>& want, int width,
                int height, int first, int rows) {
  const size_t plane = size_t(width) * height;
  ASSERT_EQ(want.size(), plane * got.size());
  for (size_t b = 0; b < got.size(); ++b)
    for (size_t i = 0; i < size_t(width) * rows; ++i)
      ASSERT_EQ(got[b][i], want[b * plane + size_t(first) * width + i]) << "band " << b << " at " << i;
}

// The viewer reads tiles in any order: a file with restart markers fails
// only the reads that need its damaged interval (from damagedFrom, the row
// above it that takes its colour included), also when those come first.
// Read bottom-up by a fresh reader, in tiles of half the width and 16 rows,
// every tile from that row down fails with 7253 and every one above reads
// as djpeg decodes it.
void expectTilesBottomUp(const std::string& path, const std::vector<double>& want, int damagedFrom) {
  SCOPED_TRACE("tiles read bottom-up");
  VXStatus st;
  auto reader = openJpeg(path, &st);
  ASSERT_EQ(st, VX_OK);
  const int w = int(reader->getWidth()), h = int(reader->getHeight());
  const size_t plane = size_t(w) * h;
  for (int row = (h - 1) / 16 * 16; row >= 0; row -= 16) {
    const int rows = std::min(16, h - row);
    for (const int x0 : {w / 2, 0}) {
      const int cols = x0 == 0 ? w / 2 : w - w / 2;
      const auto got = readScene(*reader, VXIScene(x0, row, cols, rows, 1.0), &st);
      if (row + rows > damagedFrom) {
        EXPECT_EQ(st, VX_ERR_JPEG_DAMAGED) << "tile at " << x0 << "," << row;
        continue;
      }
      ASSERT_EQ(st, VX_OK) << "tile at " << x0 << "," << row;
      for (size_t b = 0; b < got.size(); ++b)
        for (int y = 0; y < rows; ++y)
          for (int x = 0; x < cols; ++x)
            ASSERT_EQ(got[b][size_t(y) * cols + x], want[b * plane + size_t(row + y) * w + size_t(x0 + x)])
                << "band " << b << " at " << x0 + x << "," << row + y;
    }
  }
}

// A scan whose codes end before the bytes written for it (256 bytes zeroed
// or 64 flipped, djpeg's "extraneous bytes before marker" and exit 2),
// before a restart marker, the next scan's header, a table, a restart
// interval, a line count and the end of image: every read that needs the
// interval holding the damage fails with 7253, the first 16 rows of a file
// without restart markers among them (its one scan is one interval, checked
// at the end of image). The rows above a damaged restart interval, less the
// one that takes colour from it, read as djpeg decodes them; a read of that
// row alone fails, before the decoder of the rows has met the next
// interval. So they do read bottom-up in tiles, as the viewer may read.
TEST(JpegReader, ScanEndingBeforeItsDataFailsTheReadsThatNeedIt) {
  const std::string dir = makeFixtures("make_jpeg_scan_fixtures.py");
  const std::vector<int> markers = {0xD9, 0xDA, 0xC4, 0xDB, 0xDD, 0xDC};
  std::vector<int> seen;
  for (const ScanFixture& f : scanFixtures()) {
    if (f.marker < 0) continue;
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.djpegStatus, 2);
    seen.push_back(f.marker >= 0xD0 && f.marker <= 0xD7 ? 0xD0 : f.marker);
    VXStatus st;
    auto whole = openJpeg(dir + "/" + f.name + ".jpg", &st);
    ASSERT_EQ(st, VX_OK);
    (void)readWhole(*whole, &st);  // the status is what counts
    EXPECT_EQ(st, VX_ERR_JPEG_DAMAGED);

    auto reader = openJpeg(dir + "/" + f.name + ".jpg", &st);
    ASSERT_EQ(st, VX_OK);
    const int w = int(reader->getWidth()), h = int(reader->getHeight());
    const std::vector<double> want = expectedSamples(dir, f.name);
    const int damagedFrom = std::max(f.firstRow, 0);
    for (int row = 0; row < damagedFrom; row += 16) {
      const int rows = std::min(16, damagedFrom - row);
      const auto got = readScene(*reader, VXIScene(0, row, w, rows, 1.0), &st);
      ASSERT_EQ(st, VX_OK) << "rows from " << row;
      expectRows(got, want, w, h, row, rows);
    }
    (void)readScene(*reader, VXIScene(0, damagedFrom, w, 1, 1.0), &st);
    EXPECT_EQ(st, VX_ERR_JPEG_DAMAGED);
    (void)readScene(*reader, VXIScene(0, damagedFrom, w, 16, 1.0), &st);
    EXPECT_EQ(st, VX_ERR_JPEG_DAMAGED);
    if (f.firstRow > 0) expectTilesBottomUp(dir + "/" + f.name + ".jpg", want, f.firstRow);
  }
  std::sort(seen.begin(), seen.end());
  std::vector<int> wanted = markers;
  wanted.push_back(0xD0);
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(seen, wanted);
}

// Every encoder output we can make (cjpeg baseline, progressive, restart
// markers by rows and by blocks, optimised, arithmetic, gray; ImageMagick;
// GDAL; Pillow; jpegtran copies) leaves no bytes after a scan's codes: each
// reads as djpeg decodes it (djpeg silent), whole and in a band from the
// top followed by the rest, which the check ahead of a read must not refuse.
TEST(JpegReader, RealEncoderOutputsReadAsDjpeg) {
  const std::string dir = makeFixtures("make_jpeg_scan_fixtures.py");
  int count = 0;
  for (const ScanFixture& f : scanFixtures()) {
    if (f.marker >= 0) continue;
    SCOPED_TRACE(f.name);
    ++count;
    EXPECT_EQ(f.djpegStatus, 0);
    VXStatus st;
    auto reader = openJpeg(dir + "/" + f.name + ".jpg", &st);
    ASSERT_EQ(st, VX_OK);
    const int w = int(reader->getWidth()), h = int(reader->getHeight());
    const std::vector<double> want = expectedSamples(dir, f.name);
    const int top = 100;
    auto got = readScene(*reader, VXIScene(0, 0, w, top, 1.0), &st);
    ASSERT_EQ(st, VX_OK);
    expectRows(got, want, w, h, 0, top);
    got = readScene(*reader, VXIScene(0, top, w, h - top, 1.0), &st);
    ASSERT_EQ(st, VX_OK);
    expectRows(got, want, w, h, top, h - top);
    got = readWhole(*reader, &st);
    ASSERT_EQ(st, VX_OK);
    expectRows(got, want, w, h, 0, h);
  }
  EXPECT_GE(count, 20);
}

TEST(JpegReader, OpenFailures) {
  VXStatus st;
  (void)openJpeg(fixtures() + "/empty.jpg", &st);
  EXPECT_EQ(st, VX_ERR_JPEG_LIBRARY);
  (void)openJpeg(fixtures() + "/missing.jpg", &st);
  EXPECT_EQ(st, VX_ERR_BAD_PARAM);
  (void)openJpeg(fixtures() + "/gray.pnm", &st);
  EXPECT_EQ(st, VX_ERR_JPEG_LIBRARY);
}

// Strips top to bottom decode the file once; a strip above the decoder's
// position starts it again. Either way the rows are right.
TEST(JpegReader, StripOrderAndRestart) {
  VXStatus st;
  auto reader = openJpeg(fixtures() + "/rgb.jpg", &st);
  ASSERT_EQ(st, VX_OK);
  const std::vector<double> want = expectedSamples(fixtures(), "rgb");
  const int w = int(reader->getWidth()), plane = w * int(reader->getHeight());
  auto check = [&](int firstRow) {
    VXStatus rs;
    const auto got = readScene(*reader, VXIScene(0, firstRow, w, 16, 1.0), &rs);
    ASSERT_EQ(rs, VX_OK);
    for (int b = 0; b < 3; ++b)
      for (int i = 0; i < 16 * w; ++i)
        ASSERT_EQ(got[b][i], want[size_t(b) * plane + size_t(firstRow) * w + i]);
  };
  // Opening reads the header only.
  EXPECT_EQ(reader->getDecodeStarts(), 0);
  check(0);
  check(16);
  EXPECT_EQ(reader->getDecodeStarts(), 1);
  check(32);
  check(16);
  EXPECT_EQ(reader->getDecodeStarts(), 2);
}

// A progressive file whose frame header declares 26941 x 10293 over the
// scans of a 61 x 53 picture (1,236 bytes): opening it reads its header,
// not the whole file into coefficient arrays of some 830 MB (as it did,
// in 3 s).
TEST(JpegReader, OpeningAProgressiveFileReadsItsHeaderOnly) {
  PeakHeap heap;
  VXStatus st;
  auto reader = openJpeg(fixtures() + "/declared_huge.jpg", &st);
  ASSERT_EQ(st, VX_OK);
  EXPECT_EQ(reader->getWidth(), 26941u);
  EXPECT_EQ(reader->getHeight(), 10293u);
  EXPECT_EQ(reader->getDecodeStarts(), 0);
  if (PeakHeap::available()) {
    EXPECT_LT(heap.peakBytes(), uint64_t{16} << 20);
  }
  if (!PeakHeap::available()) GTEST_SKIP() << "the heap is not measured in this build";
}

// Each scan of a progressive file walks every block of its components,
// however few bytes it has: a component in more scans than any encoder
// writes ends the read with 7252 (an AC scan of an 8192 x 8192 gray image
// is some 100 bytes and 45 ms of the decoder's). The same file with the
// component in 30 scans reads as djpeg decodes it.
TEST(JpegReader, ScansPastTheLimitEndTheRead) {
  VXStatus st;
  auto within = openJpeg(fixtures() + "/scans_30.jpg", &st);
  ASSERT_EQ(st, VX_OK);
  expectEqualsFixture(*within, "scans_30");
  auto past = openJpeg(fixtures() + "/scans_40.jpg", &st);
  ASSERT_EQ(st, VX_OK);
  (void)readWhole(*past, &st);  // the status is what counts
  EXPECT_EQ(st, VX_ERR_JPEG_LIBRARY);
}

// A file that goes away after opening: the next fill cannot open it and
// the read ends, saying the file was removed (never a loop asking for data
// again).
TEST(JpegReader, FailedFillEndsTheRead) {
  // Noise at quality 100: far more than the first 64 KiB fill.
  auto noise = makeNoisySource(VXI_CS_RGB, 3, 400, 400);
  const std::string path = freshDir("jpeg-gone") + "/gone.jpg";
  JpegImageWriter writer;
  ASSERT_EQ(writer.initialize(noise.get(), 100), VX_OK);
  ASSERT_EQ(writer.setOutputFileSpec(path.c_str()), VX_OK);
  ASSERT_EQ(writer.write(wholeScene(*noise)), VX_OK);
  ASSERT_GT(readFileBytes(path).size(), 4u * JpegImageReader::kFillBytes);
  VXStatus st;
  auto reader = openJpeg(path, &st);
  ASSERT_EQ(st, VX_OK);
  ASSERT_EQ(std::remove(path.c_str()), 0);
  (void)readScene(*reader, VXIScene(0, 392, 400, 8, 1.0), &st);
  EXPECT_EQ(st, VX_ERR_STREAM_FILE_REMOVED);
}

// A row table that cannot be built inside a strip is thrown by the writer
// and comes back from write as a status, with no file left.
TEST(JpegWriter, RowTableFailureIsAStatus) {
  auto source = makeSource(VXI_CS_GRAY, 1, VXI_DT_UINT8, 30, 40);
  const std::string dir = freshDir("jpeg-rows");
  JpegImageWriter writer;
  ASSERT_EQ(writer.initialize(source.get()), VX_OK);
  ASSERT_EQ(writer.setOutputFileSpec((dir + "/r.jpg").c_str()), VX_OK);
  VXIBufferRowTable::failAllocationForTesting(1);
  const VXStatus st = writer.write(wholeScene(*source));
  VXIBufferRowTable::failAllocationForTesting(0);
  EXPECT_NE(st, VX_OK);
  EXPECT_TRUE(listDir(dir).empty());
}

std::string quantTables(const std::string& path) {
  std::string out;
  runCommand(
      "djpeg -verbose -verbose -outfile /dev/null '" + path + "' 2>&1 | grep -A8 'Define Quantization Table'",
      &out);
  return out;
}

// Out-of-range qualities keep libjpeg's default (75): the tables equal
// cjpeg's at 75; 100 is applied with baseline tables.
TEST(JpegWriter, QualityRules) {
  auto source = makeSource(VXI_CS_RGB, 3, VXI_DT_UINT8, 40, 24);
  const std::string dir = freshDir("jpegq");
  ASSERT_EQ(runCommand("cjpeg -quality 75 -outfile " + dir + "/ref75.jpg " + fixtures() + "/rgb.pnm"), 0);
  ASSERT_EQ(
      runCommand("cjpeg -quality 100 -baseline -outfile " + dir + "/ref100.jpg " + fixtures() + "/rgb.pnm"),
      0);
  const std::string ref75 = quantTables(dir + "/ref75.jpg");
  ASSERT_FALSE(ref75.empty());
  for (int q : {0, 101, -5, 100}) {
    SCOPED_TRACE(q);
    const std::string path = dir + "/q" + std::to_string(q) + ".jpg";
    JpegImageWriter writer;
    ASSERT_EQ(writer.initialize(source.get(), q, 0), VX_OK);
    ASSERT_EQ(writer.setOutputFileSpec(path.c_str()), VX_OK);
    ASSERT_EQ(writer.write(wholeScene(*source)), VX_OK);
    EXPECT_EQ(quantTables(path), q == 100 ? quantTables(dir + "/ref100.jpg") : ref75);
  }
}

// 8-bit gray and RGB: djpeg decodes them with the right component count,
// near the source's samples; 16-bit gray becomes a 12-bit file that GDAL
// reads, values above 4095 clamped.
TEST(JpegWriter, OutputsDecodeElsewhere) {
  const std::string dir = freshDir("jpegw");
  for (auto [cs, bands, magic] :
       {std::tuple{VXI_CS_GRAY, uint16_t(1), "P5"}, std::tuple{VXI_CS_RGB, uint16_t(3), "P6"}}) {
    auto source = makeSmoothSource(cs, bands, 64, 48);
    const std::string path = dir + "/o" + std::to_string(bands) + ".jpg";
    JpegImageWriter writer;
    ASSERT_EQ(writer.initialize(source.get(), 95), VX_OK);
    ASSERT_EQ(writer.setOutputFileSpec(path.c_str()), VX_OK);
    ASSERT_EQ(writer.write(wholeScene(*source)), VX_OK);
    std::string pnm;
    ASSERT_EQ(runCommand("djpeg -pnm '" + path + "'", &pnm), 0);
    EXPECT_EQ(pnm.substr(0, 2), magic);
    VXStatus st;
    auto reader = openJpeg(path, &st);
    ASSERT_EQ(st, VX_OK);
    const auto got = readWhole(*reader, &st);
    ASSERT_EQ(st, VX_OK);
    double worst = 0;
    for (int b = 0; b < bands; ++b)
      for (int i = 0; i < 64 * 48; ++i)
        worst = std::max(worst, std::fabs(got[b][i] - source->expectedSample(b, i % 64, i / 64, 1.0)));
    EXPECT_LE(worst, 4.0);
  }

  SyntheticImageReader::Config config;
  config.width = 40;
  config.height = 30;
  config.pixel = VXIPixel(VXI_CS_GRAY, 1, VXI_DT_UINT16, nullptr);
  config.formula = [](int, int col, int row, double) { return col < 20 ? 1000.0 + row * 10 : 60000.0; };
  auto source = SyntheticImageReader::createRef(config);
  const std::string path = dir + "/twelve.jpg";
  JpegImageWriter writer;
  ASSERT_EQ(writer.initialize(source.get(), 100), VX_OK);
  ASSERT_EQ(writer.setOutputFileSpec(path.c_str()), VX_OK);
  ASSERT_EQ(writer.setStripHeight(7), VX_OK);
  ASSERT_EQ(writer.write(wholeScene(*source)), VX_OK);
  int rc = 0;
  const std::string out = runPython(
      "from osgeo import gdal\n"
      "d = gdal.Open('" +
          path +
          "')\n"
          "a = d.ReadAsArray()\n"
          "print(d.GetDriver().ShortName, d.GetRasterBand(1).DataType, int(a[5][5]), int(a[5][35]))\n",
      &rc);
  ASSERT_EQ(rc, 0) << out;
  std::istringstream in(out);
  std::string driver;
  int type = 0, left = 0, right = 0;
  in >> driver >> type >> left >> right;
  EXPECT_EQ(driver, "JPEG");
  EXPECT_EQ(type, 2);  // UInt16
  EXPECT_NEAR(left, 1050, 8);
  EXPECT_NEAR(right, 4095, 8);

  // 16-bit RGB: a 12-bit file that reads back near its source.
  config.pixel = VXIPixel(VXI_CS_RGB, 3, VXI_DT_UINT16, nullptr);
  config.formula = [](int band, int col, int row, double) {
    return 500.0 + band * 1000 + col * 20 + row * 10;
  };
  source = SyntheticImageReader::createRef(config);
  const std::string rgbPath = dir + "/twelve_rgb.jpg";
  JpegImageWriter rgbWriter;
  ASSERT_EQ(rgbWriter.initialize(source.get(), 95), VX_OK);
  ASSERT_EQ(rgbWriter.setOutputFileSpec(rgbPath.c_str()), VX_OK);
  ASSERT_EQ(rgbWriter.write(wholeScene(*source)), VX_OK);
  VXStatus st;
  auto reader = openJpeg(rgbPath, &st);
  ASSERT_EQ(st, VX_OK);
  EXPECT_EQ(reader->getPixelProps()->getColorSpace(), VXI_CS_RGB);
  std::vector<double> want;
  for (int b = 0; b < 3; ++b)
    for (int i = 0; i < 40 * 30; ++i) want.push_back(source->expectedSample(b, i % 40, i / 40, 1.0));
  EXPECT_LT(meanError(*reader, want), 8.0);
}

TEST(JpegWriter, InitializeRefusals) {
  JpegImageWriter writer;
  auto rgba = makeSource(VXI_CS_RGB | VXI_CS_ALPHA, 4, VXI_DT_UINT8);
  EXPECT_EQ(writer.initialize(rgba.get()), VX_ERR_WRITER_COLOR_SPACE);
  auto wide = makeSource(VXI_CS_GRAY, 1, VXI_DT_UINT32);
  EXPECT_EQ(writer.initialize(wide.get()), VX_ERR_WRITER_DATA_TYPE);
  auto cmyk = makeSource(VXI_CS_CMYK, 4, VXI_DT_UINT8);
  EXPECT_EQ(writer.initialize(cmyk.get()), VX_ERR_WRITER_COLOR_SPACE);
}

}  // namespace

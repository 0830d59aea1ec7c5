// vx-scene over the raster formats: files opened by content first, then by
// extension; scenes written through every writer, with a world file beside
// the output of a georeferenced source.

#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "foundation/base/VXStatus.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestPaths.h"
#include "tests/support/formats/FormatTestSupport.h"

using namespace Vantrel;
using namespace vxtest;

namespace {

std::string tool() {
  const char* bin = std::getenv("VX_BINARY_DIR");
  return std::string(bin != nullptr ? bin : ".") + "/tools/vx-scene/vx-scene";
}

std::string lineStarting(const std::string& text, const std::string& prefix) {
  const size_t at = text.find("\n" + prefix);
  if (at == std::string::npos) return {};
  const size_t end = text.find('\n', at + 1);
  return text.substr(at + 1 + prefix.size(), end - at - 1 - prefix.size());
}

TEST(SceneToolFormats, OpensByContentThenExtension) {
  if (!std::filesystem::exists(tool())) GTEST_SKIP() << "vx-scene is not built";
  const std::string dir = freshDir("scene-open");
  // A PNG named .jpg is a PNG; a BMP without its file header is taken by
  // its extension.
  std::filesystem::copy_file(makeFixtures("make_png_fixtures.py") + "/rgba.png", dir + "/disguised.jpg");
  std::filesystem::copy_file(makeFixtures("make_bmp_fixtures.py") + "/noheader.bmp", dir + "/raw.bmp");
  struct Case {
    std::string path;
    const char* format;
    const char* size;
  };
  const Case cases[] = {{makeFixtures("make_tiff_fixtures.py") + "/rgb_tiled.tif", "TIFF", "45 x 37"},
                        {makeFixtures("make_jpeg_fixtures.py") + "/rgb.jpg", "JPEG", "61 x 53"},
                        {dir + "/disguised.jpg", "PNG", "100 x 100"},
                        {dir + "/raw.bmp", "BMP", "37 x 23"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string out;
    ASSERT_EQ(runCommand(tool() + " '" + c.path + "' --info", &out), 0) << out;
    EXPECT_EQ(lineStarting(out, "format: "), c.format);
    EXPECT_EQ(lineStarting(out, "size: "), c.size);
  }
}

TEST(SceneToolFormats, WritesEveryFormatWithWorldFile) {
  if (!std::filesystem::exists(tool())) GTEST_SKIP() << "vx-scene is not built";
  const std::string geotiff = makeFixtures("make_tiff_fixtures.py") + "/geotiff.tif";
  const std::string rgb = makeFixtures("make_tiff_fixtures.py") + "/rgb_strips.tif";
  const std::string dir = freshDir("scene-write");
  for (const char* ext : {"jpg", "png", "gif", "bmp"}) {
    SCOPED_TRACE(ext);
    const std::string out = dir + "/g." + ext;
    ASSERT_EQ(runCommand(tool() + " " + geotiff + " --mag 1 -o " + out + " >/dev/null"), 0);
    std::string info;
    ASSERT_EQ(runCommand("gdalinfo " + out, &info), 0);
    EXPECT_NE(info.find("Size is 45, 37"), std::string::npos) << info;
    // The world file of the output places its corner where the source's is.
    EXPECT_NE(info.find("Origin = (500000.000000000000000,4200000.000000000000000)"), std::string::npos)
        << info;
    ASSERT_EQ(runCommand(tool() + " " + rgb + " --mag 1 -o " + dir + "/c." + ext + " >/dev/null"), 0);
  }
  // GeoTIFF keys, no world file.
  ASSERT_EQ(runCommand(tool() + " " + geotiff + " --mag 1 -o " + dir + "/g.tif >/dev/null"), 0);
  std::string info;
  ASSERT_EQ(runCommand("gdalinfo " + dir + "/g.tif", &info), 0);
  EXPECT_NE(info.find("UTM zone 33N"), std::string::npos) << info;
  EXPECT_FALSE(fileExists(dir + "/g.tfw"));
}

// vx-scene tells the range in use, and writes samples of fewer bits than
// their words as read: a 16-bit TIFF records the precision's range in
// MinSampleValue/MaxSampleValue, a PNG keeps the 16-bit samples (GDAL's
// tools read both back); whole words record no range.
TEST(SceneToolFormats, TwelveBitImagesAreToldAndWrittenInTheirRange) {
  if (!std::filesystem::exists(tool())) GTEST_SKIP() << "vx-scene is not built";
  const std::string& fixtures = makeFixtures("make_range_fixtures.py");
  struct Case {
    const char* file;
    const char* range;
    const char* high;  // the top-left square's sample; null: not written (signed)
  };
  const Case cases[] = {{"j2k_u12.jp2", "min 0, max 4095", "4095"},
                        {"tiff_u12.tif", "min 0, max 4095", "4095"},
                        {"jpeg_u12.jpg", "min 0, max 4095", "4095"},
                        {"j2k_s12.j2k", "min -2048, max 2047", nullptr},
                        {"png_u16.png", "min 0, max 65535", "65535"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string in = fixtures + "/" + c.file;
    std::string info;
    ASSERT_EQ(runCommand(tool() + " '" + in + "' --info", &info), 0) << info;
    EXPECT_EQ(lineStarting(info, "dynamic range (for display): "), c.range);
    if (c.high == nullptr) continue;
    const bool twelve = std::string(c.range) == "min 0, max 4095";
    const std::string dir = freshDir("scene-range");
    for (const char* ext : {"tif", "png"}) {
      const std::string out = dir + "/r." + ext;
      ASSERT_EQ(runCommand(tool() + " '" + in + "' --mag 1 -o " + out + " >/dev/null"), 0);
      std::string value;
      ASSERT_EQ(runCommand("gdallocationinfo -valonly " + out + " 8 8", &value), 0);
      // A PNG holds 12-bit samples as 8 bits over their range, as they are
      // shown (its readers scale samples by the file's depth).
      const bool bytes = twelve && std::string(ext) == "png";
      EXPECT_EQ(value, std::string(bytes ? "255" : c.high) + "\n") << ext;
    }
    std::string tags;
    ASSERT_EQ(runCommand("tiffdump " + dir + "/r.tif", &tags), 0);
    EXPECT_EQ(tags.find("MinSampleValue (280) SHORT (3) 1<0>") != std::string::npos, twelve) << tags;
    EXPECT_EQ(tags.find("MaxSampleValue (281) SHORT (3) 1<4095>") != std::string::npos, twelve) << tags;
    EXPECT_EQ(tags.find("MaxSampleValue") != std::string::npos, twelve) << tags;
  }
}

// A binary PGM or PPM of 12-bit words (maxval 4095): a ramp across, a
// second one down, and a third the other way in RGB.
std::vector<uint8_t> twelveBitPnm(int width, int height, int bands) {
  const std::string head = std::string(bands == 3 ? "P6" : "P5") + "\n" + std::to_string(width) + " " +
                           std::to_string(height) + "\n4095\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int b = 0; b < bands; ++b) {
        const int v = b == 0 ? x * 4095 / (width - 1) : b == 1 ? y * 4095 / (height - 1) : 4095 - x * 100;
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
      }
  return out;
}

// A PGM or PPM's samples, interleaved, and its maxval.
std::vector<int> pnmSamples(const std::string& path, int* maxval) {
  const std::vector<uint8_t> bytes = readFileBytes(path);
  std::vector<int> fields;
  size_t at = 2;
  while (fields.size() < 3 && at < bytes.size()) {
    while (at < bytes.size() && std::isspace(bytes[at])) ++at;
    int v = 0;
    while (at < bytes.size() && std::isdigit(bytes[at])) v = v * 10 + (bytes[at++] - '0');
    fields.push_back(v);
  }
  ++at;  // the one whitespace byte before the samples
  *maxval = fields.size() == 3 ? fields[2] : 0;
  std::vector<int> samples;
  const bool wide = *maxval > 255;
  for (; at + (wide ? 1 : 0) < bytes.size(); at += wide ? 2 : 1)
    samples.push_back(wide ? (bytes[at] << 8) | bytes[at + 1] : bytes[at]);
  return samples;
}

// Samples narrower than their 16-bit words exported to PNG at the
// brightness the PPM export gives them (PNG readers scale each sample by
// the file's depth: 0 to 4095 in 16 bits shows 16 times too dark): 12-bit
// JPEG 2000 from a PPM and a PGM of maxval 4095 (opj_compress), and a 12-bit
// JPEG, read back with libpng as 8-bit samples within a level of the PPM's
// samples over 4095.
TEST(SceneToolFormats, TwelveBitSamplesInPngAtTheBrightnessShown) {
  if (!std::filesystem::exists(tool())) GTEST_SKIP() << "vx-scene is not built";
  if (!haveProgram("opj_compress")) GTEST_SKIP() << "needs opj_compress";
  const std::string dir = freshDir("scene-png12");
  for (const int bands : {3, 1}) {
    const std::string pnm = dir + (bands == 3 ? "/rgb12.ppm" : "/gray12.pgm");
    writeFileBytes(pnm, twelveBitPnm(40, 24, bands));
    ASSERT_EQ(runCommand("opj_compress -i " + pnm + " -o " + pnm + ".jp2 -n 3 >/dev/null 2>&1"), 0);
  }
  const std::string& ranges = makeFixtures("make_range_fixtures.py");
  for (const std::string source :
       {dir + "/rgb12.ppm.jp2", dir + "/gray12.pgm.jp2", ranges + "/jpeg_u12.jpg"}) {
    SCOPED_TRACE(source);
    const bool rgb = source.find("rgb12") != std::string::npos;
    const std::string raw = dir + "/out" + (rgb ? ".ppm" : ".pgm"), png = dir + "/out.png";
    ASSERT_EQ(runCommand(tool() + " '" + source + "' --mag 1 -o " + raw + " >/dev/null"), 0);
    ASSERT_EQ(runCommand(tool() + " '" + source + "' --mag 1 -o " + png + " >/dev/null"), 0);
    int maxval = 0;
    const std::vector<int> want = pnmSamples(raw, &maxval);
    ASSERT_EQ(maxval, 4095);

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&image, png.c_str()), 0) << image.message;
    // 8-bit samples, as many as the PPM's.
    EXPECT_EQ(image.format & PNG_FORMAT_FLAG_LINEAR, 0u);
    image.format = rgb ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    std::vector<uint8_t> got(PNG_IMAGE_SIZE(image));
    ASSERT_NE(png_image_finish_read(&image, nullptr, got.data(), 0, nullptr), 0) << image.message;
    ASSERT_EQ(got.size(), want.size());
    double shown = 0, exported = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_NEAR(got[i] / 255.0, want[i] / 4095.0, 1.0 / 255.0) << "sample " << i;
      shown += got[i] / 255.0;
      exported += want[i] / 4095.0;
    }
    EXPECT_NEAR(shown / exported, 1.0, 0.01);
  }
}

// The pictures vx-scene wrote against what an independent reader makes of
// the same files, every comparison in one Python process (loading GDAL,
// Pillow and numpy costs more than a comparison): for each (reference,
// source, output), the number of samples that differ, or what does not
// match.
struct Comparison {
  const char* reference;
  std::string source;
  std::string output;
};

std::vector<std::string> differingSamples(const std::vector<Comparison>& comparisons) {
  std::string command =
      "/usr/bin/python3 " + sourceDir() + "/tests/sources/formats/scripts/compare_scene_output.py";
  for (const Comparison& c : comparisons)
    command += std::string(" ") + c.reference + " '" + c.source + "' '" + c.output + "'";
  std::string out;
  const int rc = runCommand(command, &out);
  std::vector<std::string> lines;
  for (size_t at = 0; at < out.size();) {
    const size_t end = std::min(out.find('\n', at), out.size());
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  if (rc != 0 || lines.size() != comparisons.size())
    lines.assign(comparisons.size(), "comparison failed: " + out);
  return lines;
}

// Files written as the file says and as the viewer shows them: blocks
// without data as GDAL draws them, gray colour maps as Pillow applies
// them, min-is-white gray beside its opacity as tiff2rgba reads it, 4-bit
// gray over the whole byte as GDAL's samples times 17 (PNG and PGM),
// CMYK as RGB through the viewer's conversion of the samples Pillow
// decodes (unless --bands asks for the file's bands, which equal Pillow's),
// 16-bit CMYK within a level of its 8-bit twin's conversion, and a PNG's
// transparency masked: black where a palette's opacity is below half, a
// gray image's transparent colour kept as its no-data value.
TEST(SceneToolFormats, WritesThePictureTheFileHolds) {
  if (!std::filesystem::exists(tool())) GTEST_SKIP() << "vx-scene is not built";
  const std::string tiff = makeFixtures("make_tiff_fixtures.py");
  const std::string jpeg = makeFixtures("make_jpeg_fixtures.py");
  const std::string png = makeFixtures("make_png_fixtures.py");
  struct Case {
    std::string source;
    const char* output;
    const char* options;
    const char* reference;
  };
  const Case cases[] = {
      {tiff + "/sparse_strips.tif", "png", "", "gdal"},
      {tiff + "/sparse_tiles.tif", "png", "", "gdal"},
      {tiff + "/sparse_lzw.tif", "png", "", "gdal"},
      {tiff + "/sparse_nodata.tif", "png", "", "gdal"},
      {tiff + "/sparse_all.tif", "pgm", "", "gdal"},
      {tiff + "/short_counts.tif", "png", "", "gdal"},
      {tiff + "/gray_map1.tif", "png", "", "pillow_gray"},
      {tiff + "/gray_map4.tif", "png", "", "pillow_gray"},
      {tiff + "/gray_map8.tif", "pgm", "", "pillow_gray"},
      {tiff + "/white_alpha.tif", "png", " --bands 0,1", "tiff2rgba_gray_alpha"},
      {tiff + "/nbits4.tif", "png", "", "gdal_4bit"},
      {tiff + "/nbits4.tif", "pgm", "", "gdal_4bit"},
      {tiff + "/cmyk.tif", "png", "", "viewer_cmyk"},
      {jpeg + "/cmyk.jpg", "ppm", "", "viewer_cmyk"},
      {tiff + "/cmyk.tif", "png", " --bands 0,1,2", "pillow_cmy"},
      {tiff + "/cmyk16.tif", "png", "", "viewer_cmyk_near"},
      {tiff + "/cmyk16.tif", "ppm", "", "viewer_cmyk_near"},
      {tiff + "/cmyk16.tif", "tif", "", "viewer_cmyk_near"},
      {png + "/palette_trns.png", "png", "", "pillow_masked"},
      {png + "/palette_trns_single.png", "ppm", "", "pillow_masked"},
      {png + "/gray_trns.png", "png", "", "gdal"},
  };
  const std::string dir = freshDir("scene-pictures");
  std::vector<Comparison> comparisons;
  std::vector<std::string> traces;
  for (const Case& c : cases) {
    const std::string out = dir + "/out" + std::to_string(comparisons.size()) + "." + c.output;
    traces.push_back(c.source + " to " + out + c.options);
    SCOPED_TRACE(traces.back());
    std::string said;
    ASSERT_EQ(runCommand(tool() + " '" + c.source + "' --mag 1" + c.options + " -o " + out + " 2>&1", &said),
              0)
        << said;
    // 16-bit CMYK is compared with the conversion of its 8-bit twin.
    const std::string twin = c.source.find("cmyk16") != std::string::npos ? tiff + "/cmyk.tif" : c.source;
    comparisons.push_back({c.reference, twin, out});
  }
  const std::vector<std::string> differing = differingSamples(comparisons);
  for (size_t i = 0; i < comparisons.size(); ++i) {
    SCOPED_TRACE(traces[i]);
    EXPECT_EQ(differing[i], "0");
  }
}

// A JPEG cut short or damaged mid-scan is refused with words (djpeg warns
// and exits 2 on each; the fixtures check that), not written as the
// decoder's filler.
TEST(SceneToolFormats, CutOrDamagedJpegIsRefusedWithWords) {
  if (!std::filesystem::exists(tool())) GTEST_SKIP() << "vx-scene is not built";
  const std::string jpeg = makeFixtures("make_jpeg_fixtures.py");
  const std::string dir = freshDir("scene-cut");
  for (const char* name : {"truncated", "progressive_cut", "damaged", "twelve_cut"}) {
    SCOPED_TRACE(name);
    for (const char* ext : {"png", "ppm"}) {
      std::string said;
      const std::string out =
          dir + "/out." + (std::string(name) == "twelve_cut" && std::string(ext) == "ppm" ? "pgm" : ext);
      EXPECT_EQ(runCommand(tool() + " " + jpeg + "/" + name + ".jpg --mag 1 -o " + out + " 2>&1", &said), 1);
      EXPECT_NE(said.find("status 7253: the JPEG data ends early or is corrupt"), std::string::npos) << said;
      EXPECT_TRUE(listDir(dir).empty());
    }
  }
}

// TIFF blocks that tiff2rgba warns or errs about (made by GDAL, then
// damaged: the middle block of 8) and RLE8 bitmaps that GDAL refuses (made
// by ImageMagick, then damaged) are refused with words saying the data is
// corrupt or short, and nothing is written; the rows of a TIFF's first
// strip or tile row, above the damage, are written as those of the file
// before the damage.
TEST(SceneToolFormats, DamagedTiffBlocksAndRleBitmapsAreRefusedWithWords) {
  if (!std::filesystem::exists(tool())) GTEST_SKIP() << "vx-scene is not built";
  const std::string damaged = makeFixtures("make_damaged_fixtures.py");
  const std::string dir = freshDir("scene-damaged"), tops = freshDir("scene-damaged-top");
  const std::string jpeg = "status 7253: the JPEG data ends early or is corrupt";
  const std::string corrupt = "status 7350: a TIFF block's compressed data is corrupt";
  const std::pair<const char*, std::string> tiffs[] = {
      {"jpeg_strips_zeroed", jpeg},
      {"jpeg_strips_halved", jpeg},
      {"jpeg_tiles_zeroed", jpeg},
      {"jpeg_tiles_halved", jpeg},
      {"packbits_strips_flipped", corrupt},
      {"lzw_strips_flipped", corrupt},
      {"deflate_strips_halved", corrupt},
      {"lzw_strips_cut", "status 7349: the data is shorter than needed"},
  };
  for (const auto& [name, words] : tiffs) {
    SCOPED_TRACE(name);
    const std::string in = damaged + "/" + name + ".tif";
    std::string said;
    EXPECT_EQ(runCommand(tool() + " " + in + " --mag 1 -o " + dir + "/out.png 2>&1", &said), 1);
    EXPECT_NE(said.find("reading the scene for " + dir + "/out.png failed: " + words), std::string::npos)
        << said;
    EXPECT_TRUE(listDir(dir).empty());
    // The first 16 rows, of this file and of the one it was made from.
    const std::string source = std::string(name).substr(0, std::string(name).rfind('_'));
    for (const std::string& file : {std::string(name), source}) {
      const std::string out = tops + "/" + file + ".ppm";
      if (fileExists(out)) continue;
      ASSERT_EQ(runCommand(tool() + " " + damaged + "/" + file + ".tif --mag 1 --rect 0,0,255,15 -o " + out +
                               " 2>&1",
                           &said),
                0)
          << said;
    }
    EXPECT_EQ(readFileBytes(tops + "/" + name + ".ppm"), readFileBytes(tops + "/" + source + ".ppm"));
  }
  for (const char* name : {"rle8_zeroed", "rle8_flipped", "rle8_inserted"}) {
    SCOPED_TRACE(name);
    std::string said;
    EXPECT_EQ(
        runCommand(tool() + " " + damaged + "/" + name + ".bmp --mag 1 -o " + dir + "/out.png 2>&1", &said),
        1);
    EXPECT_NE(said.find("status 7123: the bitmap's run-length data is damaged"), std::string::npos) << said;
    EXPECT_TRUE(listDir(dir).empty());
  }
}

// Images without a georeference are written without one: no world file
// beside any output, and a TIFF without GeoTIFF tags (tiffinfo and listgeo
// read them).
TEST(SceneToolFormats, PlainImagesGetNoGeoreference) {
  if (!std::filesystem::exists(tool())) GTEST_SKIP() << "vx-scene is not built";
  const std::string tiff = makeFixtures("make_tiff_fixtures.py") + "/rgb_strips.tif";
  const std::string bmp = makeFixtures("make_bmp_fixtures.py") + "/rgb24.bmp";
  const std::string png = makeFixtures("make_png_fixtures.py") + "/rgba.png";
  const std::pair<std::string, const char*> cases[] = {
      {tiff, "tif"}, {tiff, "png"}, {tiff, "bmp"}, {tiff, "jpg"}, {tiff, "gif"},
      {bmp, "bmp"},  {bmp, "tif"},  {png, "png"},  {png, "tif"},
  };
  for (const auto& [in, ext] : cases) {
    SCOPED_TRACE(in + " to " + ext);
    const std::string dir = freshDir("scene-plain");
    const std::string out = dir + "/p." + ext;
    ASSERT_EQ(runCommand(tool() + " '" + in + "' --mag 1 -o " + out + " >/dev/null"), 0);
    EXPECT_EQ(listDir(dir), std::vector<std::string>{std::string("p.") + ext});
    if (std::string(ext) != "tif") continue;
    std::string tags;
    ASSERT_EQ(runCommand("tiffinfo " + out + " 2>&1", &tags), 0);
    for (const char* tag : {"33550", "33922", "34264", "34735", "34736", "34737"})
      EXPECT_EQ(tags.find(tag), std::string::npos) << tag << "\n" << tags;
    std::string keys;
    (void)runCommand("listgeo " + out + " 2>&1", &keys);  // its exit code varies by version
    EXPECT_EQ(keys.find("GTModelTypeGeoKey"), std::string::npos) << keys;
    EXPECT_EQ(keys.find("ModelTiepoint"), std::string::npos) << keys;
  }
}

// A symbolic link where the world file goes: the tool reports the failure,
// naming the world file, and writes neither through the link nor the image.
TEST(SceneToolFormats, WorldFileAtALinkIsRefused) {
  if (!std::filesystem::exists(tool())) GTEST_SKIP() << "vx-scene is not built";
  const std::string geotiff = makeFixtures("make_tiff_fixtures.py") + "/geotiff.tif";
  const std::string dir = freshDir("scene-wlink");
  writeFileBytes(dir + "/victim.txt", {'v'});
  ASSERT_EQ(::symlink("victim.txt", (dir + "/g.pgw").c_str()), 0);
  std::string out;
  EXPECT_EQ(runCommand(tool() + " " + geotiff + " --mag 0.5 -o " + dir + "/g.png 2>&1", &out), 1);
  EXPECT_NE(
      out.find("vx-scene: cannot write " + dir + "/g.pgw: a link at that name is refused (status 50005)"),
      std::string::npos)
      << out;
  EXPECT_EQ(readFileBytes(dir + "/victim.txt"), std::vector<uint8_t>{'v'});
  EXPECT_EQ(listDir(dir), (std::vector<std::string>{"g.pgw", "victim.txt"}));
}

// A write that fails names the file and says why in words taken from the
// error the system reported, beside the writer's status (the raw PPM
// output has none): a missing folder, a link at the name (refused: the
// link and the file it names stay as they were), a full disk (the file
// that was there stays, and nothing beside it), a folder without
// permission. The same for the format writers and the raw output.
TEST(SceneToolFormats, FailedWritesNameTheFileAndWhy) {
  if (!std::filesystem::exists(tool())) GTEST_SKIP() << "vx-scene is not built";
  const std::string rgb = makeFixtures("make_tiff_fixtures.py") + "/rgb_strips.tif";
  const std::string dir = freshDir("scene-causes");
  const std::vector<uint8_t> old = {'o', 'l', 'd'}, victim = {'v'};
  writeFileBytes(dir + "/victim.txt", victim);
  ASSERT_EQ(::mkdir((dir + "/locked").c_str(), 0555), 0);
  ASSERT_EQ(::mkdir((dir + "/full").c_str(), 0755), 0);
  SmallDisk disk(dir + "/full", 8192);
  for (const char* ext : {"tif", "ppm"}) {
    SCOPED_TRACE(ext);
    const std::string status = std::string(ext) == "tif" ? " (status " : "\n";
    ASSERT_EQ(::symlink("victim.txt", (dir + "/link." + ext).c_str()), 0);
    if (disk.ok()) writeFileBytes(dir + "/full/out." + ext, old);  // a block each: the disk is full
    struct Case {
      const char* name;
      std::string path;
      const char* cause;
    };
    const Case cases[] = {{"missing folder", dir + "/missing/out." + ext, "the folder does not exist"},
                          {"link", dir + "/link." + ext, "a link at that name is refused"},
                          {"full disk", dir + "/full/out." + ext, "no space left on the disk"},
                          {"no permission", dir + "/locked/out." + ext, "no permission to write there"}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string name(c.name);
      if (name == "full disk" && !disk.ok()) {
        std::printf("skipped: %s\n", disk.why().c_str());
        continue;
      }
      const std::string command = tool() + " " + rgb + " --mag 1 -o " + c.path + " 2>&1";
      std::string out;
      const int exit =
          name == "no permission" ? runCommandAsNobody(command, &out) : runCommand(command, &out);
      EXPECT_EQ(exit, 1) << out;
      EXPECT_NE(out.find("vx-scene: cannot write " + c.path + ": " + c.cause + status), std::string::npos)
          << out;
    }
  }
  EXPECT_EQ(readFileBytes(dir + "/victim.txt"), victim);
  for (const char* link : {"link.tif", "link.ppm"})
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/" + link)) << link;
  EXPECT_TRUE(listDir(dir + "/locked").empty());
  if (disk.ok()) {
    EXPECT_EQ(listDir(dir + "/full"), (std::vector<std::string>{"out.ppm", "out.tif"}));
    for (const char* name : {"out.ppm", "out.tif"}) EXPECT_EQ(readFileBytes(dir + "/full/" + name), old);
  }
}

// A scene larger than the chosen output holds is refused at the command
// (exit 2, the format's limit in words) before anything is read or a file
// is created; one at the limit is written (its size told by gdalinfo).
// Sources of one row, a side's length wide (gdal_create), at 1; or 64 x
// 64 at 1024 (65536 a side). Before, the writers failed only once they
// began (JPEG: libjpeg's long jump; TIFF and BMP: 50417, "a value that
// the output needs is missing"), or, below libpng's limit, ran for days.
TEST(SceneToolFormats, ExportTheOutputCannotHoldIsRefusedBeforeTheWork) {
  if (!std::filesystem::exists(tool()) || !haveProgram("gdal_create") || !haveProgram("gdalinfo"))
    GTEST_SKIP() << "vx-scene, gdal_create or gdalinfo missing";
  const std::string dir = freshDir("scene-too-large");
  auto source = [&](int width, int height, int bands) {
    const std::string path = dir + "/src-" + std::to_string(width) + "x" + std::to_string(height) + "x" +
                             std::to_string(bands) + ".tif";
    if (!std::filesystem::exists(path)) {
      std::string log;
      EXPECT_EQ(runCommand("gdal_create -q -of GTiff -outsize " + std::to_string(width) + " " +
                               std::to_string(height) + " -bands " + std::to_string(bands) +
                               " -ot Byte -burn 9 '" + path + "' 2>&1",
                           &log),
                0)
          << log;
    }
    return path;
  };
  struct Case {
    const char* output;
    int width, height, bands;
    double mag;
    const char* refusal;  // null: written
  };
  const Case cases[] = {
      {"out.jpg", 65501, 1, 1, 1, "a JPEG holds at most 65500 pixels a side"},
      {"out.jpg", 65500, 1, 1, 1, nullptr},
      {"out.gif", 65536, 1, 1, 1, "a GIF holds at most 65535 pixels a side"},
      {"out.gif", 65535, 1, 1, 1, nullptr},
      {"out.png", 1000001, 1, 1, 1, "a PNG (as libpng writes it) holds at most 1000000 pixels a side"},
      {"out.png", 1000000, 1, 1, 1, nullptr},
      // 65536 x 65536 gray: 4294967296 bytes of samples, 4294968374 with
      // the BMP's 14 + 40 header bytes and 1024 of palette.
      {"out.tif", 64, 64, 1, 1024,
       "a TIFF (classic, 32-bit offsets) holds at most 4293967296 bytes of samples, here 1 a pixel"},
      {"out.bmp", 64, 64, 1, 1024, "a BMP holds at most 4294967295 bytes (this one would be 4294968374)"},
      // Held whole in memory: past 2 GiB.
      {"out.ppm", 64, 64, 3, 1024, "to hold in memory at once"},
  };
  for (const Case& c : cases) {
    const std::string scene =
        std::to_string(int(c.width * c.mag)) + " x " + std::to_string(int(c.height * c.mag));
    SCOPED_TRACE(std::string(c.output) + " of " + scene);
    const std::string out = dir + "/" + c.output;
    std::string said;
    const int exit = runCommand(tool() + " '" + source(c.width, c.height, c.bands) + "' --mag " +
                                    std::to_string(c.mag) + " -o '" + out + "' 2>&1",
                                &said);
    if (c.refusal != nullptr) {
      const std::string words =
          std::string(c.output) == "out.ppm"
              ? std::string(" ") + c.refusal
              : " for " + out + ": " + c.refusal + "; ask for a smaller --rect or --mag";
      EXPECT_EQ(exit, 2) << said;
      EXPECT_NE(said.find("vx-scene: the scene (" + scene + ") is too large" + words), std::string::npos)
          << said;
    } else {
      ASSERT_EQ(exit, 0) << said;
      std::string info;
      ASSERT_EQ(runCommand("gdalinfo '" + out + "'", &info), 0) << info;
      EXPECT_NE(info.find("Size is " + std::to_string(c.width) + ", 1"), std::string::npos) << info;
      std::filesystem::remove(out);
    }
    // Nothing is left of a refused export, not even a temporary file.
    for (const std::string& name : listDir(dir)) EXPECT_EQ(name.rfind("src-", 0), 0u) << name << " is left";
  }
}

// Runs a shell command in a child under a file-size limit of `limit` bytes
// (RLIMIT_FSIZE), SIGXFSZ at its default disposition (ending the process)
// whatever this process has: the tool must turn the signal into a failing
// write itself, as on a full disk. The wait status; its output, through a
// pipe (which the limit does not cut short), in *out.
int runUnderFileSizeLimit(const std::string& command, uint64_t limit, std::string* out = nullptr) {
  return runInChild(
      command,
      [limit] {
        const rlimit rl{rlim_t(limit), rlim_t(limit)};
        ::signal(SIGXFSZ, SIG_DFL);
        return ::setrlimit(RLIMIT_FSIZE, &rl) == 0;
      },
      out);
}

// A file-size limit far below the output: the tool is not ended by the
// signal but reports the failed write (the writer's own status) and exits
// with 1, and neither a temporary file nor a partial output stays.
TEST(SceneToolFormats, FileSizeLimitIsAReportedFailure) {
  if (!std::filesystem::exists(tool())) GTEST_SKIP() << "vx-scene is not built";
  const std::string rgb = makeFixtures("make_tiff_fixtures.py") + "/rgb_strips.tif";
  const std::pair<const char*, VXStatus> cases[] = {
      {"tif", VX_ERR_TIFFW_LIBRARY}, {"png", VX_ERR_PNGW_LIBRARY}, {"bmp", VX_ERR_TIFFW_WRITE}};
  for (const auto& [ext, expected] : cases) {
    SCOPED_TRACE(ext);
    const std::string dir = freshDir("scene-fsize-signal");
    std::string out;
    const int status =
        runUnderFileSizeLimit(tool() + " " + rgb + " --mag 1 -o " + dir + "/c." + ext, 100, &out);
    EXPECT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
    EXPECT_NE(out.find("vx-scene: cannot write " + dir + "/c." + ext +
                       ": the file would be larger than this system "
                       "allows (status " +
                       std::to_string(expected) + ")"),
              std::string::npos)
        << out;
    EXPECT_TRUE(listDir(dir).empty());
  }
}

// The tool under file-size limits that stop the TIFF writer near the end of
// its data, where libtiff seeks to place its directory: the tool reports the
// failure and the file that was there stays as it was. (Every writer at a
// sweep of limits: FileSizeLimit in FileWriterTest.)
TEST(SceneToolFormats, FileSizeLimitNearTheEndKeepsTheOldFile) {
  const std::string earth = "/usr/share/xplanet/images/earth.jpg";
  if (!std::filesystem::exists(tool()) || !fileExists(earth))
    GTEST_SKIP() << "needs vx-scene and xplanet-images";
  const std::string dir = freshDir("scene-fsize");
  const std::string args = " " + earth + " --mag 0.125 -o ";
  ASSERT_EQ(runCommand(tool() + args + dir + "/ref.tif >/dev/null"), 0);
  const size_t size = readFileBytes(dir + "/ref.tif").size();
  ASSERT_GT(size, 65536u);
  for (size_t back : {2000u, 1000u}) {
    SCOPED_TRACE(back);
    writeFileBytes(dir + "/out.tif", {'o', 'l', 'd'});
    const int status = runUnderFileSizeLimit(tool() + args + dir + "/out.tif", size - back);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_EQ(readFileBytes(dir + "/out.tif"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"out.tif", "ref.tif"}));
  }
}

// SIGINT (Ctrl-C), SIGTERM or SIGHUP in the middle of an export: the
// temporary file goes, the old output stays as it was, nothing else is
// left beside it, and the tool ends by that signal. The signal is sent once
// the temporary file holds bytes (the export under way), not after a time.
TEST(SceneToolFormats, InterruptedExportLeavesNothingBehind) {
  const std::string earth = "/usr/share/xplanet/images/earth.jpg";
  if (!std::filesystem::exists(tool()) || !fileExists(earth))
    GTEST_SKIP() << "needs vx-scene and xplanet-images";
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const std::string dir = freshDir("scene-interrupted");
    writeFileBytes(dir + "/out.png", {'o', 'l', 'd'});
    const std::string out = dir + "/out.png";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::freopen("/dev/null", "w", stdout);
      ::freopen("/dev/null", "w", stderr);
      // An 8192 x 4096 PNG: seconds of work.
      ::execl(tool().c_str(), "vx-scene", earth.c_str(), "--mag", "4", "-o", out.c_str(), nullptr);
      ::_exit(127);
    }
    // Until the temporary file beside the output holds bytes, or the tool
    // ended on its own.
    bool underWay = false;
    int status = 0;
    while (!underWay && ::waitpid(child, &status, WNOHANG) == 0) {
      for (const std::string& name : listDir(dir))
        if (name != "out.png" && std::filesystem::file_size(dir + "/" + name) > 0) underWay = true;
      if (!underWay) ::usleep(2000);
    }
    ASSERT_TRUE(underWay) << "the export ended before it was interrupted";
    ASSERT_EQ(::kill(child, signal), 0);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(listDir(dir), std::vector<std::string>{"out.png"});
    EXPECT_EQ(readFileBytes(out), (std::vector<uint8_t>{'o', 'l', 'd'}));
  }
}

// An export onto the file it reads, by the same path or another, through a
// symbolic link or a hard link, is refused before anything is read or
// written (exit 2, with words); the source stays byte for byte.
TEST(SceneToolFormats, ExportOntoItsOwnSourceIsRefused) {
  if (!std::filesystem::exists(tool())) GTEST_SKIP() << "vx-scene is not built";
  const std::string dir = freshDir("scene-own-source");
  std::filesystem::copy_file(makeFixtures("make_tiff_fixtures.py") + "/rgb_strips.tif", dir + "/src.tif");
  const std::vector<uint8_t> before = readFileBytes(dir + "/src.tif");
  std::filesystem::create_symlink("src.tif", dir + "/link.tif");
  std::filesystem::create_hard_link(dir + "/src.tif", dir + "/hard.tif");
  const std::string same = dir + "/src.tif";
  const std::pair<std::string, std::string> cases[] = {{same, same},
                                                       {same, dir + "/./src.tif"},
                                                       {dir + "/link.tif", same},
                                                       {same, dir + "/link.tif"},
                                                       {same, dir + "/hard.tif"}};
  for (const auto& [input, output] : cases) {
    SCOPED_TRACE(input + " -> " + output);
    std::string log;
    EXPECT_EQ(runCommand(tool() + " '" + input + "' --mag 0.5 -o '" + output + "' 2>&1", &log), 2);
    EXPECT_NE(log.find("vx-scene: the output " + output + " is the file being read (" + input +
                       "): an export never replaces its source"),
              std::string::npos)
        << log;
    EXPECT_EQ(readFileBytes(same), before);
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"hard.tif", "link.tif", "src.tif"}));
  }
}

// x.jpeg and x.jpg share the world file x.jgw: an export of the one to the
// other would replace the georeference its source is placed by, so it is
// refused as an export onto the source is; an output whose world file is
// not the source's is written.
TEST(SceneToolFormats, ExportOntoItsSourcesWorldFileIsRefused) {
  if (!std::filesystem::exists(tool())) GTEST_SKIP() << "vx-scene is not built";
  const std::string dir = freshDir("scene-own-world-file");
  std::filesystem::copy_file(makeFixtures("make_jpeg_fixtures.py") + "/rgb.jpg", dir + "/src.jpeg");
  const std::string world = "1\n0\n0\n-1\n100.5\n200.5\n";
  writeFileBytes(dir + "/src.jgw", std::vector<uint8_t>(world.begin(), world.end()));
  std::string log;
  EXPECT_EQ(runCommand(tool() + " '" + dir + "/src.jpeg' --mag 0.5 -o '" + dir + "/src.jpg' 2>&1", &log), 2);
  EXPECT_NE(
      log.find("would write its world file over " + dir + "/src.jgw, the world file of the file being read"),
      std::string::npos)
      << log;
  EXPECT_EQ(readFileBytes(dir + "/src.jgw"), std::vector<uint8_t>(world.begin(), world.end()));
  EXPECT_EQ(listDir(dir), (std::vector<std::string>{"src.jgw", "src.jpeg"}));
  // A TIFF output writes no world file; a PNG writes its own.
  for (const char* out : {"/half.tif", "/half.png"}) {
    SCOPED_TRACE(out);
    EXPECT_EQ(runCommand(tool() + " '" + dir + "/src.jpeg' --mag 0.5 -o '" + dir + out + "' 2>&1", &log), 0)
        << log;
  }
  EXPECT_EQ(readFileBytes(dir + "/src.jgw"), std::vector<uint8_t>(world.begin(), world.end()));
}

}  // namespace

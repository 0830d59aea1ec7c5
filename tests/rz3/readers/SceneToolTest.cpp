#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/rz3/readers/ReaderTestSupport.h"
#include "tests/support/LiftingReference.h"
#include "tests/support/RZ3TestFileBuilder.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TestPaths.h"
#include "tests/support/WaveletTestFiles.h"

using namespace Vantrel;

namespace {

std::string tool() { return readertest::sceneTool(); }
// vx-encode, built beside vx-scene.
std::string encoderTool() {
  return std::filesystem::path(tool()).parent_path().parent_path().string() + "/vx-encode/vx-encode";
}
// A fresh scratch folder holding gray.tif, side x side samples of 7 (side x
// height when a height is given); empty when it cannot be made.
std::string folderWithGrayTiff(const std::string& name, int side, int height = 0) {
  const std::string dir = vxtest::scratchDir() + "/" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string size = std::to_string(side) + " " + std::to_string(height > 0 ? height : side);
  return vxtest::runCommand("gdal_create -q -of GTiff -outsize " + size + " -bands 1 -burn 7 " + dir +
                            "/gray.tif") == 0
             ? dir
             : std::string();
}

std::string lineStarting(const std::string& text, const std::string& prefix) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  return {};
}

// A small RZ4 whose planeset is its last packet, ending where the file does.
std::vector<uint8_t> smallWaveletFile() {
  vxtest::WaveletTestFile file;
  vxtest::WaveletTestImage image;
  image.width = 96;
  image.height = 64;
  image.subblockSize = 16;
  file.images = {image};
  return vxtest::buildWaveletTestFile(file);
}

class SceneTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vxtest::haveProgram(tool())) GTEST_SKIP() << "vx-scene is not built";
    GDALAllRegister();
  }
};

TEST_F(SceneTool, InfoPrintsTheWktThatWasWritten) {
  OGRSpatialReference utm;
  ASSERT_EQ(utm.importFromEPSG(32631), OGRERR_NONE);
  char* wkt = nullptr;
  ASSERT_EQ(utm.exportToWkt(&wkt), OGRERR_NONE);
  vxtest::WaveletTestImage im;
  im.width = 33;
  im.height = 17;
  im.geo = true;
  im.upperLeftX = 440000.5;
  im.upperLeftY = 5000000.5;
  im.xResolution = 1;
  im.yResolution = -1;
  im.classicMetadata = vxtest::classicGeoBlock(0, 0, 1, 1, wkt);
  CPLFree(wkt);
  vxtest::WaveletTestFile file;
  file.images = {im};
  const std::string path = vxtest::scratchDir() + "/info.rz4";
  ASSERT_EQ(vxtest::writeWaveletTestFile(file, path), VX_OK);
  std::string out;
  ASSERT_EQ(vxtest::runCommand(tool() + " " + path + " --info", &out), 0) << out;
  EXPECT_EQ(lineStarting(out, "size: "), "33 x 17");
  EXPECT_EQ(lineStarting(out, "levels: "), "3");
  EXPECT_NE(lineStarting(out, "georeference: ").find("440000.5, 5000000.5"), std::string::npos) << out;
  const std::string printed = lineStarting(out, "WKT: ");
  OGRSpatialReference got;
  ASSERT_EQ(got.importFromWkt(printed.c_str()), OGRERR_NONE) << printed;
  EXPECT_TRUE(got.IsSame(&utm));
}

// A GeoTIFF made by GDAL keeps its coordinate system and position through
// the test encoder and the reader.
TEST_F(SceneTool, EncodedGeoTiffKeepsItsCoordinateSystem) {
  const std::string bin = std::filesystem::path(tool()).parent_path().parent_path().string();
  const std::string encoder = bin + "/vx-encode/vx-encode";
  if (!vxtest::haveProgram(encoder) || !vxtest::haveProgram("gdal_create"))
    GTEST_SKIP() << "vx-encode or gdal_create missing";
  const std::string dir = vxtest::scratchDir();
  const std::string tif = dir + "/utm.tif", rz = dir + "/utm.rz3";
  ASSERT_EQ(vxtest::runCommand("gdal_create -q -of GTiff -outsize 40 24 -bands 1 -burn 7 -a_srs EPSG:32633 "
                               "-a_ullr 500000 4200000 500400 4199760 " +
                               tif),
            0);
  std::string out;
  ASSERT_EQ(vxtest::runCommand(encoder + " " + tif + " " + rz + " --levels 2", &out), 0) << out;
  ASSERT_EQ(vxtest::runCommand(tool() + " " + rz + " --info", &out), 0) << out;
  // Centre of the upper-left pixel of 10 m pixels.
  EXPECT_NE(lineStarting(out, "georeference: ").find("500005, 4199995; resolution 10, -10"),
            std::string::npos)
      << out;
  OGRSpatialReference want, got;
  ASSERT_EQ(want.importFromEPSG(32633), OGRERR_NONE);
  const std::string printed = lineStarting(out, "WKT: ");
  ASSERT_EQ(got.importFromWkt(printed.c_str()), OGRERR_NONE) << out;
  EXPECT_TRUE(got.IsSame(&want));
}

// The encoder replaces its output whole, as the image writers do: a link
// at the name is refused, and the link and the file it names stay as they
// were, for wavelet and RZ2 output alike; the message names the file and
// says why.
TEST_F(SceneTool, EncoderRefusesALinkAtItsOutput) {
  const std::string encoder = encoderTool();
  if (!vxtest::haveProgram(encoder) || !vxtest::haveProgram("gdal_create"))
    GTEST_SKIP() << "vx-encode or gdal_create missing";
  const std::string dir = folderWithGrayTiff("encode-targets", 16);
  ASSERT_FALSE(dir.empty());
  const std::string tif = dir + "/gray.tif";
  std::ofstream(dir + "/victim.txt") << "victim";
  struct Case {
    std::string output;
    const char* message;
  };
  const Case cases[] = {
      {dir + "/link.rz3", "a link at that name is refused (status 1)"},
      {dir + "/link.rz2", "a link at that name is refused"},
      {dir + "/missing/out.rz3", "the folder does not exist (status 1)"},
      {dir + "/missing/out.rz2", "the folder does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    if (c.output.find("/link.") != std::string::npos) {
      ASSERT_EQ(::symlink("victim.txt", c.output.c_str()), 0);
    }
    std::string out;
    EXPECT_EQ(vxtest::runCommand(encoder + " " + tif + " " + c.output + " --levels 2 2>&1", &out), 1) << out;
    EXPECT_NE(out.find("vx-encode: cannot write " + c.output + ": " + c.message), std::string::npos) << out;
  }
  std::ifstream victim(dir + "/victim.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "victim");
  for (const char* link : {"link.rz3", "link.rz2"})
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/" + link)) << link;
}

// The encoder looks at its output's place before it reads or encodes
// anything: a missing folder, a file where the folder should be, a link at
// the name and a folder it may not write into fail with the words the
// write would use. An input that is a pipe nobody writes shows that the
// input was never opened (the open would wait; the timeout only ends a run
// that does); an 8192 x 4096 picture (13 s of work before) takes no more
// than the start of the program.
TEST_F(SceneTool, EncoderChecksItsOutputBeforeTheWork) {
  const std::string encoder = encoderTool();
  if (!vxtest::haveProgram(encoder) || !vxtest::haveProgram("gdal_create"))
    GTEST_SKIP() << "vx-encode or gdal_create missing";
  const std::string dir = folderWithGrayTiff("encode-place", 8192, 4096);
  ASSERT_FALSE(dir.empty());
  const std::string pipe = dir + "/never-written";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
  std::ofstream(dir + "/victim.txt") << "victim";
  ASSERT_EQ(::symlink("victim.txt", (dir + "/link.rz3").c_str()), 0);
  ASSERT_EQ(::symlink("victim.txt", (dir + "/link.rz2").c_str()), 0);
  ASSERT_EQ(::mkdir((dir + "/locked").c_str(), 0555), 0);
  struct Case {
    std::string output;
    const char* message;
    bool asNobody;
  };
  const Case cases[] = {
      {dir + "/missing/out.rz3", "the folder does not exist (status 1)", false},
      {dir + "/missing/out.rz2", "the folder does not exist", false},
      {dir + "/gray.tif/out.rz4", "the folder does not exist (status 1)", false},
      {dir + "/link.rz3", "a link at that name is refused (status 1)", false},
      {dir + "/link.rz2", "a link at that name is refused", false},
      {dir + "/locked/out.rz3", "no permission to write there (status 1)", true},
  };
  auto childSeconds = [] {
    rusage ru{};
    ::getrusage(RUSAGE_CHILDREN, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           1e-6 * double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    for (const std::string& input : {pipe, dir + "/gray.tif"}) {
      SCOPED_TRACE(input);
      const std::string command = "timeout 30 " + encoder + " " + input + " " + c.output + " --levels 2 2>&1";
      std::string out;
      const double before = childSeconds();
      EXPECT_EQ(c.asNobody ? vxtest::runCommandAsNobody(command, &out) : vxtest::runCommand(command, &out), 1)
          << out;
      const double seconds = childSeconds() - before;
      EXPECT_NE(out.find("vx-encode: cannot write " + c.output + ": " + c.message), std::string::npos) << out;
      EXPECT_LT(seconds, 2.0) << "processor seconds";
    }
  }
  std::ifstream victim(dir + "/victim.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "victim");
  EXPECT_TRUE(std::filesystem::is_empty(dir + "/locked"));
}

// Under a file-size limit (RLIMIT_FSIZE, SIGXFSZ at its default, which
// ends a process) the encoder reports the failed write and exits with 1:
// the file that was there stays as it was and no temporary is left.
TEST_F(SceneTool, EncoderUnderAFileSizeLimitKeepsTheOldFile) {
  const std::string encoder = encoderTool();
  if (!vxtest::haveProgram(encoder) || !vxtest::haveProgram("gdal_create"))
    GTEST_SKIP() << "vx-encode or gdal_create missing";
  const std::string dir = folderWithGrayTiff("encode-fsize", 64);
  ASSERT_FALSE(dir.empty());
  const std::string tif = dir + "/gray.tif";
  std::filesystem::create_directories(dir + "/out");
  for (const char* name : {"old.rz3", "old.rz2"}) {
    SCOPED_TRACE(name);
    const std::string output = dir + "/out/" + name;
    std::ofstream(output) << "old";
    std::string out;
    const int status = vxtest::runInChild(
        encoder + " " + tif + " " + output + " --levels 2 2>&1",
        [] {
          const rlimit rl{rlim_t(64), rlim_t(64)};
          ::signal(SIGXFSZ, SIG_DFL);
          return ::setrlimit(RLIMIT_FSIZE, &rl) == 0;
        },
        &out);
    EXPECT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
    EXPECT_NE(out.find("vx-encode: cannot write " + output), std::string::npos) << out;
    std::ifstream kept(output);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir + "/out"), {}), 1)
        << "a temporary was left";
    std::filesystem::remove(output);
  }
}

TEST_F(SceneTool, ScenesMatchThePatternAtFullResolutionAndTheSynthesisWhenEnlarged) {
  vxtest::WaveletTestImage im;
  im.width = 64;
  im.height = 40;
  im.bands = 3;
  im.yiq = true;
  vxtest::WaveletTestImage im16 = im;
  im16.sampleType = 7;
  im16.bands = 1;
  im16.yiq = false;
  const std::string dir = vxtest::scratchDir();
  for (const auto& [image, name] :
       {std::pair{im, std::string("rgb8")}, std::pair{im16, std::string("gray16")}}) {
    SCOPED_TRACE(name);
    vxtest::WaveletTestFile file;
    file.images = {image};
    const std::string path = dir + "/" + name + ".rz4";
    ASSERT_EQ(vxtest::writeWaveletTestFile(file, path), VX_OK);
    for (const char* ext : {".png", image.bands == 3 ? ".ppm" : ".pgm"}) {
      const std::string out = dir + "/" + name + "-crop" + ext;
      std::string log;
      ASSERT_EQ(
          vxtest::runCommand(tool() + " " + path + " --mag 1 --rect 5,3,24,12 --threads 2 -o " + out, &log),
          0)
          << log;
      GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(out.c_str(), GA_ReadOnly));
      ASSERT_NE(ds, nullptr) << out;
      EXPECT_EQ(ds->GetRasterXSize(), 20);
      EXPECT_EQ(ds->GetRasterYSize(), 10);
      ASSERT_EQ(ds->GetRasterCount(), int(image.bands));
      EXPECT_EQ(ds->GetRasterBand(1)->GetRasterDataType(), image.sampleType == 7 ? GDT_UInt16 : GDT_Byte);
      int bad = 0;
      for (int b = 0; b < image.bands; ++b) {
        std::vector<int32_t> px(200);
        ASSERT_EQ(
            ds->GetRasterBand(b + 1)->RasterIO(GF_Read, 0, 0, 20, 10, px.data(), 20, 10, GDT_Int32, 0, 0),
            CE_None);
        for (int y = 0; y < 10; ++y)
          for (int x = 0; x < 20; ++x)
            if (px[size_t(y * 20 + x)] != vxtest::waveletTestSample(image, uint16_t(b), x + 5, y + 3)) ++bad;
      }
      EXPECT_EQ(bad, 0);
      GDALClose(ds);
    }
    // An enlargement is the decoder's synthesis one level above the finest
    // (zero detail subbands), as the numpy lifting computes it.
    std::string why;
    const auto ref = vxtest::liftingReference(readertest::patternImage(image), 0,
                                              image.sampleType == 7 ? 65535 : 255, {-1}, &why);
    if (ref.empty()) GTEST_SKIP() << why;
    const std::string big = dir + "/" + name + "-x2.png";
    ASSERT_EQ(vxtest::runCommand(tool() + " " + path + " --mag 2 --rect 3,2,12,11 -o " + big), 0);
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(big.c_str(), GA_ReadOnly));
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->GetRasterXSize(), 20);
    EXPECT_EQ(ds->GetRasterYSize(), 20);
    int bad = 0;
    for (int b = 0; b < image.bands; ++b) {
      std::vector<int32_t> px(400);
      ASSERT_EQ(ds->GetRasterBand(b + 1)->RasterIO(GF_Read, 0, 0, 20, 20, px.data(), 20, 20, GDT_Int32, 0, 0),
                CE_None);
      for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
          if (px[size_t(y * 20 + x)] != ref[0].at(size_t(b), x + 6, y + 4)) ++bad;
    }
    EXPECT_EQ(bad, 0);
    GDALClose(ds);
  }
}

TEST_F(SceneTool, BadRequestsFailClearly) {
  vxtest::WaveletTestFile file;
  file.images = {vxtest::WaveletTestImage{}};
  const std::string path = vxtest::scratchDir() + "/bad.rz4";
  ASSERT_EQ(vxtest::writeWaveletTestFile(file, path), VX_OK);
  const std::string out = vxtest::scratchDir() + "/bad.png";
  for (const std::string& args : {" --mag 1 --rect 0,0,64,10 -o " + out, " --mag 1 --bands 3 -o " + out,
                                  " --mag 0 -o " + out, " --mag 1 -o " + vxtest::scratchDir() + "/x.webp",
                                  " --mag 1 --bands 0,1 -o " + vxtest::scratchDir() + "/x.ppm"}) {
    SCOPED_TRACE(args);
    EXPECT_NE(vxtest::runCommand(tool() + " " + path + args + " 2>/dev/null"), 0);
  }
  EXPECT_NE(vxtest::runCommand(tool() + " " + vxtest::scratchDir() + "/nothing.rz4 --info 2>/dev/null"), 0);
  // A FIFO without a writer is refused at once (timeout ends a hang).
  const std::string fifo = vxtest::scratchDir() + "/scene.fifo";
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string fifoSaid;
  EXPECT_EQ(vxtest::runCommand("timeout 30 " + tool() + " " + fifo + " --info 2>&1", &fifoSaid), 1)
      << fifoSaid;
  EXPECT_NE(fifoSaid.find(fifo + ": not a regular file"), std::string::npos) << fifoSaid;
  ::unlink(fifo.c_str());
  EXPECT_EQ(vxtest::runCommand("timeout 30 " + tool() + " /dev/zero --info 2>&1", &fifoSaid), 1) << fifoSaid;
  EXPECT_NE(fifoSaid.find("/dev/zero: not a regular file"), std::string::npos) << fifoSaid;
  // Every failure names its status with the status's meaning: a file cut
  // inside its first packet fails with a read status.
  std::filesystem::copy_file(path, path + ".cut", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(path + ".cut", 20);
  std::string said;
  EXPECT_NE(vxtest::runCommand(tool() + " " + path + ".cut --info 2>&1", &said), 0);
  EXPECT_NE(said.find("status 2001: read failed"), std::string::npos) << said;
  EXPECT_EQ(said.find("see the status code"), std::string::npos) << said;
}

// A command that cannot work says what is wrong, in words that point the
// right way, and writes nothing.
TEST_F(SceneTool, MistakesSayWhatIsWrong) {
  vxtest::WaveletTestFile file;
  file.images = {vxtest::WaveletTestImage{}};
  const std::string dir = vxtest::scratchDir() + "/mistakes";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string rz4 = dir + "/pic.rz4";
  ASSERT_EQ(vxtest::writeWaveletTestFile(file, rz4), VX_OK);
  // A GDAL virtual raster, a text file: a format vx-scene does not read.
  const std::string vrt = dir + "/pic.vrt";
  std::ofstream(vrt) << "<VRTDataset rasterXSize=\"64\" rasterYSize=\"48\">\n"
                        "  <VRTRasterBand dataType=\"Byte\" band=\"1\"/>\n</VRTDataset>\n";
  const std::string notJpeg2000 = dir + "/text.jpc";
  std::ofstream(notJpeg2000) << "not a codestream\n";
  const std::string notWavelet = dir + "/text.rz4";
  std::ofstream(notWavelet) << "not a wavelet file\n";
  const std::string out = dir + "/out.png";
  const struct {
    std::string args;
    int status;
    std::string said;
  } cases[] = {
      {rz4 + " -o " + out, 2, "vx-scene: the export needs --mag M, its magnification: 1 full resolution"},
      {rz4 + " --mag 0.25", 2, "vx-scene: the export needs -o OUT"},
      {rz4, 2, "vx-scene: give --info, or --mag M -o OUT to export"},
      {rz4 + " --info -o " + out, 2, "--info prints the properties and writes nothing: leave out -o,"},
      {rz4 + " --info --mag 1 --rect 0,0,1,1", 2, "leave out --mag, --rect,"},
      {rz4 + " --mag", 2, "vx-scene: --mag needs a value"},
      {rz4 + " " + rz4 + " --info", 2, "one FILE or URL only"},
      {"--info", 2, "no FILE or URL"},
      {vrt + " --info", 1,
       "not a format vx-scene reads (status 50607); it reads wavelet files (.rz2 .rz3 .rz4 .orx), JPEG 2000 "
       "files (.jp2 .jpx .jpf .j2k .jpc) and TIFF/GeoTIFF, JPEG, PNG and BMP files, each known by its first "
       "bytes, else by its name"},
      {dir + "/missing.jp2 --info", 1, "missing.jp2: No such file or directory"},
      // Not a JPEG 2000 file by its bytes, but by the name the viewer
      // knows one by: refused as one.
      {notJpeg2000 + " --info", 1,
       "cannot open " + notJpeg2000 +
           " as JPEG 2000: status 50952: the source yielded no stream; it is named as a JPEG 2000 file but "
           "does not start as one"},
      // Streams and addresses that are the viewer's, told apart from paths.
      {"orxlet://127.0.0.1:1/cat/img --info", 1,
       "vx-scene: cannot open orxlet://127.0.0.1:1/cat/img: vx-scene reads files and http, https and jpip "
       "addresses, not orxlet ones; an Orxlet stream is the viewer's: show it with vx-host "
       "src=orxlet://127.0.0.1:1/cat/img"},
      {"'http://127.0.0.1:1/srv/getimage?cat=1' --info", 1,
       "an image server's address (getimage, browse) is the viewer's: show it with vx-host"},
      // Not a wavelet file by its bytes, but by its name: told so, not
      // told that vx-scene reads .rz4 files.
      {notWavelet + " --info", 1,
       "cannot open " + notWavelet +
           ": it is named as a wavelet file but does not start as one (with the bytes "
           "\"vorx\"), nor as a JPEG 2000, TIFF, JPEG, PNG or BMP file (status 50607)"},
      {"file://f" + rz4 + " --info", 1, "names the host f: a local file's address has none (file:///path"},
      // A file's address reads the file; "localhost" is this machine.
      {"file://" + rz4 + " --info", 0, "format: RZ4"},
      {"file://localhost" + rz4 + " --info", 0, "format: RZ4"},
      {"file://LocalHost" + rz4 + " --info", 0, "format: RZ4"},
      // Without its two slashes the address is a path that does not exist.
      {"file:f" + rz4 + " --info", 1,
       "vx-scene: a local file's address is file:///absolute/path (three slashes), or give its path"},
      // The magnifications the file holds (its three levels), and apart
      // from them what --mag takes, each bound printed as it is typed.
      {rz4 + " --info", 0,
       "\nmagnifications: 0.125 to 1 (the levels the file holds)\n--mag takes: 0.015625 to 1048576 (the "
       "reader "
       "enlarges up to 1048576)\n"},
      {rz4 + " --mag 0.0156 -o " + out, 2,
       "vx-scene: magnification 0.0156 is outside 0.015625 to 1048576, the range --mag takes here"},
      // Bands count from 0.
      {rz4 + " --mag 1 --bands 1,2,3 -o " + out, 2,
       "vx-scene: band 3 does not exist: bands count from 0; the image has bands 0 to 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string said;
    EXPECT_EQ(vxtest::runCommand(tool() + " " + c.args + " 2>&1", &said), c.status) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // Options may come before the file.
  std::string info;
  EXPECT_EQ(vxtest::runCommand(tool() + " --info " + rz4, &info), 0) << info;
  EXPECT_NE(info.find("format: RZ4"), std::string::npos) << info;
  // The bounds --info prints are those taken as they are typed. The least,
  // for an image whose shorter side is over 1024 pixels, is 2^-11, which six
  // digits would print below itself (0.000488281); the most, for one over
  // 2048 pixels wide, is below the reader's 2^20, at which it would be
  // wider than an image may be.
  vxtest::WaveletTestImage wide;
  wide.width = 2100, wide.height = 1030, wide.bands = 1, wide.levels = 1;
  file.images = {wide};
  const std::string wideRz4 = dir + "/wide.rz4";
  ASSERT_EQ(vxtest::writeWaveletTestFile(file, wideRz4), VX_OK);
  std::string wideInfo;
  ASSERT_EQ(vxtest::runCommand(tool() + " " + wideRz4 + " --info", &wideInfo), 0) << wideInfo;
  const size_t takes = wideInfo.find("\n--mag takes: ");
  ASSERT_NE(takes, std::string::npos) << wideInfo;
  const std::string least = wideInfo.substr(takes + 14, wideInfo.find(' ', takes + 14) - (takes + 14));
  EXPECT_EQ(least, "0.00048828125") << wideInfo;
  EXPECT_NE(
      wideInfo.find("\n--mag takes: 0.00048828125 to 524288 (the reader enlarges up to 1048576; past 524288 "
                    "the image would be more than 2147483647 pixels a side)\n"),
      std::string::npos)
      << wideInfo;
  std::string said;
  EXPECT_EQ(vxtest::runCommand(tool() + " " + wideRz4 + " --mag 1048576 -o " + out + " 2>&1", &said), 2)
      << said;
  EXPECT_NE(said.find("magnification 1048576 is outside 0.00048828125 to 524288, the range --mag takes here"),
            std::string::npos)
      << said;
  EXPECT_EQ(vxtest::runCommand(tool() + " " + wideRz4 + " --mag " + least + " -o " + out + " 2>&1", &said), 0)
      << said;
  EXPECT_NE(said.find(out + ": 2 x 1, 1 band(s), magnification " + least), std::string::npos) << said;
}

// A damaged or cut file is named as such, with where its damage lies,
// not as a file of another format: 16 bytes inserted into a planeset send
// the walk of the packets to a header that is not one (the lead is sound),
// and an RZ2 file cut in half ends before its header's data.
TEST_F(SceneTool, DamagedAndCutFilesAreNamedSo) {
  std::vector<uint8_t> bytes = smallWaveletFile();
  ASSERT_FALSE(bytes.empty());
  // The planeset is the last packet: it ends where the file does.
  const size_t end = bytes.size();
  bytes.insert(bytes.begin() + long(end - 1000), 16, uint8_t(0xA5));
  const std::string rz4 = vxtest::scratchDir() + "/inserted.rz4";
  std::ofstream(rz4, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
  std::string said;
  EXPECT_EQ(vxtest::runCommand(tool() + " " + rz4 + " --info 2>&1", &said), 1) << said;
  EXPECT_NE(said.find("cannot open " + rz4 + ": the packet header at byte " + std::to_string(end)),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("before that header; status 20"), std::string::npos) << said;

  const std::string dir = folderWithGrayTiff("cut_rz2", 200, 120);
  ASSERT_FALSE(dir.empty());
  const std::string rz2 = dir + "/gray.rz2";
  ASSERT_EQ(vxtest::runCommand(encoderTool() + " " + dir + "/gray.tif " + rz2 + " >/dev/null 2>&1"), 0);
  std::filesystem::resize_file(rz2, std::filesystem::file_size(rz2) / 2);
  EXPECT_EQ(vxtest::runCommand(tool() + " " + rz2 + " --info 2>&1", &said), 1) << said;
  EXPECT_NE(
      said.find("status 8101: read failed: the RZ2 data end before what their header places there (a file "
                "cut short)"),
      std::string::npos)
      << said;
}

// A file cut exactly where a packet would begin shows no broken header: it
// is named by the part it ends without, not by a status shared with every
// missing part.
TEST_F(SceneTool, FileCutWhereAPacketWouldBeginNamesThePartItLacks) {
  const std::vector<uint8_t> bytes = smallWaveletFile();
  ASSERT_GT(bytes.size(), 8u);
  const std::string rz4 = vxtest::scratchDir() + "/cut_on_packet.rz4";
  auto cutAt = [&](size_t size) {
    std::ofstream(rz4, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), long(size));
  };
  // One byte short, the walk names the header of the last packet, the
  // planeset: the file cut there ends on the packet before it.
  cutAt(bytes.size() - 1);
  std::string said;
  ASSERT_EQ(vxtest::runCommand(tool() + " " + rz4 + " --info 2>&1", &said), 1) << said;
  const std::string lead = "the packet header at byte ";
  const size_t at = said.find(lead);
  ASSERT_NE(at, std::string::npos) << said;
  const size_t planeset = std::stoul(said.substr(at + lead.size()));
  const struct {
    size_t size;
    std::string words;
  } cases[] = {
      {8,
       "the file ends at byte 8, where a packet would begin, without any image's header packet: the file "
       "is cut short"},
      {planeset, "the file ends at byte " + std::to_string(planeset) +
                     ", where a packet would begin, without the planeset packet of image 0: the file is cut "
                     "short"},
  };
  for (const auto& c : cases) {
    cutAt(c.size);
    EXPECT_EQ(vxtest::runCommand(tool() + " " + rz4 + " --info 2>&1", &said), 1) << said;
    EXPECT_NE(said.find("cannot open " + rz4 + ": " + c.words), std::string::npos) << said;
  }
}

// A file that opens but whose pixels the decoder refuses: the failure is
// called a read, not a write, and the limit behind its 2012 is named.
TEST_F(SceneTool, ReadFailureNamesTheSideAndTheLimit) {
  vxtest::RZ3TestFile f;
  vxtest::RZ3TestImage image;
  image.subblockSize = 9000;
  f.images = {image};
  const std::vector<uint8_t> bytes = vxtest::buildRZ3File(f);
  const std::string path = vxtest::scratchDir() + "/huge_subblocks.rz3";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (const char* ext : {".png", ".pgm"}) {
    SCOPED_TRACE(ext);
    const std::string out = vxtest::scratchDir() + "/huge_subblocks" + ext;
    std::string said;
    EXPECT_EQ(vxtest::runCommand(tool() + " " + path + " --mag 1 -o " + out + " 2>&1", &said), 1) << said;
    EXPECT_NE(said.find("reading the scene"), std::string::npos) << said;
    EXPECT_EQ(said.find("cannot write"), std::string::npos) << said;
    EXPECT_NE(said.find("subblock size 9000 is above the decoder's limit of 8188; status 2012"),
              std::string::npos)
        << said;
  }
}

}  // namespace

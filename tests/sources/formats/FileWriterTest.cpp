// The file target of every writer: temporary name and rename, world files,
// and what a failed write leaves (nothing).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "foundation/base/VXIOFileStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/model/VXIPixelCodes.h"
#include "foundation/model/VXISceneBuffer.h"
#include "sources/formats/BMPImageWriter.h"
#include "sources/formats/GIFImageWriter.h"
#include "sources/formats/InterleavedRows.h"
#include "sources/formats/JpegImageWriter.h"
#include "sources/formats/PNGImageWriter.h"
#include "sources/formats/TIFFImageWriter.h"
#include "tests/sources/formats/FormatSources.h"
#include "tests/support/MemStreamBytes.h"
#include "tests/support/formats/FaultyStream.h"
#include "tests/support/formats/FormatTestSupport.h"

using namespace Vantrel;
using namespace vxtest;

namespace {

// What each writer may answer when its output cannot take the bytes: its
// own statuses for a failed write, never the general failure (1) that says
// nothing about what failed. TIFF names the step (opening, a scanline, the
// directory at the close, or libtiff's own report of the error); BMP, which
// has no library, answers as the TIFF writer does for a failed write.
const std::vector<VXStatus> kTiffWriteFailures = {VX_ERR_TIFFW_OPEN, VX_ERR_TIFFW_WRITE, VX_ERR_TIFFW_LIBRARY,
                                                  VX_ERR_TIFFW_SCANLINE};
const std::vector<VXStatus> kJpegWriteFailures = {VX_ERR_WRITER_LONGJMP};
const std::vector<VXStatus> kPngWriteFailures = {VX_ERR_PNGW_LIBRARY};
const std::vector<VXStatus> kGifWriteFailures = {VX_ERR_GIFW_WRITE};
const std::vector<VXStatus> kBmpWriteFailures = {VX_ERR_TIFFW_WRITE};

// One entry per writer: how to make it (optionally with a faulty output)
// and initialise it over a source it accepts.
struct WriterKind {
  const char* name;
  const char* extension;
  const char* worldExtension;
  std::function<std::unique_ptr<VXIGeoFileImageWriter>(Fault)> make;
  std::function<VXStatus(VXIGeoFileImageWriter&, VXIImageStage*)> init;
  std::vector<VXStatus> writeFailures;
};

std::vector<WriterKind> writerKinds() {
  return {
      {"tiff", "tif", "tfw",
       [](Fault f) { return std::make_unique<FaultyOutput<TIFFImageWriter>>(f, false); },
       [](VXIGeoFileImageWriter& w, VXIImageStage* s) {
         return static_cast<TIFFImageWriter&>(w).initialize(s);
       },
       kTiffWriteFailures},
      {"geotiff", "tif", "tfw", [](Fault f) { return std::make_unique<FaultyOutput<GeoTIFFImageWriter>>(f); },
       [](VXIGeoFileImageWriter& w, VXIImageStage* s) {
         return static_cast<TIFFImageWriter&>(w).initialize(s);
       },
       kTiffWriteFailures},
      {"jpeg", "jpg", "jgw", [](Fault f) { return std::make_unique<FaultyOutput<JpegImageWriter>>(f); },
       [](VXIGeoFileImageWriter& w, VXIImageStage* s) {
         return static_cast<JpegImageWriter&>(w).initialize(s);
       },
       kJpegWriteFailures},
      {"png", "png", "pgw", [](Fault f) { return std::make_unique<FaultyOutput<PNGImageWriter>>(f); },
       [](VXIGeoFileImageWriter& w, VXIImageStage* s) {
         return static_cast<PNGImageWriter&>(w).initialize(s);
       },
       kPngWriteFailures},
      {"bmp", "bmp", "bpw", [](Fault f) { return std::make_unique<FaultyOutput<BMPImageWriter>>(f); },
       [](VXIGeoFileImageWriter& w, VXIImageStage* s) {
         return static_cast<BMPImageWriter&>(w).initialize(s);
       },
       kBmpWriteFailures},
      {"gif", "gif", "gfw", [](Fault f) { return std::make_unique<FaultyOutput<GIFImageWriter>>(f); },
       [](VXIGeoFileImageWriter& w, VXIImageStage* s) {
         return static_cast<GIFImageWriter&>(w).initialize(s);
       },
       kGifWriteFailures},
  };
}

class EveryWriter : public ::testing::TestWithParam<size_t> {
 protected:
  const WriterKind kind = writerKinds()[GetParam()];
};

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::string kindName(const ::testing::TestParamInfo<size_t>& info) { return writerKinds()[info.param].name; }

// Faults at a table of byte counts: short writes, a failing close, seeks
// and tells that fail (as when a seek's flush finds the disk full), and
// bytes lost with the error reported late, in the stream's error state or
// only at the close. Whenever a fault took effect the write reports a
// failure and leaves no file and no world file, and a file that was there
// before is kept byte for byte; a fault that never took effect (a writer
// that does not seek) leaves exactly the good output.
TEST_P(EveryWriter, FailedWriteLeavesNothingAndKeepsOldFile) {
  auto source = makeNoisySource(VXI_CS_RGB, 3, 300, 200, utmGeo());
  auto writeTo = [&](const std::string& dir, Fault fault) {
    auto writer = kind.make(fault);
    EXPECT_EQ(kind.init(*writer, source.get()), VX_OK);
    EXPECT_EQ(writer->setOutputFileSpec(VXFilePath((dir + "/out." + kind.extension).c_str(), VX_TEXT_UTF8)),
              VX_OK);
    writer->setWorldFileSupport(true);
    EXPECT_EQ(writer->setStripHeight(64), VX_OK);
    return writer->write(wholeScene(*source));
  };
  // The size of a good write places the faults: at the start, inside the
  // first output block, at block edges, in the middle, at the last byte.
  const std::string probe = freshDir(std::string("size-") + kind.name);
  ASSERT_EQ(writeTo(probe, Fault{}), VX_OK);
  const std::vector<uint8_t> good = readFileBytes(probe + "/out." + kind.extension);
  const uint64_t size = good.size();
  ASSERT_GT(size, 4097u);
  struct Case {
    std::string name;
    Fault fault;
    bool mustFire;
  };
  std::vector<Case> cases;
  for (uint64_t at : {uint64_t{0}, uint64_t{1}, uint64_t{100}, uint64_t{4095}, uint64_t{4096}, uint64_t{4097},
                      size / 2, size - 1})
    cases.push_back({"short write at " + std::to_string(at), Fault{at}, true});
  cases.push_back({"close", Fault{UINT64_MAX, true}, true});
  for (uint64_t at : {uint64_t{0}, uint64_t{4096}, size / 2, size - 1, size}) {
    Fault seek;
    seek.failSeekAfter = at;
    cases.push_back({"seek fails after " + std::to_string(at), seek, false});
  }
  for (uint64_t at : {uint64_t{0}, uint64_t{4096}, size / 2, size - 1}) {
    Fault late;
    late.dropAfter = at;
    cases.push_back({"bytes lost after " + std::to_string(at), late, true});
    late.dropShowsAtClose = true;
    cases.push_back({"bytes lost after " + std::to_string(at) + ", seen at close", late, true});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool fired = false;
    c.fault.fired = &fired;
    const std::string dir = freshDir(std::string("fail-") + kind.name);
    const std::string out = dir + "/out." + kind.extension;
    writeFileBytes(out, {'o', 'l', 'd'});
    const VXStatus status = writeTo(dir, c.fault);
    if (c.mustFire) {
      EXPECT_TRUE(fired);
    }
    if (fired) {
      EXPECT_THAT(status, ::testing::AnyOfArray(kind.writeFailures));
      EXPECT_EQ(listDir(dir), std::vector<std::string>{std::string("out.") + kind.extension});
      EXPECT_EQ(readFileBytes(out), (std::vector<uint8_t>{'o', 'l', 'd'}));
    } else {
      EXPECT_EQ(status, VX_OK);
      EXPECT_TRUE(readFileBytes(out) == good);
    }
  }
}

// A source that fails in its third strip: no output, no world file.
TEST_P(EveryWriter, ReadFailureInThirdStripLeavesNoFile) {
  auto source = makeSource(VXI_CS_RGB, 3, VXI_DT_UINT8, 40, 100, utmGeo());
  source->failDecodeStrip(VX_ERR_RZ3_READ, 2);
  const std::string dir = freshDir(std::string("strip-") + kind.name);
  auto writer = kind.make(Fault{});
  ASSERT_EQ(kind.init(*writer, source.get()), VX_OK);
  ASSERT_EQ(writer->setOutputFileSpec((dir + "/out." + kind.extension).c_str()), VX_OK);
  writer->setWorldFileSupport(true);
  ASSERT_EQ(writer->setStripHeight(16), VX_OK);
  EXPECT_EQ(writer->write(wholeScene(*source)), VX_ERR_RZ3_READ);
  EXPECT_TRUE(listDir(dir).empty());
}

// A scene whose georeference is not finite (the origin of column 10 of
// steps of 1e308) has no world file or GeoTIFF keys that hold it: refused
// before anything is made, with world files on (the GeoTIFF writer with
// its keys whatever the switch).
TEST_P(EveryWriter, GeoreferenceThatIsNotFiniteIsRefusedBeforeAnythingIsWritten) {
  auto source =
      makeSource(VXI_CS_RGB, 3, VXI_DT_UINT8, 40, 30, VXIGeoCoord(0, 0, 1e308, -1e308, 0, 0, nullptr));
  const std::string dir = freshDir(std::string("infinite-") + kind.name);
  auto writer = kind.make(Fault{});
  ASSERT_EQ(kind.init(*writer, source.get()), VX_OK);
  ASSERT_EQ(writer->setOutputFileSpec((dir + "/out." + kind.extension).c_str()), VX_OK);
  writer->setWorldFileSupport(true);
  EXPECT_EQ(writer->write(VXIScene(10, 0, 20, 15, 1.0)), VX_ERR_GEOREFERENCE_VALUE);
  EXPECT_TRUE(listDir(dir).empty());
  writer->setWorldFileSupport(false);
  EXPECT_EQ(writer->write(VXIScene(10, 0, 20, 15, 1.0)),
            std::string(kind.name) == "geotiff" ? VX_ERR_GEOREFERENCE_VALUE : VX_OK);
}

// A successful write leaves exactly the output and its world file, whose
// six numbers are those of the scene's georeference.
TEST_P(EveryWriter, SuccessLeavesOutputAndWorldFile) {
  auto source = makeSource(VXI_CS_RGB, 3, VXI_DT_UINT8, 40, 30, utmGeo());
  const std::string dir = freshDir(std::string("ok-") + kind.name);
  auto writer = kind.make(Fault{});
  ASSERT_EQ(kind.init(*writer, source.get()), VX_OK);
  ASSERT_EQ(writer->setOutputFileSpec((dir + "/out." + kind.extension).c_str()), VX_OK);
  writer->setWorldFileSupport(true);
  // Columns 4.., rows 2.. at full resolution: the origin moves by 4 and 2
  // pixels.
  ASSERT_EQ(writer->write(VXIScene(4, 2, 20, 10, 1.0)), VX_OK);
  EXPECT_EQ(listDir(dir),
            sorted({std::string("out.") + kind.extension, std::string("out.") + kind.worldExtension}));
  const std::vector<uint8_t> text = readFileBytes(dir + "/out." + kind.worldExtension);
  EXPECT_EQ(std::string(text.begin(), text.end()), "20\n0\n0\n-20\n500090\n4199970\n");
}

// A caller's stream: bytes go there only, the stream stays open, and no
// world file is written (there is no name to give it).
TEST_P(EveryWriter, StreamTargetAfterPathWritesOnlyToStream) {
  auto source = makeNoisySource(VXI_CS_RGB, 3, 20, 10, utmGeo());
  const std::string dir = freshDir(std::string("stream-") + kind.name);
  auto stream = emptyMemStream();
  auto writer = kind.make(Fault{});
  ASSERT_EQ(kind.init(*writer, source.get()), VX_OK);
  ASSERT_EQ(writer->setOutputFileSpec((dir + "/out." + kind.extension).c_str()), VX_OK);
  ASSERT_EQ(writer->setOutputStream(stream.get()), VX_OK);
  writer->setWorldFileSupport(true);
  ASSERT_EQ(writer->write(wholeScene(*source)), VX_OK);
  EXPECT_TRUE(stream->isOpen());
  EXPECT_GT(bytesOf(*stream).size(), 100u);
  EXPECT_TRUE(listDir(dir).empty());
}

// Something that must not be replaced at the world file's name (a symbolic
// link to a file or to nothing, a folder) fails the write with 50005 and
// nothing of it stays: the link and the file it names, and the image that
// was there before, are as they were. A new image beside the old world
// file would claim the old georeference.
TEST_P(EveryWriter, WorldFileThatCannotBeReplacedKeepsTheOldImage) {
  auto source = makeSource(VXI_CS_RGB, 3, VXI_DT_UINT8, 40, 30, utmGeo());
  const std::string world = std::string("out.") + kind.worldExtension;
  const std::string image = std::string("out.") + kind.extension;
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  for (const char* what : {"link", "dangling link", "folder"}) {
    SCOPED_TRACE(what);
    const std::string dir = freshDir(std::string("wlink-") + kind.name);
    writeFileBytes(dir + "/" + image, old);
    writeFileBytes(dir + "/victim.txt", {'v'});
    const std::string at = dir + "/" + world;
    const std::string w(what);
    if (w == "folder") {
      ASSERT_EQ(::mkdir(at.c_str(), 0755), 0);
    } else {
      ASSERT_EQ(::symlink(w == "link" ? "victim.txt" : "missing.txt", at.c_str()), 0);
    }
    auto writer = kind.make(Fault{});
    ASSERT_EQ(kind.init(*writer, source.get()), VX_OK);
    ASSERT_EQ(writer->setOutputFileSpec((dir + "/" + image).c_str()), VX_OK);
    writer->setWorldFileSupport(true);
    EXPECT_EQ(writer->write(wholeScene(*source)), VX_ERR_WORLD_FILE_WRITE);
    EXPECT_EQ(readFileBytes(dir + "/victim.txt"), std::vector<uint8_t>{'v'});
    EXPECT_EQ(readFileBytes(dir + "/" + image), old);
    EXPECT_EQ(listDir(dir), sorted({image, world, "victim.txt"}));
    struct stat st {};
    ASSERT_EQ(::lstat(at.c_str(), &st), 0);
    EXPECT_TRUE(w == "folder" ? S_ISDIR(st.st_mode) : S_ISLNK(st.st_mode));
  }
}

TEST_P(EveryWriter, NoTargetIs50011AndCreatesNothing) {
  auto source = makeSource(VXI_CS_RGB, 3, VXI_DT_UINT8, 20, 10);
  auto writer = kind.make(Fault{});
  ASSERT_EQ(kind.init(*writer, source.get()), VX_OK);
  EXPECT_EQ(writer->write(wholeScene(*source)), VX_ERR_WRITER_NO_OUTPUT);
}

// A caller's stream that cannot take the bytes (/dev/full) fails the
// write; the stream is the caller's, so nothing is deleted.
TEST_P(EveryWriter, FullDeviceStreamFails) {
  auto source = makeNoisySource(VXI_CS_RGB, 3, 300, 200);
  VXIOFileStream full;
  ASSERT_EQ(full.init(VXFilePath("/dev/full", VX_TEXT_UTF8), "wb"), VX_OK);
  ASSERT_EQ(full.open(), VX_OK);
  auto writer = kind.make(Fault{});
  ASSERT_EQ(kind.init(*writer, source.get()), VX_OK);
  ASSERT_EQ(writer->setOutputStream(&full), VX_OK);
  EXPECT_THAT(writer->write(wholeScene(*source)), ::testing::AnyOfArray(kind.writeFailures));
  (void)full.close();  // its failure is the device's, already seen above
}

INSTANTIATE_TEST_SUITE_P(Writers, EveryWriter, ::testing::Range<size_t>(0, writerKinds().size()), kindName);

// Runs one write per limit in a child process under a real file-size
// limit: the kernel's RLIMIT_FSIZE, with SIGXFSZ ignored so that a write
// past the limit fails with EFBIG as on a full disk instead of ending the
// process. Returns the child; it sends the writer's status for each limit
// through the pipe.
pid_t startUnderSizeLimits(const std::function<VXStatus(size_t)>& write, const std::vector<uint64_t>& limits,
                           int pipeOut) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::signal(SIGXFSZ, SIG_IGN);
  std::vector<VXStatus> results;
  for (size_t i = 0; i < limits.size(); ++i) {
    rlimit rl{rlim_t(limits[i]), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(3);
    results.push_back(write(i));
  }
  const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
  const ssize_t bytes = ssize_t(results.size() * sizeof(VXStatus));
  const bool sent =
      ::setrlimit(RLIMIT_FSIZE, &none) == 0 && ::write(pipeOut, results.data(), size_t(bytes)) == bytes;
  ::_exit(sent ? 0 : 3);
}

// Every writer, with 8-bit and 16-bit (12-bit JPEG) samples, at a sweep of
// file-size limits from nothing to the whole file, over a file that was
// there before: each run either reports a failure, named by the writer's
// own status for a failed write, and leaves the old file as it was, or
// reports success and leaves exactly the file that an
// unlimited write makes, which GDAL reads whole. Never a success with a
// broken file, never a temporary file left behind.
TEST(FileSizeLimit, LeavesOldFileOrCompleteNewOne) {
  struct Config {
    const char* name;
    const char* extension;
    std::function<std::unique_ptr<VXIGeoFileImageWriter>(VXIImageStage*)> make;
    VXICountedRef<SyntheticImageReader> source;
    const char* gdalType;
    std::vector<VXStatus> writeFailures;
  };
  auto init = [](auto writer, VXIImageStage* s) -> std::unique_ptr<VXIGeoFileImageWriter> {
    return writer->initialize(s) == VX_OK ? std::move(writer) : nullptr;
  };
  auto tiff = [&](VXIImageStage* s) { return init(std::make_unique<TIFFImageWriter>(false), s); };
  auto geotiff = [&](VXIImageStage* s) { return init(std::make_unique<GeoTIFFImageWriter>(), s); };
  auto jpeg = [&](VXIImageStage* s) { return init(std::make_unique<JpegImageWriter>(), s); };
  auto png = [&](VXIImageStage* s) { return init(std::make_unique<PNGImageWriter>(), s); };
  auto gif = [&](VXIImageStage* s) { return init(std::make_unique<GIFImageWriter>(), s); };
  auto bmp = [&](VXIImageStage* s) { return init(std::make_unique<BMPImageWriter>(), s); };
  auto rgb8 = [] { return makeNoisySource(VXI_CS_RGB, 3, 256, 160, utmGeo()); };
  // 12-bit noise, so that JPEG's output too is larger than a few buffers.
  auto gray16 = [] {
    SyntheticImageReader::Config config;
    config.width = 256;
    config.height = 160;
    config.pixel = VXIPixel(VXI_CS_GRAY, 1, VXI_DT_UINT16, nullptr);
    config.formula = [](int, int col, int row, double) {
      uint32_t v = uint32_t(col) * 40503u ^ uint32_t(row) * 2246822519u;
      v ^= v >> 13;
      v *= 2654435761u;
      return double(v >> 20);
    };
    return SyntheticImageReader::createRef(config);
  };
  const Config configs[] = {
      {"tiff", "tif", tiff, rgb8(), "Byte", kTiffWriteFailures},
      {"geotiff", "tif", geotiff, rgb8(), "Byte", kTiffWriteFailures},
      {"tiff16", "tif", tiff, gray16(), "UInt16", kTiffWriteFailures},
      {"jpeg", "jpg", jpeg, rgb8(), "Byte", kJpegWriteFailures},
      {"jpeg12", "jpg", jpeg, gray16(), "UInt16", kJpegWriteFailures},
      {"png", "png", png, rgb8(), "Byte", kPngWriteFailures},
      {"png16", "png", png, gray16(), "UInt16", kPngWriteFailures},
      {"gif", "gif", gif, rgb8(), "Byte", kGifWriteFailures},
      {"bmp", "bmp", bmp, rgb8(), "Byte", kBmpWriteFailures},
  };
  auto writeTo = [](const Config& c, const std::string& path) {
    std::unique_ptr<VXIGeoFileImageWriter> writer = c.make(c.source.get());
    if (!writer || writer->setOutputFileSpec(VXFilePath(path.c_str(), VX_TEXT_UTF8)) != VX_OK ||
        writer->setStripHeight(64) != VX_OK)
      return VX_ERR_FAILURE;
    return writer->write(wholeScene(*c.source));
  };
  struct Sweep {
    std::vector<uint8_t> good;
    std::vector<uint64_t> limits;
    std::vector<std::string> dirs;
    pid_t child = -1;
    int pipe[2] = {-1, -1};
  };
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  std::vector<Sweep> sweeps(std::size(configs));
  std::string program = "from osgeo import gdal\n";
  for (size_t k = 0; k < sweeps.size(); ++k) {
    const Config& c = configs[k];
    Sweep& w = sweeps[k];
    const std::string ref = freshDir(std::string("fsize-ref-") + c.name) + "/out." + c.extension;
    ASSERT_EQ(writeTo(c, ref), VX_OK) << c.name;
    program += "d = gdal.Open('" + ref + "')\nt = d.GetRasterBand(1).DataType\nprint('" + c.name +
               "', d.RasterXSize, d.RasterYSize, gdal.GetDataTypeName(t), len(d.ReadRaster()) == "
               "d.RasterXSize * d.RasterYSize * d.RasterCount * gdal.GetDataTypeSize(t) // 8)\n";
    w.good = readFileBytes(ref);
    const uint64_t size = w.good.size();
    ASSERT_GT(size, 16384u) << c.name;
    // From nothing through the stdio buffer's edges and the middle to the
    // last few bytes, where a format's closing data (a TIFF directory, the
    // end chunk or marker) goes out, after a seek for some.
    w.limits = {0, 4095, 4096, size / 2};
    for (uint64_t back : {8192u, 4096u, 1000u, 100u, 1u, 0u}) w.limits.push_back(size - back);
    for (uint64_t limit : w.limits) {
      w.dirs.push_back(freshDir(std::string("fsize-") + c.name + "-" + std::to_string(limit)));
      writeFileBytes(w.dirs.back() + "/out." + c.extension, old);
    }
    // One child per writer; the children run at once.
    ASSERT_EQ(::pipe(w.pipe), 0);
    w.child = startUnderSizeLimits([&](size_t i) { return writeTo(c, w.dirs[i] + "/out." + c.extension); },
                                   w.limits, w.pipe[1]);
    ::close(w.pipe[1]);
  }
  // The complete files, read whole by an independent reader.
  int rc = 0;
  const std::string read = runPython(program, &rc);
  EXPECT_EQ(rc, 0) << read;
  for (size_t k = 0; k < sweeps.size(); ++k) {
    const Config& c = configs[k];
    Sweep& w = sweeps[k];
    SCOPED_TRACE(c.name);
    EXPECT_NE(read.find(std::string(c.name) + " 256 160 " + c.gdalType + " True"), std::string::npos) << read;
    std::vector<VXStatus> results(w.limits.size(), VX_ERR_FAILURE);
    const ssize_t bytes = ssize_t(results.size() * sizeof(VXStatus));
    const ssize_t got = ::read(w.pipe[0], results.data(), size_t(bytes));
    ::close(w.pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(w.child, &status, 0), w.child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == bytes);
    for (size_t i = 0; i < w.limits.size(); ++i) {
      SCOPED_TRACE("limit " + std::to_string(w.limits[i]));
      const std::string out = w.dirs[i] + "/out." + c.extension;
      EXPECT_EQ(listDir(w.dirs[i]), std::vector<std::string>{std::string("out.") + c.extension});
      if (results[i] == VX_OK) {
        EXPECT_TRUE(readFileBytes(out) == w.good);
      } else {
        EXPECT_THAT(results[i], ::testing::AnyOfArray(c.writeFailures));
        EXPECT_EQ(readFileBytes(out), old);
      }
      // Enough room for the whole file always succeeds.
      if (w.limits[i] >= w.good.size()) {
        EXPECT_EQ(results[i], VX_OK);
      }
    }
  }
}

// A file written over another, the image and its world file alike, keeps
// the old one's permission bits, whatever the process's umask would give a
// new file, and replaces it by a rename: a hard link to the old file keeps
// the old bytes.
TEST(FileTarget, ReplacedFileKeepsPermissionBits) {
  auto source = makeSource(VXI_CS_RGB, 3, VXI_DT_UINT8, 8, 8, utmGeo());
  for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0755)}) {
    SCOPED_TRACE(mode);
    const std::string dir = freshDir("mode");
    for (const char* name : {"out.tif", "out.tfw"}) {
      const std::string file = dir + "/" + name;
      writeFileBytes(file, {'o', 'l', 'd'});
      ASSERT_EQ(::chmod(file.c_str(), mode), 0);
      ASSERT_EQ(::link(file.c_str(), (file + ".kept").c_str()), 0);
    }
    TIFFImageWriter writer(false);
    ASSERT_EQ(writer.initialize(source.get()), VX_OK);
    ASSERT_EQ(writer.setOutputFileSpec((dir + "/out.tif").c_str()), VX_OK);
    writer.setWorldFileSupport(true);
    ASSERT_EQ(writer.write(wholeScene(*source)), VX_OK);
    for (const char* name : {"out.tif", "out.tfw"}) {
      SCOPED_TRACE(name);
      const std::string file = dir + "/" + name;
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, mode);
      EXPECT_GT(st.st_size, 3);
      EXPECT_EQ(readFileBytes(file + ".kept"), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
  }
}

// A symbolic link at the output path is refused with 50004: the link, the
// file it names and the folder stay as they were (a dangling link does not
// become a file). A link to a device is written through and stays a link.
TEST(FileTarget, SymbolicLinkIsRefusedNotReplaced) {
  auto source = makeSource(VXI_CS_RGB, 3, VXI_DT_UINT8, 8, 8);
  const std::string dir = freshDir("link");
  writeFileBytes(dir + "/target.png", {'o', 'l', 'd'});
  ASSERT_EQ(::symlink("target.png", (dir + "/out.png").c_str()), 0);
  ASSERT_EQ(::symlink("missing.png", (dir + "/dangling.png").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", (dir + "/null.png").c_str()), 0);
  auto writeTo = [&](const std::string& name) {
    PNGImageWriter writer;
    EXPECT_EQ(writer.initialize(source.get()), VX_OK);
    EXPECT_EQ(writer.setOutputFileSpec((dir + "/" + name).c_str()), VX_OK);
    return writer.write(wholeScene(*source));
  };
  EXPECT_EQ(writeTo("out.png"), VX_ERR_WRITER_OPEN);
  EXPECT_EQ(writeTo("dangling.png"), VX_ERR_WRITER_OPEN);
  EXPECT_EQ(writeTo("null.png"), VX_OK);
  EXPECT_EQ(listDir(dir), sorted({"dangling.png", "null.png", "out.png", "target.png"}));
  for (const char* link : {"out.png", "dangling.png", "null.png"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((dir + "/" + link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
  EXPECT_EQ(readFileBytes(dir + "/target.png"), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

TEST(WorldFileName, DerivedFromOutputExtension) {
  auto source = makeSource(VXI_CS_RGB, 3, VXI_DT_UINT8, 8, 8, utmGeo());
  const std::pair<const char*, const char*> cases[] = {
      {"out.tif", "out.tfw"}, {"OUT.TIF", "OUT.TFW"}, {"out.x", "out.xxx"}};
  for (const auto& [name, world] : cases) {
    const std::string dir = freshDir("wfname");
    TIFFImageWriter writer(false);
    ASSERT_EQ(writer.initialize(source.get()), VX_OK);
    ASSERT_EQ(writer.setOutputFileSpec((dir + "/" + name).c_str()), VX_OK);
    writer.setWorldFileSupport(true);
    ASSERT_EQ(writer.write(wholeScene(*source)), VX_OK);
    EXPECT_EQ(listDir(dir), sorted({name, world}));
  }
}

}  // namespace

namespace {

// The writers' interleaving (typed paths and the shuffle kernel for three
// byte bands) against a plain loop, for widths around the kernel's 16
// pixels and buffers wider than their window.
TEST(InterleavedRows, EqualsPlainLoop) {
  for (VXIDataType type : {VXI_DT_UINT8, VXI_DT_UINT16}) {
    for (uint16_t bands : {uint16_t(1), uint16_t(3), uint16_t(4), uint16_t(5)}) {
      for (int cols : {1, 15, 16, 17, 33, 100}) {
        SCOPED_TRACE(std::to_string(type) + " " + std::to_string(bands) + " " + std::to_string(cols));
        const int rows = 3, total = cols + 5;
        const int bytes = type == VXI_DT_UINT8 ? 1 : 2;
        std::vector<std::vector<uint8_t>> data(bands, std::vector<uint8_t>(size_t(total) * rows * bytes));
        std::vector<void*> pointers;
        for (uint16_t b = 0; b < bands; ++b) {
          for (size_t i = 0; i < data[b].size(); ++i) data[b][i] = uint8_t(i * 7 + b * 31 + 3);
          pointers.push_back(data[b].data());
        }
        const VXIPixel pixel(VXI_CS_MULTISPECTRAL, bands, type, nullptr);
        VXISceneBuffer buffer(pixel, total, rows, 0, 0, cols, rows, pointers.data());
        std::vector<uint8_t> out(size_t(cols) * rows * bands * bytes, 0xEE);
        ASSERT_EQ(interleaveRows(buffer, out.data()), VX_OK);
        for (int r = 0; r < rows; ++r)
          for (int c = 0; c < cols; ++c)
            for (int b = 0; b < bands; ++b)
              for (int k = 0; k < bytes; ++k)
                ASSERT_EQ(out[((size_t(r) * cols + c) * bands + b) * bytes + k],
                          data[b][(size_t(r) * total + c) * bytes + k]);
      }
    }
  }
}

}  // namespace

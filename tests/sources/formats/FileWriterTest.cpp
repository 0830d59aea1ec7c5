// The file target of every writer: temporary name and rename, world files,
// and what a failed write leaves (nothing).

#include <gtest/gtest.h>

#include <algorithm>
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

// One entry per writer: how to make it (optionally with a faulty output)
// and initialise it over a source it accepts.
struct WriterKind {
  const char* name;
  const char* extension;
  const char* worldExtension;
  std::function<std::unique_ptr<VXIGeoFileImageWriter>(Fault)> make;
  std::function<VXStatus(VXIGeoFileImageWriter&, VXIImageStage*)> init;
};

std::vector<WriterKind> writerKinds() {
  return {
      {"tiff", "tif", "tfw",
       [](Fault f) { return std::make_unique<FaultyOutput<TIFFImageWriter>>(f, false); },
       [](VXIGeoFileImageWriter& w, VXIImageStage* s) {
         return static_cast<TIFFImageWriter&>(w).initialize(s);
       }},
      {"geotiff", "tif", "tfw", [](Fault f) { return std::make_unique<FaultyOutput<GeoTIFFImageWriter>>(f); },
       [](VXIGeoFileImageWriter& w, VXIImageStage* s) {
         return static_cast<TIFFImageWriter&>(w).initialize(s);
       }},
      {"jpeg", "jpg", "jgw", [](Fault f) { return std::make_unique<FaultyOutput<JpegImageWriter>>(f); },
       [](VXIGeoFileImageWriter& w, VXIImageStage* s) {
         return static_cast<JpegImageWriter&>(w).initialize(s);
       }},
      {"png", "png", "pgw", [](Fault f) { return std::make_unique<FaultyOutput<PNGImageWriter>>(f); },
       [](VXIGeoFileImageWriter& w, VXIImageStage* s) {
         return static_cast<PNGImageWriter&>(w).initialize(s);
       }},
      {"bmp", "bmp", "bpw", [](Fault f) { return std::make_unique<FaultyOutput<BMPImageWriter>>(f); },
       [](VXIGeoFileImageWriter& w, VXIImageStage* s) {
         return static_cast<BMPImageWriter&>(w).initialize(s);
       }},
      {"gif", "gif", "gfw", [](Fault f) { return std::make_unique<FaultyOutput<GIFImageWriter>>(f); },
       [](VXIGeoFileImageWriter& w, VXIImageStage* s) {
         return static_cast<GIFImageWriter&>(w).initialize(s);
       }},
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

// Short writes at a table of byte counts, and a failing close: the write
// reports a failure and leaves no file and no world file; a file that was
// there before is kept byte for byte.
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
  const uint64_t size = readFileBytes(probe + "/out." + kind.extension).size();
  ASSERT_GT(size, 4097u);
  std::vector<Fault> faults;
  for (uint64_t at : {uint64_t{0}, uint64_t{1}, uint64_t{100}, uint64_t{4095}, uint64_t{4096}, uint64_t{4097},
                      size / 2, size - 1})
    faults.push_back({at, false});
  faults.push_back({UINT64_MAX, true});
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.failClose ? std::string("close") : std::to_string(fault.failAfter));
    const std::string dir = freshDir(std::string("fail-") + kind.name);
    const std::string out = dir + "/out." + kind.extension;
    writeFileBytes(out, {'o', 'l', 'd'});
    EXPECT_NE(writeTo(dir, fault), VX_OK);
    EXPECT_EQ(listDir(dir), std::vector<std::string>{std::string("out.") + kind.extension});
    EXPECT_EQ(readFileBytes(out), (std::vector<uint8_t>{'o', 'l', 'd'}));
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
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "20.000000000000000\n0.000000000000000\n0.000000000000000\n-20.000000000000000\n"
            "500090.000000000000000\n4199970.000000000000000\n");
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
  EXPECT_NE(writer->write(wholeScene(*source)), VX_OK);
  (void)full.close();  // its failure is the device's, already seen above
}

INSTANTIATE_TEST_SUITE_P(Writers, EveryWriter, ::testing::Range<size_t>(0, writerKinds().size()), kindName);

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

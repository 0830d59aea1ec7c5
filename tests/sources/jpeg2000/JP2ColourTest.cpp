// A JP2 drawn as its header boxes say (palette, channel definitions, sYCC),
// against opj_decompress on files made at test time from a real picture:
// single-box changes to opj_compress output, and GDAL's paletted JP2. Then
// what the header boxes refuse, the boxes' statuses, and metadata boxes
// that cost only their own metadata.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

#include "foundation/base/VXStatusText.h"
#include "foundation/model/VXIPixelLookupTable.h"
#include "sources/jpeg2000/JPXBox.h"
#include "sources/jpeg2000/Jpeg2000ReaderManager.h"
#include "tests/sources/jpeg2000/J2KTestUtils.h"
#include "tests/support/PeakHeap.h"

using namespace Vantrel;
using namespace vxtest;
namespace jb = vxtest::jp2box;

namespace {

constexpr int kW = 256, kH = 128;

std::string dir() { return scratchDir() + "/jp2colour"; }

bool toolsThere() {
  return j2ktools::available() && runCommand("gdal_translate --version >/dev/null 2>&1") == 0;
}

// The earth picture at kW x kH as planar 8-bit raw files: RGB, YCbCr (as
// PIL converts it: full range, the sYCC equations), gray, and an opacity
// plane that is not the gray one.
bool makePlanes() {
  static int made = -1;
  if (made >= 0) return made == 1;
  (void)runCommand("mkdir -p '" + dir() + "'");
  const std::string script =
      "import numpy as n\nfrom PIL import Image\n"
      "im=Image.open('/usr/share/xplanet/images/earth.jpg').convert('RGB').resize((" +
      std::to_string(kW) + "," + std::to_string(kH) +
      "))\n"
      "d='" +
      dir() +
      "/'\n"
      "rgb=n.asarray(im).transpose(2,0,1)\n"
      "ycc=n.asarray(im.convert('YCbCr')).transpose(2,0,1)\n"
      "g=n.asarray(im.convert('L'))\n"
      "a=(n.arange(" +
      std::to_string(kW) + ")[None,:]*255//" + std::to_string(kW - 1) +
      "^g).astype(n.uint8)\n"
      "rgb.tofile(d+'rgb.raw'); ycc.tofile(d+'ycc.raw'); g.tofile(d+'gray.raw')\n"
      "n.concatenate([a[None],rgb]).tofile(d+'argb.raw')\n"
      "n.stack([a,g]).tofile(d+'agray.raw')\n"
      "im.quantize(64).save(d+'pal.png')\n";
  const std::string py = dir() + "/planes.py";
  made = j2ktools::writeFile(py, Bytes(script.begin(), script.end())) &&
                 runCommand("/usr/bin/python3 '" + py + "' 2>&1") == 0
             ? 1
             : 0;
  return made == 1;
}

// opj_compress of a planar raw file of comps planes, without the colour
// transform (the boxes, not the codestream, say what the planes are).
Bytes compressPlanes(const std::string& name, int comps) {
  const std::string out = dir() + "/" + name + ".j2k";
  char format[64];
  std::snprintf(format, sizeof format, "-F %d,%d,%d,8,u -mct 0 -n 4", kW, kH, comps);
  if (!j2ktools::compress(dir() + "/" + name + ".raw", out, format)) return {};
  return j2ktools::readFile(out);
}

Bytes u16(uint32_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }

// pclr of entries x columns of 8 bits, values from fn.
Bytes palette(uint32_t entries, int columns, const std::function<uint8_t(uint32_t, int)>& fn,
              uint8_t depth = 7) {
  Bytes p = u16(entries);
  p.push_back(uint8_t(columns));
  for (int c = 0; c < columns; ++c) p.push_back(depth);
  for (uint32_t e = 0; e < entries; ++e)
    for (int c = 0; c < columns; ++c) p.push_back(fn(e, c));
  return jb::box("pclr", p);
}

// cmap: each entry (component, map type, column).
Bytes componentMap(const std::vector<std::array<int, 3>>& entries) {
  Bytes p;
  for (const auto& e : entries) {
    const Bytes c = u16(uint16_t(e[0]));
    p.insert(p.end(), c.begin(), c.end());
    p.push_back(uint8_t(e[1]));
    p.push_back(uint8_t(e[2]));
  }
  return jb::box("cmap", p);
}

struct Opened {
  std::unique_ptr<Jpeg2000ReaderStreamSource> source = std::make_unique<Jpeg2000ReaderStreamSource>();
  VXICountedRef<JPCReader> reader;
  VXStatus status = VX_OK;
};

Opened openFile(const std::string& file) {
  Opened o;
  o.status = o.source->openFile(j2kPath(file), false);
  if (o.status != VX_OK) return o;
  o.reader = VXICountedRef<JPCReader>::adopting(JPCReader::create());
  o.status = o.reader->initialize(nullptr, o.source.get(), 0, true, -1.0, nullptr);
  return o;
}

// The reader's bands (all, or those listed) at level r against
// opj_decompress's planes of the same area.
void expectEqualsTool(const std::string& file, int r, const std::vector<uint16_t>& bands = {}) {
  SCOPED_TRACE(file + " r=" + std::to_string(r));
  const Opened o = openFile(file);
  ASSERT_EQ(o.status, VX_OK);
  const VXIPixel* props = o.reader->getPixelProps();
  ASSERT_NE(props, nullptr);
  std::vector<uint16_t> list = bands;
  if (list.empty())
    for (uint16_t b = 0; b < props->getNumBands(); ++b) list.push_back(b);
  uint32_t w = 0, h = 0;
  ASSERT_EQ(o.reader->getDimsAtMag(std::ldexp(1.0, -r), w, h), VX_OK);
  VXIPixel pixel(*props, list.data(), uint16_t(list.size()));
  VXISceneBuffer buffer(pixel, int(w), int(h));
  ASSERT_EQ(o.reader->read(VXIScene(0, 0, int(w), int(h), std::ldexp(1.0, -r)), buffer), VX_OK);
  std::vector<uint8_t> expected;
  ASSERT_TRUE(j2ktools::decompressRaw(file, r, 0, 0, o.reader->getWidth(), o.reader->getHeight(), expected));
  const size_t plane = size_t(w) * h;
  std::vector<uint8_t> wanted;
  for (uint16_t b : list) {
    ASSERT_LE((b + 1) * plane, expected.size());
    wanted.insert(wanted.end(), expected.begin() + long(b * plane), expected.begin() + long((b + 1) * plane));
  }
  EXPECT_TRUE(sameBytes(planarBytes(buffer, 8), wanted));
}

class JP2Colour : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!toolsThere()) GTEST_SKIP() << "opj_compress, opj_decompress or gdal_translate not installed";
    ASSERT_TRUE(makePlanes());
  }
  static std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = dir() + "/" + name;
    EXPECT_TRUE(j2ktools::writeFile(path, bytes));
    return path;
  }
};

// A colourful palette of 256 entries, and one whose every entry is gray.
uint8_t colourful(uint32_t e, int c) {
  return uint8_t((e * (37 + 52 * uint32_t(c)) + 11 * uint32_t(c)) & 0xFF);
}
uint8_t grayEntry(uint32_t e, int) { return uint8_t(255 - e); }

TEST_F(JP2Colour, DrawnAsTheBoxesSayEqualToOpjDecompress) {
  const Bytes rgb = compressPlanes("rgb", 3), gray = compressPlanes("gray", 1),
              argb = compressPlanes("argb", 4), agray = compressPlanes("agray", 2),
              ycc = compressPlanes("ycc", 3);
  ASSERT_FALSE(rgb.empty() || gray.empty() || argb.empty() || agray.empty() || ycc.empty());
  const Bytes byPalette = componentMap({{0, 1, 0}, {0, 1, 1}, {0, 1, 2}});
  struct Case {
    const char* name;
    std::vector<Bytes> header;
    const Bytes& codestream;
    VXIColorSpace colourSpace;
    uint16_t bands;
  };
  const Case cases[] = {
      {"palette",
       {jb::imageHeader(kW, kH, 1, 7), jb::colourEnumerated(16), palette(256, 3, colourful), byPalette},
       gray,
       VXI_CS_RGB,
       3},
      {"gray palette",
       {jb::imageHeader(kW, kH, 1, 7), jb::colourEnumerated(16), palette(256, 3, grayEntry), byPalette},
       gray,
       VXI_CS_GRAY,
       1},
      {"red and blue swapped",
       {jb::imageHeader(kW, kH, 3, 7), jb::colourEnumerated(16),
        jb::channelDefinition({{0, 0, 3}, {1, 0, 2}, {2, 0, 1}})},
       rgb,
       VXI_CS_RGB,
       3},
      {"opacity first",
       {jb::imageHeader(kW, kH, 4, 7), jb::colourEnumerated(16),
        jb::channelDefinition({{0, 1, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}})},
       argb,
       VXI_CS_RGB | VXI_CS_ALPHA,
       4},
      {"gray with premultiplied opacity first",
       {jb::imageHeader(kW, kH, 2, 7), jb::colourEnumerated(17),
        jb::channelDefinition({{0, 2, 0}, {1, 0, 1}})},
       agray,
       VXI_CS_GRAY | VXI_CS_PREMULTIPLIED,
       2},
      {"sYCC", {jb::imageHeader(kW, kH, 3, 7), jb::colourEnumerated(18)}, ycc, VXI_CS_RGB, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file =
        write(std::string(c.name) + ".jp2", jb::jp2File({jb::concat(c.header)}, {c.codestream}));
    {
      const Opened o = openFile(file);
      ASSERT_EQ(o.status, VX_OK);
      EXPECT_EQ(o.reader->getPixelProps()->getColorSpace(), c.colourSpace);
      EXPECT_EQ(o.reader->getPixelProps()->getNumBands(), c.bands);
    }
    expectEqualsTool(file, 0);
    expectEqualsTool(file, 2);
    // One band alone is taken from its own component.
    expectEqualsTool(file, 1, {uint16_t(c.bands - 1)});
  }
}

TEST_F(JP2Colour, GdalsPalettedJP2IsDrawnInItsColours) {
  const std::string file = dir() + "/pal.jp2";
  ASSERT_EQ(runCommand("gdal_translate -q -of JP2OpenJPEG '" + dir() + "/pal.png' '" + file + "' 2>&1"), 0);
  const Opened o = openFile(file);
  ASSERT_EQ(o.status, VX_OK);
  EXPECT_EQ(o.reader->getPixelProps()->getColorSpace(), VXI_CS_RGB);
  EXPECT_EQ(o.reader->getPixelProps()->getNumBands(), 3);
  // The palette is the image's lookup table.
  const VXIPixelLookupTable* table = o.reader->getPixelLookupTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->getNumEntries(), 64);
  EXPECT_EQ(table->getNumBands(), 3);
  expectEqualsTool(file, 0);
  expectEqualsTool(file, 1);
}

// The palette's colours are looked up row by row without a buffer of their
// own: reading again what the reader keeps allocates nothing for each row
// (this read takes 70 blocks; with a buffer for each row of each band it
// took 454).
TEST_F(JP2Colour, PaletteRowsAllocateNothing) {
  if (!PeakHeap::available()) GTEST_SKIP() << "no heap measure in this build";
  const Bytes gray = compressPlanes("gray", 1);
  ASSERT_FALSE(gray.empty());
  const std::string file = write(
      "rows.jp2",
      jb::jp2File({jb::concat({jb::imageHeader(kW, kH, 1, 7), jb::colourEnumerated(16),
                               palette(256, 3, colourful), componentMap({{0, 1, 0}, {0, 1, 1}, {0, 1, 2}})})},
                  {gray}));
  const Opened o = openFile(file);
  ASSERT_EQ(o.status, VX_OK);
  ASSERT_EQ(o.reader->getPixelProps()->getNumBands(), 3);
  const VXIScene whole(0, 0, kW, kH, 1.0);
  VXISceneBuffer buffer(*o.reader->getPixelProps(), kW, kH);
  ASSERT_EQ(o.reader->read(whole, buffer), VX_OK);
  ASSERT_EQ(o.reader->getDecodeCount(), 1u);
  uint64_t blocks = 0;
  {
    PeakHeap heap;
    ASSERT_EQ(o.reader->read(whole, buffer), VX_OK);
    blocks = heap.allocations();
  }
  EXPECT_EQ(o.reader->getDecodeCount(), 1u);  // every row came from what was kept
  EXPECT_LT(blocks, uint64_t(kH)) << blocks;
}

TEST_F(JP2Colour, DescriptionsThatCannotBeAppliedAreRefusedWithTheirStatus) {
  const Bytes gray = compressPlanes("gray", 1), rgb = compressPlanes("rgb", 3);
  ASSERT_FALSE(gray.empty() || rgb.empty());
  const Bytes ihdr1 = jb::imageHeader(kW, kH, 1, 7), ihdr3 = jb::imageHeader(kW, kH, 3, 7);
  const Bytes srgb = jb::colourEnumerated(16);
  const Bytes byPalette = componentMap({{0, 1, 0}, {0, 1, 1}, {0, 1, 2}});
  Bytes overrun = palette(256, 3, colourful);
  overrun.resize(overrun.size() - 1);
  overrun[3] = uint8_t(overrun.size());  // the box ends inside the last entry
  overrun[2] = uint8_t(overrun.size() >> 8);
  struct Case {
    const char* name;
    std::vector<Bytes> header;
    const Bytes& codestream;
    VXStatus status;
  };
  const Case cases[] = {
      {"cdef names channel 9",
       {ihdr3, srgb, jb::channelDefinition({{0, 0, 1}, {1, 0, 2}, {9, 1, 0}})},
       rgb,
       VX_ERR_J2K_CHANNELS},
      {"cdef names a channel twice",
       {ihdr3, srgb, jb::channelDefinition({{0, 0, 1}, {1, 0, 2}, {1, 0, 3}})},
       rgb,
       VX_ERR_J2K_CHANNELS},
      {"cdef leaves one out",
       {ihdr3, srgb, jb::channelDefinition({{0, 0, 1}, {1, 0, 2}})},
       rgb,
       VX_ERR_J2K_CHANNELS},
      {"cdef names colour 5",
       {ihdr3, srgb, jb::channelDefinition({{0, 0, 1}, {1, 0, 2}, {2, 0, 5}})},
       rgb,
       VX_ERR_J2K_CHANNELS},
      {"17-bit palette", {ihdr1, srgb, palette(4, 3, colourful, 16), byPalette}, gray, VX_ERR_J2K_PALETTE},
      {"entries past the box", {ihdr1, srgb, overrun, byPalette}, gray, VX_ERR_J2K_PALETTE},
      {"1025 entries", {ihdr1, srgb, palette(1025, 3, colourful), byPalette}, gray, VX_ERR_J2K_PALETTE},
      {"cmap names column 5",
       {ihdr1, srgb, palette(256, 3, colourful), componentMap({{0, 1, 0}, {0, 1, 1}, {0, 1, 5}})},
       gray,
       VX_ERR_J2K_PALETTE},
      {"cmap names component 2",
       {ihdr1, srgb, palette(256, 3, colourful), componentMap({{0, 1, 0}, {0, 1, 1}, {2, 1, 2}})},
       gray,
       VX_ERR_J2K_PALETTE},
      {"pclr without cmap", {ihdr1, srgb, palette(256, 3, colourful)}, gray, VX_ERR_J2K_PALETTE},
      // The other faults of a colour description take the same status.
      {"sYCC through the palette",
       {ihdr1, jb::colourEnumerated(18), palette(256, 3, colourful), byPalette},
       gray,
       VX_ERR_J2K_PALETTE},
      {"sYCC of one component twice",
       {ihdr3, jb::colourEnumerated(18), palette(256, 3, colourful),
        componentMap({{0, 0, 0}, {0, 0, 0}, {1, 0, 0}})},
       rgb,
       VX_ERR_J2K_PALETTE},
      {"signed columns beside an unsigned component",
       {ihdr1, srgb, palette(256, 3, colourful, 0x87), componentMap({{0, 1, 0}, {0, 1, 1}, {0, 0, 0}})},
       gray,
       VX_ERR_J2K_PALETTE},
      {"ihdr width", {jb::imageHeader(kW + 1, kH, 3, 7), srgb}, rgb, VX_ERR_J2K_HEADER_DIFFERS},
      {"ihdr height", {jb::imageHeader(kW, kH - 1, 3, 7), srgb}, rgb, VX_ERR_J2K_HEADER_DIFFERS},
      {"ihdr components", {jb::imageHeader(kW, kH, 4, 7), srgb}, rgb, VX_ERR_J2K_HEADER_DIFFERS},
      {"ihdr depth", {jb::imageHeader(kW, kH, 3, 11), srgb}, rgb, VX_ERR_J2K_HEADER_DIFFERS},
      {"ihdr sign", {jb::imageHeader(kW, kH, 3, 0x87), srgb}, rgb, VX_ERR_J2K_HEADER_DIFFERS},
      // Depths that vary are told by a box of their own.
      {"ihdr depths vary", {jb::imageHeader(kW, kH, 3, 0xFF), srgb}, rgb, VX_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = write("refused.jp2", jb::jp2File({jb::concat(c.header)}, {c.codestream}));
    EXPECT_EQ(openFile(file).status, c.status);
  }
  // Its words name each of them.
  const std::string words = statusText(VX_ERR_J2K_PALETTE);
  for (const char* said : {"pclr without cmap", "sYCC whose three colours are not three different components",
                           "mix signed and unsigned samples"})
    EXPECT_NE(words.find(said), std::string::npos) << words;
}

// Issue shapes of the SIZ marker: a byte of Xsiz, Ysiz, XOsiz or YOsiz
// changed in a real JP2 gives another image size than its ihdr.
TEST_F(JP2Colour, SizDisagreeingWithTheImageHeaderIsRefused) {
  const std::string file = dir() + "/tiled.jp2";
  ASSERT_TRUE(j2ktools::compress(dir() + "/rgb.raw", file,
                                 "-F " + std::to_string(kW) + "," + std::to_string(kH) + ",3,8,u -t 64,64"));
  const Bytes good = j2ktools::readFile(file);
  size_t siz = 0;
  for (size_t i = 0; i + 4 < good.size() && siz == 0; ++i)
    if (good[i] == 0xFF && good[i + 1] == 0x4F && good[i + 2] == 0xFF && good[i + 3] == 0x51) siz = i + 2;
  ASSERT_NE(siz, 0u);
  EXPECT_EQ(openFile(file).status, VX_OK);
  // Xsiz at 6, Ysiz at 10, XOsiz at 14, YOsiz at 18 from the marker.
  for (size_t at : {siz + 9, siz + 13, siz + 17, siz + 21}) {
    SCOPED_TRACE(at - siz);
    Bytes bad = good;
    bad[at] ^= 0x01;
    EXPECT_EQ(openFile(write("siz.jp2", bad)).status, VX_ERR_J2K_HEADER_DIFFERS);
  }
}

TEST_F(JP2Colour, BoxLengthsAtTheEndOfTheFile) {
  const Bytes gray = compressPlanes("gray", 1);
  ASSERT_FALSE(gray.empty());
  const Bytes header = jb::concat({jb::imageHeader(kW, kH, 1, 7), jb::colourEnumerated(17)});
  // A box of length 0 before the codestream leaves none: the structure's
  // status, not a general failure.
  EXPECT_EQ(
      openFile(write("lbox0.jp2", jb::jp2File({header}, {gray}, {jb::box("xml ", Bytes(4, 'x'), 0)}))).status,
      VX_ERR_J2K_BOX_READ);
  // A codestream box whose length runs past the end is read to the end,
  // whether the length is in LBox or XLBox.
  const Bytes plain = jb::jp2File({header}, {gray});
  Bytes viaLBox =
      jb::concat({jb::signature(), jb::fileType(), jb::box("jp2h", header), jb::box("jp2c", gray, 1u << 30)});
  Bytes viaXLBox =
      jb::concat({jb::signature(), jb::fileType(), jb::box("jp2h", header), jb::longBox("jp2c", gray)});
  viaXLBox[viaXLBox.size() - gray.size() - 5] = 0x40;  // far past the end
  for (const auto& [name, bytes] : std::map<std::string, Bytes>{{"lbox", viaLBox}, {"xlbox", viaXLBox}}) {
    SCOPED_TRACE(name);
    const Opened o = openFile(write(name + ".jp2", bytes));
    ASSERT_EQ(o.status, VX_OK);
    VXISceneBuffer buffer(*o.reader->getPixelProps(), kW, kH);
    ASSERT_EQ(o.reader->read(VXIScene(0, 0, kW, kH, 1.0), buffer), VX_OK);
    const Opened whole = openFile(write("whole.jp2", plain));
    VXISceneBuffer expected(*whole.reader->getPixelProps(), kW, kH);
    ASSERT_EQ(whole.reader->read(VXIScene(0, 0, kW, kH, 1.0), expected), VX_OK);
    EXPECT_EQ(planarBytes(buffer, 8), planarBytes(expected, 8));
  }
}

// A codestream box only inside a header box, where the file format has
// none, is the file's structure at fault, and its words say so; beside
// one where it belongs, the stray one changes nothing.
TEST_F(JP2Colour, CodestreamInsideAHeaderBoxIsRefusedWithItsWords) {
  const Bytes gray = compressPlanes("gray", 1);
  ASSERT_FALSE(gray.empty());
  const Bytes header = jb::concat({jb::imageHeader(kW, kH, 1, 7), jb::colourEnumerated(17)});
  const Bytes start = jb::concat({jb::signature(), jb::fileType("jpx "), jb::box("jp2h", header)});
  const std::map<std::string, Bytes> inside = {
      {"jpch", jb::box("jpch", jb::codestream(gray))},
      {"jplh", jb::box("jplh", jb::codestream(gray))},
      {"jplh colour group", jb::box("jplh", jb::box("cgrp", jb::codestream(gray)))},
      {"jp2h", jb::box("jp2h", jb::codestream(gray))},
  };
  for (const auto& [name, box] : inside) {
    SCOPED_TRACE(name);
    EXPECT_EQ(openFile(write("inside.jpx", jb::concat({start, box}))).status, VX_ERR_J2K_BOX_READ);
    EXPECT_EQ(openFile(write("beside.jpx", jb::concat({start, box, jb::codestream(gray)}))).status, VX_OK);
  }
  const std::string words = statusText(VX_ERR_J2K_BOX_READ);
  EXPECT_NE(words.find("codestream box (jp2c) stands inside a header box (jp2h, jpch, jplh)"),
            std::string::npos)
      << words;
}

struct Managed {
  std::unique_ptr<VXIODynamicMemStream> stream;
  VXICountedRef<Jpeg2000ReaderManager> manager;
  VXStatus status = VX_OK;
};

// A manager over a stream of the file's bytes made first.
void openManaged(Managed& m) {
  auto* source = new Jpeg2000ReaderStreamSource();
  m.status = source->openStream(m.stream.get(), nullptr);
  if (m.status != VX_OK) {
    delete source;
    return;
  }
  m.manager = VXICountedRef<Jpeg2000ReaderManager>::adopting(Jpeg2000ReaderManager::create());
  m.status = m.manager->open(source, true);
}

Managed openManaged(const Bytes& file) {
  Managed m;
  m.stream = memStream(file);
  openManaged(m);
  return m;
}

Bytes readWhole(Jpeg2000ReaderManager& manager) {
  VXIImageStage* stage = nullptr;
  EXPECT_EQ(manager.createImageStage(0, &stage), VX_OK);
  if (stage == nullptr) return {};
  auto held = VXICountedRef<VXIImageStage>::adopting(stage);
  VXISceneBuffer buffer(*held->getPixelProps(), int(held->getWidth()), int(held->getHeight()));
  EXPECT_EQ(held->read(VXIScene(0, 0, int(held->getWidth()), int(held->getHeight()), 1.0), buffer), VX_OK);
  return planarBytes(buffer, 8);
}

TEST_F(JP2Colour, DamagedMetadataBoxCostsOnlyItsMetadata) {
  const Bytes gray = compressPlanes("gray", 1);
  ASSERT_FALSE(gray.empty());
  const Bytes header = jb::concat({jb::imageHeader(kW, kH, 1, 7), jb::colourEnumerated(17)});
  Managed sound = openManaged(jb::jp2File({header}, {gray}));
  ASSERT_EQ(sound.status, VX_OK);
  const Bytes expected = readWhole(*sound.manager);
  Bytes overrun = jb::association({jb::label("gml.data"), jb::xml("<a/>")});
  overrun[11] = 0x40;  // the label claims more than its association holds
  const Bytes after = jb::xml("<kept/>");
  const std::map<std::string, Bytes> damaged = {{"33 deep", jb::nestedAssociations(33)},
                                                {"10000 deep", jb::nestedAssociations(10000)},
                                                {"label overruns", overrun}};
  for (const auto& [name, box] : damaged)
    for (bool beforeCodestream : {true, false}) {
      SCOPED_TRACE(name + (beforeCodestream ? " before" : " after") + " the codestream");
      const Bytes file = beforeCodestream ? jb::jp2File({header}, {gray}, {box, after})
                                          : jb::concat({jb::jp2File({header}, {gray}), box, after});
      Managed m = openManaged(file);
      ASSERT_EQ(m.status, VX_OK);
      EXPECT_EQ(readWhole(*m.manager), expected);
      // The box after the damaged one is held.
      const Jpeg2000ReaderSource* source = m.manager->getSource();
      ASSERT_EQ(source->getBoxCount(), 1u);
      EXPECT_EQ(static_cast<const JPXBoxXML*>(source->getBox(0))->text(),
                Bytes({'<', 'k', 'e', 'p', 't', '/', '>'}));
    }
}

TEST_F(JP2Colour, MetadataBoxesAreHeldWithinTheCap) {
  const Bytes gray = compressPlanes("gray", 1);
  ASSERT_FALSE(gray.empty());
  const Bytes header = jb::concat({jb::imageHeader(kW, kH, 1, 7), jb::colourEnumerated(17)});
  const size_t cap = size_t(Jpeg2000ReaderSource::kMaxMetadataBytes);
  const Bytes half = jb::xml(std::string(cap / 2, 'h')), small = jb::xml("<s/>");
  // A box past the cap is skipped, and so is each that would pass what is
  // left of it; the boxes after them are still held.
  Managed m = openManaged(jb::jp2File(
      {header}, {gray}, {jb::uuid(jb::kGeoJP2Id, Bytes(cap, 0)), small, half, half, half, small}));
  ASSERT_EQ(m.status, VX_OK);
  const Jpeg2000ReaderSource* source = m.manager->getSource();
  ASSERT_EQ(source->getBoxCount(), 3u);
  EXPECT_EQ(source->getHeldMetadataBytes(), cap / 2 + 8);
  EXPECT_EQ(source->getBox(1)->getType(), JPXBox::kXML);
  EXPECT_EQ(static_cast<const JPXBoxXML*>(source->getBox(1))->text().size(), cap / 2);
}

// A GeoJP2 payload and a GML association near the cap are held once: the
// georeference readers read the payloads where they are held, and the GML
// box is written once for GDAL.
TEST_F(JP2Colour, MetadataPayloadsAreHeldOnce) {
  if (!PeakHeap::available()) GTEST_SKIP() << "no heap measure in this build";
  const Bytes gray = compressPlanes("gray", 1);
  ASSERT_FALSE(gray.empty());
  const Bytes header = jb::concat({jb::imageHeader(kW, kH, 1, 7), jb::colourEnumerated(17)});
  const size_t geo = size_t(12) << 20, gml = size_t(3) << 20;
  const Bytes file = jb::jp2File(
      {header}, {gray},
      {jb::uuid(jb::kGeoJP2Id, Bytes(geo, 0)),
       jb::association({jb::label("gml.data"), jb::xml("<!--" + std::string(gml, 'c') + "-->")})});
  uint64_t peak = 0, held = 0;
  {
    Managed m;
    m.stream = memStream(file);
    PeakHeap heap;
    openManaged(m);
    ASSERT_EQ(m.status, VX_OK);
    VXIImageStage* stage = nullptr;
    ASSERT_EQ(m.manager->createImageStage(0, &stage), VX_OK);
    stage->release();
    held = m.manager->getSource()->getHeldMetadataBytes();
    peak = heap.peakBytes();
  }
  EXPECT_GE(held, geo + gml);
  // Beside what is held: the GML box written for GDAL, GDAL's own reading
  // of it, and the codestream's reader (3.2 MB here in all).
  EXPECT_LT(peak, held + gml * 2 + (uint64_t{2} << 20));
}

}  // namespace

// The reader manager's georeferencing boxes against what GDAL reads from
// files it wrote itself, and the metadata-chunk block against independent
// byte arithmetic.

#include <cpl_conv.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "foundation/geo/VXSpatialReference.h"
#include "foundation/model/VXIGeoCoord.h"
#include "sources/jpeg2000/J2KCodec.h"
#include "sources/jpeg2000/JPXBox.h"
#include "sources/jpeg2000/Jpeg2000ReaderManager.h"
#include "sources/jpeg2000/MDChunkList.h"
#include "tests/sources/jpeg2000/J2KTestUtils.h"
#include "tests/support/ClassicMetadataBuilder.h"
#include "tests/support/jpeg2000/J2KHostile.h"
#include "tests/support/net/LoopbackHttpServer.h"

using namespace Vantrel;
using namespace vxtest;
namespace jb = vxtest::jp2box;

namespace {

TEST(MDChunkList, BlockTable) {
  const QsigChunk geo = qsigGeoChunk({2.0, 0.0, 0.0, 0.5, 100.0, 200.0});
  QsigChunk size40 = geo;
  size40.sizeOverride = 40;
  size40.payload.resize(40);
  QsigChunk user;
  user.type = 1;
  user.payload = {1, 2, 3};
  QsigChunk seven;
  seven.type = 7;
  seven.payload = {9};
  QsigChunk negative = user;
  negative.sizeOverride = 0xFFFFFFF0u;
  QsigChunk past = user;
  past.sizeOverride = 1000;
  struct Case {
    const char* name;
    Bytes block;
    size_t length;  // 0: not checked
    int result;
    bool hasGeo;
  };
  Bytes badMagic = qsigBlock(1, 1, {geo});
  badMagic[0] = 'X';
  Bytes longer = qsigBlock(1, 1, {geo});
  longer.push_back(0);
  const Case cases[] = {
      {"long header, one geo chunk", qsigBlock(0x32, 0x10, {geo}), 92, 0, true},
      {"short header, one geo chunk", qsigBlock(0x31, 0x10, {geo}), 76, 0, true},
      {"no chunks", qsigBlock(1, 1, {}), 22, 0, false},
      {"user chunk then geo", qsigBlock(1, 1, {user, geo}), 0, 0, true},
      {"geo chunk of 40 bytes", qsigBlock(1, 1, {size40}), 0, 2, false},
      {"type 7 first", qsigBlock(1, 1, {seven, geo}), 0, 1, false},
      {"negative size", qsigBlock(1, 1, {negative}), 0, 2, false},
      {"size past the block", qsigBlock(1, 1, {past}), 0, 2, false},
      {"bad magic", badMagic, 0, -1, false},
      {"length off by one", longer, 0, 2, true},
      {"cut in the header", Bytes{'Q', 'S', 'I', 'G', 1}, 0, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.length != 0) {
      EXPECT_EQ(c.block.size(), c.length);
    }
    MDChunkList list;
    EXPECT_EQ(list.parse(c.block.data(), c.block.size()), c.result);
    if (c.result == 0) {
      EXPECT_EQ(list.hasGeoChunk(), c.hasGeo);
    }
  }
  MDChunkList list;
  ASSERT_EQ(list.parse(qsigBlock(1, 1, {user, geo}).data(), qsigBlock(1, 1, {user, geo}).size()), 0);
  double d[6];
  ASSERT_TRUE(list.getGeoChunk(d[0], d[1], d[2], d[3], d[4], d[5]));
  EXPECT_EQ(d[0], 2.0);
  EXPECT_EQ(d[3], 0.5);
  EXPECT_EQ(d[4], 100.0);
  EXPECT_EQ(d[5], 200.0);
  // Written back, a chunk is what was read.
  Bytes written;
  size_t length = 0;
  ASSERT_TRUE(list.chunk(0)->write(written, length));
  EXPECT_EQ(length, 9u);
  EXPECT_EQ(written, (Bytes{1, 0, 3, 0, 0, 0, 1, 2, 3}));
}

// Files GDAL writes, and the parts of them the tests reuse.
struct GdalFiles {
  bool ok = false;
  std::string dir;
  Bytes codestream;   // of a 32 x 24 gray image
  Bytes geoJP2;       // payload of GDAL's GeoJP2 box
  Bytes gmlAssoc;     // GDAL's "gml.data" association, whole
  double gt[6] = {};  // GDAL's geotransform of the source
  std::string wkt;    // and its spatial reference
};

// The files GDAL writes from a 32 x 24 gray image with the spatial
// reference srs and the corners ullr (gdal_translate's -a_ullr), in the
// scratch folder's subfolder name: the GeoTIFF source, one JP2 file with
// only a GeoJP2 box, one with only a GML box and one with both.
GdalFiles makeGdalFiles(const std::string& name, const std::string& srs, const std::string& ullr) {
  GdalFiles f;
  // As the application does at start-up: GDAL's support files, for
  // coordinate systems given as GeoTIFF keys.
  (void)setGdalDataOption("/usr/share/gdal");  // always succeeds
  if (!haveProgram("gdal_translate") || !j2ktools::available()) return f;
  f.dir = scratchDir() + "/" + name + "/";
  (void)runCommand("mkdir -p '" + f.dir + "'");
  std::string head = "P5\n32 24\n255\n";
  Bytes pgm(head.begin(), head.end());
  for (int i = 0; i < 32 * 24; ++i) pgm.push_back(uint8_t(i * 7));
  if (!j2ktools::writeFile(f.dir + "src.pgm", pgm)) return f;
  const std::string d = f.dir;
  const std::string jp2 = "gdal_translate -q -of JP2OpenJPEG ";
  if (runCommand("gdal_translate -q -a_srs " + srs + " -a_ullr " + ullr + " '" + d + "src.pgm' '" + d +
                 "src.tif' && " + jp2 + "-co GMLJP2=NO -co GeoJP2=YES '" + d + "src.tif' '" + d +
                 "geojp2.jp2' && " + jp2 + "-co GMLJP2=YES -co GeoJP2=NO '" + d + "src.tif' '" + d +
                 "gml.jp2' && " + jp2 + "-co GMLJP2=YES -co GeoJP2=YES '" + d + "src.tif' '" + d +
                 "both.jp2'") != 0)
    return f;
  {
    Jpeg2000ReaderStreamSource source;
    if (source.openFile(j2kPath(d + "geojp2.jp2"), false) != VX_OK) return f;
    if (source.readUUIDBox(Jpeg2000ReaderManager::kGeoJP2Id, f.geoJP2) != VX_OK) return f;
    VXIOStreamInf* s = nullptr;
    uint64_t b = 0, e = 0;
    if (source.getCodestreamRange(0, s, b, e) != VX_OK) return f;
    const Bytes whole = j2ktools::readFile(d + "geojp2.jp2");
    f.codestream.assign(whole.begin() + long(b), whole.begin() + long(e));
  }
  {
    Jpeg2000ReaderStreamSource source;
    if (source.openFile(j2kPath(d + "gml.jp2"), false) != VX_OK) return f;
    for (size_t i = 0; i < source.getBoxCount(); ++i)
      if (source.getBox(i)->getType() == JPXBox::kAssociation) {
        VXIODynamicMemStream out;
        if (out.initWithGrowth(256, 2.0f) != VX_OK || out.open() != VX_OK) return f;
        J2KCompressedTarget target(&out);
        if (source.getBox(i)->write(&target, nullptr) != VX_OK) return f;
        f.gmlAssoc.assign(out.data(), out.data() + out.length());
        break;
      }
  }
  GDALAllRegister();
  GDALDatasetH ds = GDALOpen((d + "src.tif").c_str(), GA_ReadOnly);
  if (ds == nullptr) return f;
  GDALGetGeoTransform(ds, f.gt);
  f.wkt = GDALGetProjectionRef(ds);
  GDALClose(ds);
  f.ok = !f.geoJP2.empty() && !f.gmlAssoc.empty();
  return f;
}

const GdalFiles& gdalFiles() {
  static const GdalFiles files = makeGdalFiles("gdal", "EPSG:32633", "500000 4600000 500320 4599760");
  return files;
}

bool sameSrs(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  OGRSpatialReferenceH x = OSRNewSpatialReference(a), y = OSRNewSpatialReference(b);
  const bool same = x && y && OSRIsSame(x, y);
  OSRDestroySpatialReference(x);
  OSRDestroySpatialReference(y);
  return same;
}

struct Opened {
  std::unique_ptr<VXIODynamicMemStream> stream;
  VXICountedRef<Jpeg2000ReaderManager> manager;
  VXICountedRef<VXIImageStage> stage;
  VXStatus status = VX_OK;
};

Opened openManager(const Bytes& file, const std::string& worldFile = std::string()) {
  Opened o;
  o.stream = memStream(file);
  o.manager = VXICountedRef<Jpeg2000ReaderManager>::adopting(Jpeg2000ReaderManager::create());
  auto source = std::make_unique<Jpeg2000ReaderStreamSource>();
  std::unique_ptr<VXIOStreamInf> world;
  if (!worldFile.empty()) {
    world = memStream(Bytes(worldFile.begin(), worldFile.end()));
    (void)world->close();
  }
  // The world-file stream is borrowed by the source: kept with the stream.
  static std::vector<std::unique_ptr<VXIOStreamInf>> keep;
  if ((o.status = source->openStream(o.stream.get(), world.get())) != VX_OK) return o;
  keep.push_back(std::move(world));
  if ((o.status = o.manager->open(source.release(), true)) != VX_OK) return o;
  VXIImageStage* stage = nullptr;
  o.status = o.manager->createImageStage(0, &stage);
  o.stage = VXICountedRef<VXIImageStage>::adopting(stage);
  return o;
}

// The manager's open reads a codestream's header once: the table of stages
// and the stage made after it share what the first read told. Counted as
// the decoder reads headers (the description's is of one tile); before,
// the header was walked, surveyed and read by the decoder twice.
TEST(Jpeg2000Manager, OpenReadsTheHeaderOnce) {
  j2khostile::DataTiles tiles;
  tiles.width = tiles.height = 64;
  tiles.tileWidth = tiles.tileHeight = 32;
  const uint64_t before = J2KCodec::tilesSetUp();
  const Opened o = openManager(tiles.codestream(true));
  ASSERT_EQ(o.status, VX_OK);
  EXPECT_EQ(J2KCodec::tilesSetUp() - before, 1u);
}

// Whatever the axis order of the system (easting first; latitude first;
// northing first), each box, and the GML box over the GeoJP2 box, gives
// the georeference GDAL reads from the GeoTIFF source, x the easting or
// longitude.
TEST(Jpeg2000Manager, GeoJP2AndGmlGiveGdalsGeoreference) {
  struct System {
    const char* name;
    const char* srs;
    const char* ullr;
  };
  const System systems[] = {
      {"gdal", "EPSG:32633", "500000 4600000 500320 4599760"},
      {"gdal-4326", "EPSG:4326", "10 50 20 45"},
      {"gdal-3035", "EPSG:3035", "4000000 3000000 4000320 2999760"},
  };
  for (const System& system : systems) {
    SCOPED_TRACE(system.srs);
    const GdalFiles g = makeGdalFiles(system.name, system.srs, system.ullr);
    if (!g.ok) GTEST_SKIP() << "GDAL tools not installed";
    for (const char* name : {"geojp2.jp2", "gml.jp2", "both.jp2"}) {
      SCOPED_TRACE(name);
      Opened o = openManager(j2ktools::readFile(g.dir + name));
      ASSERT_EQ(o.status, VX_OK);
      const VXIGeoCoord* geo = o.stage->getGeoCoord();
      ASSERT_NE(geo, nullptr);
      EXPECT_FALSE(o.stage->isGeoCoordImplicit());
      // The model keeps the centre of the first pixel. GML carries its
      // numbers as text of 15 digits.
      auto near = [](double want) { return 1e-13 * (1.0 + std::fabs(want)); };
      const double x = g.gt[0] + (g.gt[1] + g.gt[2]) / 2, y = g.gt[3] + (g.gt[4] + g.gt[5]) / 2;
      EXPECT_NEAR(geo->getX(), x, near(x));
      EXPECT_NEAR(geo->getY(), y, near(y));
      EXPECT_NEAR(geo->getXRes(), g.gt[1], near(g.gt[1]));
      EXPECT_NEAR(geo->getYRes(), g.gt[5], near(g.gt[5]));
      EXPECT_TRUE(sameSrs(geo->getWKT(), g.wkt.c_str())) << (geo->getWKT() ? geo->getWKT() : "(none)");
    }
  }
}

TEST(Jpeg2000Manager, PrecedenceTable) {
  const GdalFiles& g = gdalFiles();
  if (!g.ok) GTEST_SKIP() << "GDAL tools not installed";
  const Bytes header = jb::concat({jb::imageHeader(32, 24, 1, 7), jb::colourEnumerated(17)});
  ClassicMetadataBuilder classic;
  classic.header().som().float64Record("IMAGE::XY_ORIGIN", {10, 20});
  classic.float64Record("IMAGE::X_RESOLUTION", {3}).float64Record("IMAGE::Y_RESOLUTION", {3}).eom();
  const Bytes classicBox = jb::uuid(jb::kClassicMetadataId, classic.data());
  const Bytes chunkBox =
      jb::uuid(jb::kChunkBlockId, qsigBlock(1, 1, {qsigGeoChunk({2, 0, 0, 0.5, 100, 200})}));
  const Bytes geoJP2Box = jb::uuid(jb::kGeoJP2Id, g.geoJP2);
  // The GML association with a first child that is not a label.
  const Bytes notLabelled = jb::association({jb::xml("x"), jb::label("gml.data")});
  const double gmlX = g.gt[0] + g.gt[1] / 2, worldX = 7;
  struct Case {
    const char* name;
    std::vector<Bytes> boxes;
    std::string world;
    double x, xres;
    bool implicit;
  };
  const Case cases[] = {
      {"nothing", {}, "", 0, 1, true},
      {"classic", {classicBox}, "", 10, 3, false},
      {"classic then chunk block", {classicBox, chunkBox}, "", 100, 2, false},
      {"chunk block then GeoJP2", {chunkBox, geoJP2Box}, "", gmlX, g.gt[1], false},
      {"GeoJP2 then chunk block (the order of reading counts)",
       {geoJP2Box, chunkBox},
       "",
       gmlX,
       g.gt[1],
       false},
      {"chunk block and GML", {chunkBox, g.gmlAssoc}, "", gmlX, g.gt[1], false},
      {"chunk block, GML and a world file", {chunkBox, g.gmlAssoc}, "5\n0\n0\n-5\n7\n9\n", worldX, 5, false},
      {"association not keyed by a label", {chunkBox, notLabelled}, "", 100, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o = openManager(jb::jp2File({header}, {g.codestream}, c.boxes), c.world);
    ASSERT_EQ(o.status, VX_OK);
    const VXIGeoCoord* geo = o.stage->getGeoCoord();
    ASSERT_NE(geo, nullptr);
    EXPECT_EQ(o.stage->isGeoCoordImplicit(), c.implicit);
    EXPECT_DOUBLE_EQ(geo->getX(), c.x);
    EXPECT_DOUBLE_EQ(geo->getXRes(), c.xres);
  }
  // The chunk block's y resolution is stored positive.
  Opened o = openManager(jb::jp2File({header}, {g.codestream}, {chunkBox}));
  ASSERT_EQ(o.status, VX_OK);
  EXPECT_DOUBLE_EQ(o.stage->getGeoCoord()->getYRes(), -0.5);
  EXPECT_DOUBLE_EQ(o.stage->getGeoCoord()->getY(), 200);
  // A bad block (type 7 first) is 50983 and the reader is still made.
  QsigChunk seven;
  seven.type = 7;
  const Bytes badChunk = jb::uuid(jb::kChunkBlockId, qsigBlock(1, 1, {seven}));
  Opened bad = openManager(jb::jp2File({header}, {g.codestream}, {badChunk}));
  ASSERT_EQ(bad.status, VX_OK);
  EXPECT_TRUE(bad.stage->isGeoCoordImplicit());
  VXIMetadataDatabase database;
  EXPECT_EQ(bad.manager->readChunkBlockBox(&database), VX_ERR_J2K_CHUNK_BOX);
  // A raw codestream gets no box processing.
  Opened raw = openManager(g.codestream);
  ASSERT_EQ(raw.status, VX_OK);
  EXPECT_TRUE(raw.stage->isGeoCoordImplicit());
}

// A GML box describes the reference grid's image area, as the JP2's other
// boxes do. Over a codestream of components sub-sampled 2 x 2
// (opj_compress -s 2,2 of the 32 x 24 picture: a grid of 63 x 47) each
// pixel of the image stands for two places of the grid across and down:
// the resolution doubled, the first pixel's centre between the grid's
// first two. Before, the GML georeference was given to the image as it
// stands, half the size of the grid it describes.
TEST(Jpeg2000Manager, GmlGeoreferenceIsMappedThroughTheSubsampling) {
  const GdalFiles& g = gdalFiles();
  if (!g.ok) GTEST_SKIP() << "GDAL tools not installed";
  const std::string subsampled = g.dir + "subsampled.j2k";
  ASSERT_TRUE(j2ktools::compress(g.dir + "src.pgm", subsampled, "-s 2,2"));
  const Bytes header = jb::concat({jb::imageHeader(63, 47, 1, 7), jb::colourEnumerated(17)});
  Opened o = openManager(jb::jp2File({header}, {j2ktools::readFile(subsampled)}, {g.gmlAssoc}));
  ASSERT_EQ(o.status, VX_OK);
  EXPECT_TRUE(o.manager->hasGMLGeoCoord());
  EXPECT_EQ(o.stage->getWidth(), 32u);
  EXPECT_EQ(o.stage->getHeight(), 24u);
  const VXIGeoCoord* geo = o.stage->getGeoCoord();
  ASSERT_NE(geo, nullptr);
  EXPECT_FALSE(o.stage->isGeoCoordImplicit());
  auto near = [](double want) { return 1e-13 * (1.0 + std::fabs(want)); };
  const double x = g.gt[0] + g.gt[1], y = g.gt[3] + g.gt[5];
  EXPECT_NEAR(geo->getX(), x, near(x));
  EXPECT_NEAR(geo->getY(), y, near(y));
  EXPECT_NEAR(geo->getXRes(), 2 * g.gt[1], near(g.gt[1]));
  EXPECT_NEAR(geo->getYRes(), 2 * g.gt[5], near(g.gt[5]));
}

TEST(Jpeg2000Manager, GmlSrsNameOpensNothingAndAxisOptionStaysLocal) {
  const GdalFiles& g = gdalFiles();
  if (!g.ok) GTEST_SKIP() << "GDAL tools not installed";
  useLoopbackOnly();
  LoopbackHttpServer server;
  ASSERT_TRUE(server.start());
  server.serve("/crs", "<gml:ProjectedCRS/>");
  // The same length as GDAL's name, so that no box length changes.
  const std::string original = "urn:ogc:def:crs:EPSG::32633";
  std::string url = server.baseUrl() + "/crs";
  ASSERT_LE(url.size(), original.size());
  url += std::string(original.size() - url.size(), 'x');
  Bytes file = j2ktools::readFile(g.dir + "gml.jp2");
  size_t replaced = 0;
  for (size_t i = 0; i + original.size() <= file.size(); ++i)
    if (std::memcmp(&file[i], original.data(), original.size()) == 0) {
      std::memcpy(&file[i], url.data(), url.size());
      ++replaced;
    }
  ASSERT_GT(replaced, 0u);
  // Another thread's view of the option before and after.
  auto otherThreadValue = [] {
    std::string v = "(unset)";
    std::thread([&v] {
      const char* value = CPLGetConfigOption("GDAL_IGNORE_AXIS_ORIENTATION", nullptr);
      if (value) v = value;
    }).join();
    return v;
  };
  const std::string before = otherThreadValue();
  const char* mine = CPLGetConfigOption("GDAL_IGNORE_AXIS_ORIENTATION", nullptr);
  const std::string mineBefore = mine ? mine : "(unset)";
  Opened o = openManager(file);
  ASSERT_EQ(o.status, VX_OK);
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(otherThreadValue(), before);
  mine = CPLGetConfigOption("GDAL_IGNORE_AXIS_ORIENTATION", nullptr);
  EXPECT_EQ(mine ? std::string(mine) : std::string("(unset)"), mineBefore);
  // Without a usable name GDAL takes no GML georeference at all.
  EXPECT_FALSE(o.manager->hasGMLGeoCoord());
  server.stop();
}

TEST(Jpeg2000Manager, SrsNameFilter) {
  struct Case {
    const char* name;
    bool safe;
  };
  const Case cases[] = {
      {"urn:ogc:def:crs:EPSG::32633", true},
      {"EPSG:4326", true},
      {"http://www.opengis.net/def/crs/EPSG/0/4326", true},
      {"gmljp2://xml/crs.gml#ogrcrs1", true},
      {"http://127.0.0.1:8080/crs", false},
      {"/etc/passwd", false},
      {"urn:ogc:def:crs:EPSG::4326?x=../../y", false},
      {"file:///tmp/x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(Jpeg2000ReaderManager::isSafeSrsName(c.name), c.safe) << c.name;
  EXPECT_EQ(Jpeg2000ReaderManager::filterSrsNames("<a srsName=\"/etc/x\" b='1'/><c srsName = 'EPSG:4326'/>"),
            "<a srsName=\"\" b='1'/><c srsName = 'EPSG:4326'/>");
  EXPECT_EQ(Jpeg2000ReaderManager::filterSrsNames("<a srsName=\"http://x"), "<a srsName=\"");
}

// vx-scene opens JPEG 2000 files through the manager and shows the
// georeference their boxes give, as GDAL reads it.
TEST(Jpeg2000Manager, SceneToolShowsTheGeoreference) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string tool = std::string(bin != nullptr ? bin : ".") + "/tools/vx-scene/vx-scene";
  const GdalFiles& g = gdalFiles();
  if (!std::filesystem::exists(tool) || !g.ok) GTEST_SKIP() << "vx-scene or the GDAL tools are missing";
  char expected[160];
  std::snprintf(expected, sizeof expected, "upper-left pixel centre %.15g, %.15g; resolution %.15g, %.15g",
                g.gt[0] + g.gt[1] / 2, g.gt[3] + g.gt[5] / 2, g.gt[1], g.gt[5]);
  for (const std::string name : {"geojp2.jp2", "gml.jp2"}) {
    SCOPED_TRACE(name);
    // As .jp2, and the bare codestream of the same image as .j2c (no boxes:
    // the implicit grid).
    std::string out;
    ASSERT_EQ(runCommand(tool + " '" + g.dir + name + "' --info", &out), 0) << out;
    EXPECT_NE(out.find("format: JPEG 2000 JP2/JPX file"), std::string::npos) << out;
    EXPECT_NE(out.find(expected), std::string::npos) << out;
  }
  ASSERT_TRUE(j2ktools::writeFile(g.dir + "bare.j2c", g.codestream));
  std::string out;
  ASSERT_EQ(runCommand(tool + " '" + g.dir + "bare.j2c' --info", &out), 0) << out;
  EXPECT_NE(out.find("format: JPEG 2000 codestream"), std::string::npos) << out;
  EXPECT_NE(out.find("georeference (implicit)"), std::string::npos) << out;
}

// Samples of 9 to 16 bits written by vx-scene as PGM (gray) or PPM (three
// components) are opj_decompress's file of the same codestream: the same
// size, the maxval of their depth (other readers scale by it) and the same
// bytes.
TEST(Jpeg2000Manager, SceneToolWritesPnmAtTheDepthOfTheSamples) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string tool = std::string(bin != nullptr ? bin : ".") + "/tools/vx-scene/vx-scene";
  if (!std::filesystem::exists(tool) || !j2ktools::available())
    GTEST_SKIP() << "vx-scene or opj_compress/opj_decompress missing";
  const std::string d = scratchDir() + "/pnm-depth/";
  std::filesystem::create_directories(d);
  struct Case {
    int precision, components;
  };
  std::vector<Case> cases;
  for (int p = 9; p <= 16; ++p) cases.push_back({p, 1});
  cases.push_back({12, 3});
  cases.push_back({16, 3});
  constexpr int kW = 40, kH = 30;
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.precision) + "bit-" + std::to_string(c.components);
    SCOPED_TRACE(name);
    const std::string ext = c.components == 1 ? ".pgm" : ".ppm";
    const std::string raw = d + name + ".raw", j2k = d + name + ".j2k", theirs = d + name + "-opj" + ext,
                      ours = d + name + "-vx" + ext;
    ASSERT_TRUE(j2ktools::writeRaw(
        raw, kW, kH, c.components, c.precision, false,
        [&](int comp, int x, int y) { return j2ktools::pattern(comp, x, y, c.precision, false); }));
    ASSERT_TRUE(j2ktools::compress(raw, j2k,
                                   "-n 3 -F " + std::to_string(kW) + "," + std::to_string(kH) + "," +
                                       std::to_string(c.components) + "," + std::to_string(c.precision) +
                                       ",u"));
    std::string log;
    ASSERT_EQ(runCommand("opj_decompress -i '" + j2k + "' -o '" + theirs + "' 2>&1", &log), 0) << log;
    ASSERT_EQ(runCommand(tool + " '" + j2k + "' --mag 1 -o '" + ours + "' 2>&1", &log), 0) << log;
    const Pnm expected = readPnm(j2ktools::readFile(theirs)), written = readPnm(j2ktools::readFile(ours));
    ASSERT_EQ(expected.maxval, (1 << c.precision) - 1) << "opj_decompress's header";
    EXPECT_EQ(written.magic, expected.magic);
    EXPECT_EQ(written.width, expected.width);
    EXPECT_EQ(written.height, expected.height);
    EXPECT_EQ(written.maxval, expected.maxval);
    EXPECT_EQ(written.samples.size(), size_t(kW * kH * c.components * 2));
    EXPECT_TRUE(written.samples == expected.samples) << "the samples differ";
  }
}

// vx-scene knows a JPEG 2000 file by its first bytes whatever its name (a
// JP2 named x.dat, a codestream named x.bin or x.j2c), and by the names
// the viewer knows one by (.jpc among them): each is written as
// opj_decompress writes the file it was copied from.
TEST(Jpeg2000Manager, SceneToolKnowsJpeg2000ByItsBytesOrItsName) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string tool = std::string(bin != nullptr ? bin : ".") + "/tools/vx-scene/vx-scene";
  if (!std::filesystem::exists(tool) || !j2ktools::available())
    GTEST_SKIP() << "vx-scene or opj_compress/opj_decompress missing";
  const std::string d = scratchDir() + "/known-by-bytes/";
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  constexpr int kW = 45, kH = 31;
  ASSERT_TRUE(j2ktools::writeRaw(d + "rgb.raw", kW, kH, 3, 8, false, [](int comp, int x, int y) {
    return j2ktools::pattern(comp, x, y, 8, false);
  }));
  const std::string format = "-F " + std::to_string(kW) + "," + std::to_string(kH) + ",3,8,u";
  ASSERT_TRUE(j2ktools::compress(d + "rgb.raw", d + "rgb.j2k", "-n 3 " + format));
  ASSERT_TRUE(j2ktools::compress(d + "rgb.raw", d + "rgb.jp2", "-n 3 " + format));
  const struct {
    const char *name, *from;
  } cases[] = {{"pic.jpc", "rgb.j2k"}, {"x.dat", "rgb.jp2"}, {"x.bin", "rgb.j2k"}, {"x.j2c", "rgb.j2k"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::copy_file(d + c.from, d + c.name, std::filesystem::copy_options::overwrite_existing);
    const std::string theirs = d + c.name + "-opj.ppm", ours = d + c.name + "-vx.ppm";
    std::string log;
    ASSERT_EQ(runCommand("opj_decompress -i '" + d + c.from + "' -o '" + theirs + "' 2>&1", &log), 0) << log;
    ASSERT_EQ(runCommand(tool + " '" + d + c.name + "' --mag 1 -o '" + ours + "' 2>&1", &log), 0) << log;
    const Pnm expected = readPnm(j2ktools::readFile(theirs)), written = readPnm(j2ktools::readFile(ours));
    ASSERT_EQ(expected.width, kW) << "opj_decompress's file";
    EXPECT_EQ(written.width, expected.width);
    EXPECT_EQ(written.height, expected.height);
    EXPECT_EQ(written.samples.size(), size_t(kW * kH * 3));
    EXPECT_TRUE(written.samples == expected.samples) << "the samples differ";
  }
}

// The code-blocks the decoder sets up for the one tile of a gray picture
// at the canvas origin in 2^e x 2^e code-blocks: each sub-band's, and one
// for each resolution; counted apart from the reader's arithmetic.
uint64_t untiledBlocks(uint64_t width, uint64_t height, int levels, int e) {
  auto halved = [](uint64_t n, int l) { return (n + (uint64_t{1} << l) - 1) >> l; };
  auto blocks = [&](uint64_t w, uint64_t h) { return halved(w, e) * halved(h, e); };
  uint64_t n = uint64_t(levels) + 1 + blocks(halved(width, levels), halved(height, levels));
  for (int l = 1; l <= levels; ++l) {
    const uint64_t w = halved(width, l), h = halved(height, l);
    const uint64_t highW = halved(width, l - 1) - w, highH = halved(height, l - 1) - h;
    n += blocks(highW, h) + blocks(w, highH) + blocks(highW, highH);
  }
  return n;
}

std::string grouped(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// vx-scene --info prints the figures the open judged a codestream by, each
// beside its limit: 4096 x 4092 in 4 x 4 code-blocks opens without levels,
// as 4096 x 4088 does with 5.
TEST(Jpeg2000Manager, SceneToolTellsTheFiguresTheOpenJudgedBy) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string tool = std::string(bin != nullptr ? bin : ".") + "/tools/vx-scene/vx-scene";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "vx-scene is not built";
  const std::string d = scratchDir() + "/judged/";
  std::filesystem::create_directories(d);
  const struct {
    uint32_t height;
    uint8_t levels;
  } cases[] = {{4092, 0}, {4088, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "4096 x " << c.height << ", " << int(c.levels) << " levels");
    j2khostile::DataTiles shape;
    shape.width = shape.tileWidth = 4096;
    shape.height = shape.tileHeight = c.height;
    shape.levels = c.levels;
    shape.blockExponent = 2;
    const Bytes cs = shape.codestream(true);
    const std::string file = d + "opens.j2k";
    ASSERT_TRUE(j2ktools::writeFile(file, cs));
    std::string said;
    ASSERT_EQ(runCommand(tool + " '" + file + "' --info 2>&1", &said), 0) << said;
    EXPECT_NE(said.find("\ncode-blocks: " + grouped(untiledBlocks(4096, c.height, c.levels, 2)) +
                        " in tile 0, the most of a tile: 99.9% of the 1,048,576 a tile may have\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("\ntiles x components: 1: <0.1% of the 1,048,576 a codestream may have\n"),
              std::string::npos)
        << said;
    // The rule: 16 for each byte of the codestream, and 2^26 more.
    EXPECT_NE(said.find(" of the " + grouped(16 * cs.size() + (uint64_t{1} << 26)) + " its codestream's " +
                        grouped(cs.size()) + " bytes allow (16 a byte and 67,108,864 more)\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("\nwhole view: "), std::string::npos) << said;
  }
}

// A codestream refused at the open (50907) is told which limit refused it,
// with its figures, and what an encoder can change to stay within it: the
// code-block ceiling (4096 x 4092 in 4 x 4 code-blocks with 5 levels), the
// ceiling of tiles times components, and the work rule (16 tiles of 4096
// x 3968 in 4 x 4 code-blocks, each within the code-block ceiling, in a
// few bytes).
TEST(Jpeg2000Manager, SceneToolNamesTheLimitThatRefusedACodestream) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string tool = std::string(bin != nullptr ? bin : ".") + "/tools/vx-scene/vx-scene";
  if (!std::filesystem::exists(tool)) GTEST_SKIP() << "vx-scene is not built";
  const std::string d = scratchDir() + "/refused/";
  std::filesystem::create_directories(d);
  j2khostile::DataTiles blocks;
  blocks.width = blocks.tileWidth = 4096;
  blocks.height = blocks.tileHeight = 4092;
  blocks.levels = 5;
  blocks.blockExponent = 2;
  j2khostile::DataTiles work;
  work.width = 4 * 4096, work.height = 4 * 3968;
  work.tileWidth = 4096, work.tileHeight = 3968;
  work.levels = 2;
  work.blockExponent = 2;
  const Bytes workBytes = work.codestream(true);
  const struct {
    const char* name;
    Bytes codestream;
    std::string said;
  } cases[] = {
      {"blocks", blocks.codestream(true),
       "tile 0 has " + grouped(untiledBlocks(4096, 4092, 5, 2)) +
           " code-blocks, more than the 1,048,576 a tile may have; an encoder makes fewer with larger "
           "code-blocks (opj_compress -b 64,64, its default), smaller tiles (-t 1024,1024) or fewer levels "
           "(-n)"},
      {"tile-components", j2khostile::manyTileComponents(65535, 17),
       "it declares 1,114,095 tiles times components, more than the 1,048,576 a codestream may have; an "
       "encoder makes fewer with larger tiles (opj_compress -t) or fewer components"},
      {"work", workBytes,
       "decoding it would cost more than the " + grouped(16 * workBytes.size() + (uint64_t{1} << 26)) +
           " units of work its codestream's " + grouped(workBytes.size()) +
           " bytes allow (the work rule: 16 a byte and 67,108,864 more); an encoder makes it cheaper with "
           "larger code-blocks (opj_compress -b 64,64, its default), fewer layers, smaller tiles (-t "
           "1024,1024), or "
           "more "
           "bytes (a lower compression ratio)"},
  };
  // The viewer is told the same words by vx-host, first, with the status
  // its About box shows after them.
  const std::string host = std::string(bin != nullptr ? bin : ".") + "/tools/vx-host/vx-host";
  const std::string module = std::string(bin != nullptr ? bin : ".") + "/plugin/nppelview.so";
  const bool haveHost = std::filesystem::exists(host) && std::filesystem::exists(module);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = d + c.name + ".j2k";
    ASSERT_TRUE(j2ktools::writeFile(file, c.codestream));
    std::string said;
    EXPECT_EQ(runCommand(tool + " '" + file + "' --info 2>&1", &said), 1) << said;
    EXPECT_NE(said.find("vx-scene: cannot open " + file +
                        " as JPEG 2000: status 50907: the codestream declares more decoding work than the "
                        "reader's limits allow; " +
                        c.said + "\n"),
              std::string::npos)
        << said;
    if (!haveHost) continue;
    EXPECT_EQ(runCommand("env -u DISPLAY " + host + " --module " + module + " --size 200x150 --capture '" +
                             d + c.name + ".png' src=file://" + file + " 2>&1",
                         &said),
              1)
        << said;
    const size_t told = said.find("vx-host: the plug-in did not open file://" + file + ": " + c.said +
                                  " (status 0xc6db (50907))\n");
    EXPECT_NE(told, std::string::npos) << said;
    EXPECT_EQ(told, said.find("vx-host: ")) << said;  // the first line
  }
}

// A codestream cut short is told so: vx-scene --info says that it ends
// before its last tile-part and how many of its tiles came whole, and an
// export, which draws what came and exits 0, says it once on standard
// error. Eight tiles of one tile-part each, cut before the EOC (every tile
// whole) and a byte into the last tile-part (seven whole).
TEST(Jpeg2000Manager, SceneToolTellsACodestreamCutShort) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string tool = std::string(bin != nullptr ? bin : ".") + "/tools/vx-scene/vx-scene";
  if (!std::filesystem::exists(tool) || !j2ktools::available())
    GTEST_SKIP() << "vx-scene or opj_compress/opj_decompress missing";
  const std::string d = scratchDir() + "/cut-short/";
  std::filesystem::create_directories(d);
  constexpr int kW = 64, kH = 32;
  ASSERT_TRUE(j2ktools::writeRaw(d + "rgb.raw", kW, kH, 3, 8, false, [](int comp, int x, int y) {
    return j2ktools::pattern(comp, x, y, 8, false);
  }));
  ASSERT_TRUE(j2ktools::compress(d + "rgb.raw", d + "tiled.j2k", "-n 2 -t 16,16 -F 64,32,3,8,u"));
  const Bytes whole = j2ktools::readFile(d + "tiled.j2k");
  ASSERT_GT(whole.size(), 2u);
  ASSERT_EQ(whole[whole.size() - 2], 0xFF);
  ASSERT_EQ(whole[whole.size() - 1], 0xD9);
  std::string said;
  ASSERT_EQ(runCommand(tool + " '" + d + "tiled.j2k' --info 2>&1", &said), 0) << said;
  EXPECT_EQ(said.find("cut short"), std::string::npos) << said;
  const struct {
    const char* name;
    size_t cut;
    int wholeTiles;
  } cases[] = {{"noeoc", 2, 8}, {"lastshort", 3, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = d + c.name + ".j2k";
    ASSERT_TRUE(j2ktools::writeFile(file, Bytes(whole.begin(), whole.end() - long(c.cut))));
    const std::string told =
        "the codestream ends before its last tile-part (" + std::to_string(c.wholeTiles) +
        " of its 8 tiles came whole): it is drawn from the packets that came whole, and what "
        "did not come as empty (gray)\n";
    ASSERT_EQ(runCommand(tool + " '" + file + "' --info 2>&1", &said), 0) << said;
    EXPECT_NE(said.find("\ncut short: " + told), std::string::npos) << said;
    ASSERT_EQ(runCommand(tool + " '" + file + "' --mag 1 -o '" + d + c.name + ".ppm' 2>&1", &said), 0)
        << said;
    const std::string warning = "vx-scene: warning: " + file + " is cut short: " + told;
    EXPECT_NE(said.find(warning), std::string::npos) << said;
    EXPECT_EQ(said.find(warning, said.find(warning) + 1), std::string::npos) << said;
  }
}

// Below magnification 1 an image whose canvas origin is odd may be a
// column and a row smaller than its size times the magnification rounded
// up (199 x 133 at 1001, 777 is 99 x 66 at 1/2, not 100 x 67): vx-scene
// writes each level as opj_decompress -r does, the same size and samples,
// with no column or row repeated at the edge.
TEST(Jpeg2000Manager, SceneToolWritesTheLevelsOfAnImageWithAnOddOrigin) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string tool = std::string(bin != nullptr ? bin : ".") + "/tools/vx-scene/vx-scene";
  if (!std::filesystem::exists(tool) || !j2ktools::available())
    GTEST_SKIP() << "vx-scene or opj_compress/opj_decompress missing";
  const std::string d = scratchDir() + "/odd-origin/";
  std::filesystem::create_directories(d);
  constexpr int kW = 199, kH = 133;
  ASSERT_TRUE(j2ktools::writeRaw(d + "src.raw", kW, kH, 1, 8, false,
                                 [](int, int x, int y) { return j2ktools::pattern(0, x, y, 8, false); }));
  ASSERT_TRUE(j2ktools::compress(d + "src.raw", d + "odd.j2k", "-n 3 -d 1001,777 -F 199,133,1,8,u"));
  struct Case {
    const char* mag;
    int reduce, width, height;
  };
  for (const Case& c : {Case{"0.5", 1, 99, 66}, Case{"0.25", 2, 49, 33}}) {
    SCOPED_TRACE(c.mag);
    const std::string theirs = d + "opj-" + c.mag + ".pgm", ours = d + "vx-" + c.mag + ".pgm";
    std::string log;
    ASSERT_EQ(runCommand("opj_decompress -i '" + d + "odd.j2k' -r " + std::to_string(c.reduce) + " -o '" +
                             theirs + "' 2>&1",
                         &log),
              0)
        << log;
    ASSERT_EQ(runCommand(tool + " '" + d + "odd.j2k' --mag " + c.mag + " -o '" + ours + "' 2>&1", &log), 0)
        << log;
    const Pnm expected = readPnm(j2ktools::readFile(theirs)), written = readPnm(j2ktools::readFile(ours));
    ASSERT_EQ(expected.width, c.width) << "opj_decompress's level";
    ASSERT_EQ(expected.height, c.height) << "opj_decompress's level";
    EXPECT_EQ(written.width, expected.width);
    EXPECT_EQ(written.height, expected.height);
    EXPECT_TRUE(written.samples == expected.samples) << "the samples differ";
  }
}

// All four components of a raw codestream (multispectral to the reader) in
// the file's own order write the PNG that any other order writes, with the
// bands permuted back: RGBA of the components' samples as opj_compress took
// them, read back by GDAL. A TIFF of the file's order keeps its four bands
// as they are, none of them alpha.
TEST(Jpeg2000Manager, SceneToolWritesTheBandsInTheFilesOrderAsInAnyOther) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  const std::string tool = std::string(bin != nullptr ? bin : ".") + "/tools/vx-scene/vx-scene";
  if (!std::filesystem::exists(tool) || !j2ktools::available())
    GTEST_SKIP() << "vx-scene or opj_compress/opj_decompress missing";
  const std::string d = scratchDir() + "/band-order/";
  std::filesystem::create_directories(d);
  constexpr int kW = 37, kH = 23, kBands = 4;
  auto sample = [](int comp, int x, int y) { return j2ktools::pattern(comp, x, y, 8, false); };
  ASSERT_TRUE(j2ktools::writeRaw(d + "four.raw", kW, kH, kBands, 8, false, sample));
  ASSERT_TRUE(j2ktools::compress(d + "four.raw", d + "four.j2k", "-n 3 -F 37,23,4,8,u"));
  GDALAllRegister();
  struct Case {
    const char* bands;
    std::array<int, kBands> order;  // the file's band of each written band
    const char* out;
    bool alpha;
  } cases[] = {
      {"0,1,2,3", {0, 1, 2, 3}, "own.png", true},
      {"3,0,1,2", {3, 0, 1, 2}, "other.png", true},
      {"2,3,1,0", {2, 3, 1, 0}, "third.png", true},
      {"0,1,2,3", {0, 1, 2, 3}, "own.tif", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::string log;
    ASSERT_EQ(
        runCommand(tool + " '" + d + "four.j2k' --mag 1 --bands " + c.bands + " -o '" + d + c.out + "' 2>&1",
                   &log),
        0)
        << log;
    // GDAL warns that the multispectral TIFF names no extra samples; it
    // reads its four bands all the same.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    GDALDatasetH ds = GDALOpen((d + c.out).c_str(), GA_ReadOnly);
    CPLPopErrorHandler();
    ASSERT_NE(ds, nullptr);
    ASSERT_EQ(GDALGetRasterCount(ds), kBands);
    EXPECT_EQ(GDALGetRasterColorInterpretation(GDALGetRasterBand(ds, kBands)) == GCI_AlphaBand, c.alpha);
    std::vector<uint8_t> plane(size_t(kW) * kH);
    for (int b = 0; b < kBands; ++b) {
      SCOPED_TRACE(b);
      ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, b + 1), GF_Read, 0, 0, kW, kH, plane.data(), kW, kH,
                             GDT_Byte, 0, 0),
                CE_None);
      int wrong = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) wrong += plane[size_t(y) * kW + x] != sample(c.order[b], x, y);
      EXPECT_EQ(wrong, 0);
    }
    GDALClose(ds);
  }
}

}  // namespace

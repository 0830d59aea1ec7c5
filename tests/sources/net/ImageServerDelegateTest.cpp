/*
 * Tests for the image server delegate: how a description document sets its size, colour space,
 * band count, magnification range and georeference, how it builds getimage requests, and how
 * initialize fetches the description. Most tests go through parsed, which wraps a string in a
 * memory stream and hands it to parseDescription. Those delegates are never initialized, so
 * request tests give them a page address with setPageUrl first. Tests that touch the network use a
 * loopback server and count its requests to show what was or was not fetched.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/base/VXIODynamicMemStream.h"
#include "foundation/base/VXIOStreamUtils.h"
#include "foundation/model/VXICountedRef.h"
#include "foundation/model/VXIGeoCoord.h"
#include "foundation/model/VXIPixel.h"
#include "foundation/model/VXIScene.h"
#include "sources/net/SimpleDownloader.h"
#include "sources/net/VXIImageServerDelegate.h"
#include "tests/support/TestPaths.h"
#include "tests/support/net/LoopbackHttpServer.h"

namespace Vantrel {
namespace {

using Delegate = VXICountedRef<VXIImageServerDelegate>;

// Returns the delegate even when parsing fails, so callers can check which fields a failed parse
// still set. An empty string skips the write, so the stream is parsed with nothing in it.
Delegate parsed(const std::string& xml, VXStatus& status) {
  auto d = Delegate::adopting(VXIImageServerDelegate::create());
  std::unique_ptr<VXIODynamicMemStream> s(newMemoryStream());
  if (!xml.empty()) {
    EXPECT_EQ(s->write(xml.data(), uint32_t(xml.size())), xml.size());
  }
  // Writing leaves the position at the end, so without this rewind the parser would read nothing.
  EXPECT_EQ(s->seek(0, VX_SEEK_BEGIN), VX_OK);
  status = d->parseDescription(*s);
  return d;
}

// Expected minimum magnification follows 2^-(numlevels-1): 4 levels give 0.125, 2 give 0.5, 11
// give 1/1024. Absent or zero numlevels gives 1.0.
TEST(ImageServerDelegate, DescriptionGivesSizeColourLevelsAndGeoreference) {
  struct Case {
    const char* name;
    std::string xml;
    VXStatus status;
    VXIColorSpace colorSpace;
    uint16_t bands;
    uint32_t width, height;
    double minMag;
  };
  // Placed on both sides of the element in the case that spreads one description over several
  // pieces.
  const std::string longPadding(3000, ' ');
  // Nine levels of ten-fold entities: a gigabyte if expanded.
  std::string bomb = "<!DOCTYPE r [<!ENTITY e0 \"aaaaaaaaaa\">";
  // Each entity e1 to e9 is ten references to the one before it, and only e9 is used, inside an
  // attribute. The expected row has nothing set at all.
  for (int i = 1; i <= 9; ++i) {
    bomb += "<!ENTITY e" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) bomb += "&e" + std::to_string(i - 1) + ";";
    bomb += "\">";
  }
  bomb += "]><r a=\"&e9;\"><Image width=\"2\" height=\"2\"/></r>";
  // Colour names match in any case, and an unlisted name falls back to RGB with 3 bands.
  // Multispectral maps 2 samples to gray and 7 to RGB. Without a count, or with 65536, it fails
  // with VX_ERR_UNKNOWN_REQUEST and no colour. Failed rows that still expect RGB and 3 bands show
  // that colour is set before the size check refuses. The "broken after the element" row keeps 8x4
  // even though the status is failure.
  const std::vector<Case> cases = {
      {"plain", "<Image width=\"1000\" height=\"500\" numlevels=\"4\"/>", VX_OK, VXI_CS_RGB, 3, 1000, 500,
       0.125},
      {"grayscale any case", "<r><Image colorspace=\"GrayScale\" width=\"8\" height=\"4\"/></r>", VX_OK,
       VXI_CS_GRAY, 1, 8, 4, 1.0},
      {"gs", "<Image colorspace=\"gs\" width=\"8\" height=\"4\" numlevels=\"0\"/>", VX_OK, VXI_CS_GRAY, 1, 8,
       4, 1.0},
      {"cmyk", "<Image colorspace=\"cmyk\" width=\"8\" height=\"4\" numlevels=\"2\"/>", VX_OK, VXI_CS_CMYK, 4,
       8, 4, 0.5},
      {"rgbk", "<Image colorspace=\"RGBK\" width=\"8\" height=\"4\"/>", VX_OK, VXI_CS_RGBK, 4, 8, 4, 1.0},
      {"yiq", "<Image colorspace=\"yiq\" width=\"8\" height=\"4\"/>", VX_OK, VXI_CS_YIQ, 3, 8, 4, 1.0},
      {"yiqk", "<Image colorspace=\"yiqk\" width=\"8\" height=\"4\"/>", VX_OK, VXI_CS_YIQK, 4, 8, 4, 1.0},
      {"unlisted", "<Image colorspace=\"lab\" width=\"8\" height=\"4\"/>", VX_OK, VXI_CS_RGB, 3, 8, 4, 1.0},
      {"multispectral 2",
       "<Image colorspace=\"multispectral\" samplesperpixel=\"2\" width=\"8\" height=\"4\"/>", VX_OK,
       VXI_CS_GRAY, 1, 8, 4, 1.0},
      {"multispectral 7",
       "<Image colorspace=\"multispectral\" samplesperpixel=\"7\" width=\"8\" height=\"4\"/>", VX_OK,
       VXI_CS_RGB, 3, 8, 4, 1.0},
      {"multispectral without count", "<Image colorspace=\"multispectral\" width=\"8\" height=\"4\"/>",
       VX_ERR_UNKNOWN_REQUEST, 0, 0, 0, 0, 1.0},
      {"multispectral 65536 is 0", "<Image colorspace=\"multispectral\" samplesperpixel=\"65536\"/>",
       VX_ERR_UNKNOWN_REQUEST, 0, 0, 0, 0, 1.0},
      {"no height", "<Image width=\"8\"/>", VX_ERR_FAILURE, VXI_CS_RGB, 3, 0, 0, 1.0},
      {"negative width", "<Image width=\"-8\" height=\"4\"/>", VX_ERR_FAILURE, VXI_CS_RGB, 3, 0, 0, 1.0},
      {"attribute names are case-sensitive", "<Image Width=\"8\" height=\"4\"/>", VX_ERR_FAILURE, VXI_CS_RGB,
       3, 0, 0, 1.0},
      {"lower-case element describes nothing", "<image width=\"8\" height=\"4\"/>", VX_ERR_FAILURE, 0, 0, 0,
       0, 1.0},
      {"empty reply", "", VX_ERR_FAILURE, 0, 0, 0, 0, 1.0},
      {"not XML", "<Image width=\"8\" height=\"4\"", VX_ERR_FAILURE, 0, 0, 0, 0, 1.0},
      {"broken after the element", "<r><Image width=\"8\" height=\"4\"/><", VX_ERR_FAILURE, VXI_CS_RGB, 3, 8,
       4, 1.0},
      {"over several pieces",
       "<r>" + longPadding + "<Image width=\"9\" height=\"5\"/>" + longPadding + "</r>", VX_OK, VXI_CS_RGB, 3,
       9, 5, 1.0},
      {"external DTD is not loaded",
       "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r><Image colorspace=\"cmyk\" width=\"2\" "
       "height=\"2\"/></r>",
       VX_OK, VXI_CS_CMYK, 4, 2, 2, 1.0},
      {"entity expansion bomb", bomb, VX_ERR_FAILURE, 0, 0, 0, 0, 1.0},
      {"levels down to one pixel", "<Image width=\"1000\" height=\"500\" numlevels=\"11\"/>", VX_OK,
       VXI_CS_RGB, 3, 1000, 500, 1.0 / 1024},
      {"a level below one pixel", "<Image width=\"1000\" height=\"500\" numlevels=\"12\"/>", VX_ERR_FAILURE,
       VXI_CS_RGB, 3, 1000, 500, 1.0},
      {"levels that round the magnification to 0",
       "<Image width=\"4294967295\" height=\"1\" numlevels=\"2000\"/>", VX_ERR_FAILURE, VXI_CS_RGB, 3,
       4294967295u, 1, 1.0},
      {"later element wins", "<r><Image width=\"1\" height=\"1\"/><Image width=\"2\" height=\"3\"/></r>",
       VX_OK, VXI_CS_RGB, 3, 2, 3, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VXStatus status = -1;
    Delegate d = parsed(c.xml, status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(d->getWidth(), c.width);
    EXPECT_EQ(d->getHeight(), c.height);
    EXPECT_EQ(d->getColorSpace(), c.colorSpace);
    EXPECT_EQ(d->getNumBands(), c.bands);
    // Data type is checked only where the row expects some bands.
    if (c.bands) {
      EXPECT_EQ(d->getDataType(), VXI_DT_UINT8);
    }
    // Magnification and georeference are checked only on success. Without a georgn there is still
    // a geo coordinate, but it is marked implicit.
    if (c.status == VX_OK) {
      EXPECT_EQ(d->getMinMagnification(), c.minMag);
      EXPECT_EQ(d->getMaxMagnification(), 16.0);
      ASSERT_NE(d->getGeoCoord(), nullptr);
      EXPECT_TRUE(d->isGeoCoordImplicit());
    }
  }
}

// With georgn 0,100,200,0 on a 200x100 image, the resolutions are (200-0)/200 = 1 across and
// (0-100)/100 = -1 down, from a top-left origin of (0,100). Without an srs there is no WKT.
TEST(ImageServerDelegate, GeoreferencedExtent) {
  VXStatus status = -1;
  Delegate d = parsed("<Image width=\"200\" height=\"100\" georgn=\"0,100,200,0\"/>", status);
  ASSERT_EQ(status, VX_OK);
  const VXIGeoCoord* geo = d->getGeoCoord();
  ASSERT_NE(geo, nullptr);
  EXPECT_FALSE(d->isGeoCoordImplicit());
  EXPECT_EQ(geo->getX(), 0.0);
  EXPECT_EQ(geo->getY(), 100.0);
  EXPECT_EQ(geo->getXRes(), 1.0);
  EXPECT_EQ(geo->getYRes(), -1.0);
  EXPECT_EQ(geo->getWKT(), nullptr);

  // These are refused: too few numbers, a non-number, the wrong separator, an empty string, NaN,
  // infinities, and -1e308 to 1e308, whose width of 2e308 overflows a double to infinity.
  for (const char* bad : {"0,100,200", "0,100,200,x", "0;100;200;0", "", "nan,0,1,1", "0,-inf,1,1",
                          "0,0,infinity,1", "-1e308,0,1e308,1"}) {
    SCOPED_TRACE(bad);
    parsed(std::string("<Image width=\"2\" height=\"1\" georgn=\"") + bad + "\"/>", status);
    EXPECT_EQ(status, VX_ERR_FAILURE);
  }
}

TEST(ImageServerDelegate, DescriptionSizeIsCappedAndALongAttributeWithinItIsRead) {
  const std::string head = "<r><Image width=\"9\" height=\"5\" note=\"";
  const std::string tail = "\"/></r>";
  const size_t cap = VXIImageServerDelegate::kMaxDescriptionBytes;
  VXStatus status = -1;
  // One attribute as long as the cap allows: read whole, not rescanned per piece.
  Delegate d = parsed(head + std::string(cap - head.size() - tail.size(), 'a') + tail, status);
  EXPECT_EQ(status, VX_OK);
  EXPECT_EQ(d->getWidth(), 9u);
  // One byte more is refused before any of it is parsed.
  d = parsed(head + std::string(cap + 1 - head.size() - tail.size(), 'a') + tail, status);
  EXPECT_EQ(status, VX_ERR_FAILURE);
  // Width stays 0, showing that nothing of the oversized reply was parsed.
  EXPECT_EQ(d->getWidth(), 0u);
}

TEST(ImageServerDelegate, SrsIsReadAsUserInputThatNamesNoFileOrUrl) {
  VXStatus status = -1;
  Delegate d =
      parsed("<Image width=\"2\" height=\"1\" georgn=\"500000,0,500002,-1\" srs=\"EPSG:32633\"/>", status);
  ASSERT_EQ(status, VX_OK);
  // A WKT appears only when the GDAL data set up for this process is available.
  ASSERT_NE(d->getGeoCoord()->getWKT(), nullptr);
  // The external cross-check runs only where gdalsrsinfo is installed. With -e it prints the EPSG
  // code that the WKT matches.
  if (vxtest::haveProgram("gdalsrsinfo")) {
    const std::string file = vxtest::scratchDir() + "/srs.wkt";
    std::ofstream(file) << d->getGeoCoord()->getWKT();
    std::string out;
    ASSERT_EQ(vxtest::runCommand("gdalsrsinfo -e '" + file + "' 2>/dev/null", &out), 0);
    EXPECT_NE(out.find("EPSG:32633"), std::string::npos) << out;
  }

  // A file or a URL holding a perfectly good WKT must still not be read.
  vxtest::useLoopbackOnly();
  vxtest::LoopbackHttpServer server;
  ASSERT_TRUE(server.start());
  const std::string wkt = d->getGeoCoord()->getWKT();
  server.serve("/srs.wkt", wkt);
  const std::string file = vxtest::scratchDir() + "/local.wkt";
  std::ofstream(file) << wkt;
  // A plain path, an http URL and a file URL each hold a valid WKT. Each must parse OK yet leave
  // the WKT null.
  for (const std::string& srs : {file, server.baseUrl() + "/srs.wkt", "file://" + file}) {
    SCOPED_TRACE(srs);
    Delegate other =
        parsed("<Image width=\"2\" height=\"1\" georgn=\"0,1,2,0\" srs=\"" + srs + "\"/>", status);
    EXPECT_EQ(status, VX_OK);
    EXPECT_EQ(other->getGeoCoord()->getWKT(), nullptr);
  }
  // Zero requests shows the URL form was never fetched.
  EXPECT_EQ(server.requestCount(), 0u);
}

// For the first row, with the 2048x1024 image at magnification 0.25, the centre is
// ((0+128)/0.25)/2048 = 0.25 and ((-64+128)/0.25)/1024 = 0.25, and the level is 2. At
// magnification 2.0 the level is -1. The centre is (100+20)/2/2048 = 0.029296875. An unsupported
// format 2 returns VX_ERR_IMAGELET_FORMAT, and the URL then has no oif or cs. Grayscale sends
// cs=gs, while CMYK sends no cs at all.
TEST(ImageServerDelegate, RequestCarriesCentreLevelSizeAndColour) {
  struct Case {
    const char* xml;
    VXIScene scene;
    int format;
    VXStatus status;
    const char* url;
  };
  const char* rgb = "<Image width=\"2048\" height=\"1024\" numlevels=\"4\"/>";
  const std::vector<Case> cases = {
      {rgb, VXIScene(0, -64, 256, 256, 0.25), 0, VX_OK,
       "http://h/is/getimage?cat=c%20d&img=i&cp=0.25000000000000,0.25000000000000&lev=2&wid=256&hei=256"
       "&oif=jpeg&cs=rgb"},
      {rgb, VXIScene(100, 50, 40, 20, 2.0), 0, VX_OK,
       "http://h/is/getimage?cat=c%20d&img=i&cp=0.02929687500000,0.02929687500000&lev=-1&wid=40&hei=20"
       "&oif=jpeg&cs=rgb"},
      {rgb, VXIScene(0, 0, 8, 8, 1.0), 2, VX_ERR_IMAGELET_FORMAT,
       "http://h/is/getimage?cat=c%20d&img=i&cp=0.00195312500000,0.00390625000000&lev=0&wid=8&hei=8"},
      {"<Image colorspace=\"grayscale\" width=\"16\" height=\"16\"/>", VXIScene(0, 0, 16, 16, 1.0), 0, VX_OK,
       "http://h/is/getimage?cat=c%20d&img=i&cp=0.50000000000000,0.50000000000000&lev=0&wid=16&hei=16"
       "&oif=jpeg&cs=gs"},
      {"<Image colorspace=\"cmyk\" width=\"16\" height=\"16\"/>", VXIScene(0, 0, 16, 16, 1.0), 0, VX_OK,
       "http://h/is/getimage?cat=c%20d&img=i&cp=0.50000000000000,0.50000000000000&lev=0&wid=16&hei=16"
       "&oif=jpeg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    VXStatus status = -1;
    Delegate d = parsed(c.xml, status);
    ASSERT_EQ(status, VX_OK);
    // The base address is taken as the connection takes it, scheme and all.
    d->setPageUrl(VXParsedUrl("http://h/is/browse?img=x&cat=c d&item=i"));
    VXParsedUrl url;
    EXPECT_EQ(d->buildRequest(c.scene, c.format, url), c.status);
    EXPECT_EQ(url.composePlain(), c.url);
  }
}

TEST(ImageServerDelegate, NumbersKeepTheirDecimalPointWhateverTheLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // The string setlocale returns may be overwritten by the next call, so it is copied before the
  // locale is changed.
  const std::string saved = old ? old : "C";
  // If de_DE is missing, one is built with localedef into a scratch directory and found through
  // LOCPATH. The test is skipped if even that fails.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
    const std::string dir = vxtest::scratchDir() + "/locales";
    std::filesystem::create_directories(dir);
    if (vxtest::haveProgram("localedef"))
      vxtest::runCommand("localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1");
    setenv("LOCPATH", dir.c_str(), 1);
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
      GTEST_SKIP() << "no locale with a decimal comma";
  }
  char probe[16];
  // Printed while the comma locale is active, and checked only after the locale is restored.
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  VXStatus status = -1;
  Delegate d = parsed("<Image width=\"4\" height=\"2\" georgn=\"0.5,2.5,4.5,0.5\"/>", status);
  VXParsedUrl url;
  d->setPageUrl(VXParsedUrl("http://h/is/getimage?cat=c"));
  const VXStatus built = d->buildRequest(VXIScene(0, 0, 3, 2, 1.0), 0, url);
  // The locale is restored before any ASSERT, since a failing ASSERT returns early and would leave
  // the comma locale in force for later tests.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_STREQ(probe, "1,5");  // the comma locale was really in force
  ASSERT_EQ(status, VX_OK);
  EXPECT_EQ(d->getGeoCoord()->getX(), 0.5);
  EXPECT_EQ(d->getGeoCoord()->getXRes(), 1.0);
  EXPECT_EQ(built, VX_OK);
  // With georgn 0.5 to 4.5 over 4 pixels, the resolution is 1. The centre is 1.5/4 = 0.375 across
  // and 1/2 = 0.5 down, both written with a point.
  EXPECT_EQ(
      url.composePlain(),
      "http://h/is/getimage?cat=c&cp=0.37500000000000,0.50000000000000&lev=0&wid=3&hei=2&oif=jpeg&cs=rgb");
}

TEST(ImageServerDelegate, InitializeFetchesTheDescriptionAfreshEachTime) {
  vxtest::useLoopbackOnly();
  vxtest::LoopbackHttpServer server;
  ASSERT_TRUE(server.start());
  int width = 10;
  server.handle("/is/browse", [&](const vxtest::HttpRequest&) {
    return vxtest::HttpReply::ok("<Image width=\"" + std::to_string(width) + "\" height=\"7\"/>", "text/xml");
  });
  VXDownloadOptions o;
  o.cacheFolder = vxtest::freshCacheFolder("browse");
  SimpleDownloader downloader(o);
  const VXParsedUrl page((server.baseUrl() + "/is/getimage?cat=A B&img=pic").c_str());
  // Round one expects width 10, then the handler's width becomes 20. Round two reads 20 only if
  // the description is fetched again rather than served from the cache folder.
  for (int round = 0; round < 2; ++round) {
    auto d = Delegate::adopting(VXIImageServerDelegate::create());
    ASSERT_EQ(d->initialize(page, &downloader), VX_OK);
    EXPECT_EQ(d->getWidth(), uint32_t(width));
    width = 20;
  }
  ASSERT_EQ(server.requestCount(), 2u);
  // The getimage page address becomes a browse request with the same query, the space
  // percent-encoded and page=0 appended.
  EXPECT_EQ(server.requests()[1].target, "/is/browse?cat=A%20B&img=pic&page=0");

  // A server without the description answers 404, which the open keeps.
  auto missing = Delegate::adopting(VXIImageServerDelegate::create());
  const VXParsedUrl nowhere((server.baseUrl() + "/none/getimage?cat=x").c_str());
  // The 404 comes back as the status from initialize, through httpReplyStatus.
  EXPECT_EQ(missing->initialize(nowhere, &downloader), httpReplyStatus(404));
}

}  // namespace
}  // namespace Vantrel

// A georeferenced image through the whole chain (reader, context, export,
// writer, properties dialog), checked with GDAL's, libtiff's and
// libgeotiff's own tools: an RZ4 that vx-encode made from a GeoTIFF, and a
// GeoJP2 that GDAL made from the same GeoTIFF.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/model/VXIIntRect.h"
#include "plugin/ui/CImagePropDialog.h"
#include "plugin/ui/MouseOverlay.h"
#include "plugin/ui/PluginSettings.h"
#include "tests/plugin/PluginFixtures.h"
#include "tests/support/platform/GoldenImage.h"
#include "viewer/VXISingleImageStageViewer.h"
#include "viewer/VXIViewer.h"

using namespace Vantrel;
using namespace Vantrel::win;

namespace {

using vxtest::output;

std::string fixed(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", v);
  return text;
}

// GDAL's geotransform of a north-up raster: origin (corner of the first
// pixel) and pixel size, as gdalinfo prints them.
struct GdalGeo {
  bool found = false;
  int width = 0, height = 0;
  double originX = 0, originY = 0, pixelX = 0, pixelY = 0;
  std::string text;
};

GdalGeo gdalGeo(const std::string& path) {
  GdalGeo g;
  g.text = output("gdalinfo '" + path + "' 2>&1");
  const size_t size = g.text.find("Size is ");
  const size_t origin = g.text.find("Origin = (");
  const size_t pixel = g.text.find("Pixel Size = (");
  g.found = size != std::string::npos && origin != std::string::npos && pixel != std::string::npos &&
            std::sscanf(g.text.c_str() + size, "Size is %d, %d", &g.width, &g.height) == 2 &&
            std::sscanf(g.text.c_str() + origin, "Origin = (%lf,%lf)", &g.originX, &g.originY) == 2 &&
            std::sscanf(g.text.c_str() + pixel, "Pixel Size = (%lf,%lf)", &g.pixelX, &g.pixelY) == 2;
  return g;
}

// A 200 x 150 crop in UTM zone 31N, 25 m pixels, upper-left corner at
// (431000, 5012000), as a GeoTIFF and the RZ4 encoded from it; the drawing
// area is 300 x 160.
class GeoView : public vxtest::ControlWindowTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"gdalinfo", "gdal_translate", "gdalwarp", "gdalsrsinfo", "tiffinfo", "listgeo"})
      if (!vxtest::haveProgram(tool))
        GTEST_SKIP() << "needs " << tool << " (gdal-bin, libtiff-tools, geotiff-bin)";
    if (!vxtest::haveImagingTools()) GTEST_SKIP() << "needs xplanet-images, Pillow and vx-encode";
    ControlWindowTest::SetUp();
    // GDAL's and PROJ's tables turn keys into WKT and back.
    ASSERT_FALSE(vxtest::installPluginFolder().empty());
    make();
    makeFolder("geoview");
    rz4 = vxtest::makeGeoMarble(dir, "geo", 1200, 300, 200, 150, "EPSG:32631", kWest, kNorth, kPixel);
    ASSERT_FALSE(rz4.empty());
    source = gdalGeo(dir + "/geo.tif");
    ASSERT_TRUE(source.found) << source.text;
  }

  static constexpr double kWest = 431000, kNorth = 5012000, kPixel = 25;
  std::string rz4;
  GdalGeo source;
};

// Save As at 1.0 and 2.0: GDAL reads the visible part with the viewer's
// geotransform from both TIFF writers; the first holds GeoTIFF keys in the
// source's coordinate system and has no world file, the second has no keys
// and a world file. The georeference says where the written pixels lie:
// GDAL's bilinear resampling of the source GeoTIFF onto the written grid
// gives the written pixels.
TEST_F(GeoView, SaveAsKeepsTheViewersGeoreference) {
  ASSERT_TRUE(openFile(rz4));
  const std::string sourceSrs = output("gdalsrsinfo -o proj4 '" + dir + "/geo.tif'");
  ASSERT_NE(sourceSrs.find("+zone=31"), std::string::npos) << sourceSrs;
  struct Case {
    double m;
    int width, height;  // the whole image at 1.0; the whole drawing area at 2.0
  } cases[] = {{1.0, 200, 150}, {2.0, 300, 160}};
  for (const auto& c : cases) {
    const double m = c.m;
    SCOPED_TRACE(m);
    controller().NavigateTo(0.5, 0.5, m);
    ASSERT_TRUE(desktop->pumpUntilIdle());
    // Where the visible part starts in the image at m. Pixel (i, j) at m
    // shows the full-resolution position (i / m, j / m), counted between
    // pixel centres, as the viewer reads it out.
    const VXIIntRect view = controller().viewer()->getViewRect();
    const int c0 = std::max(view.x0, 0), r0 = std::max(view.y0, 0);
    const double pixelX = source.pixelX / m, pixelY = source.pixelY / m;
    const double centreX = source.originX + source.pixelX / 2 + c0 * pixelX;
    const double centreY = source.originY + source.pixelY / 2 + r0 * pixelY;
    const double originX = centreX - pixelX / 2, originY = centreY - pixelY / 2;
    const VXIGeoPoint shown = controller().viewer()->controlToGeo(VXIIntPoint{c0 - view.x0, r0 - view.y0});
    EXPECT_NEAR(shown.x, centreX, 1e-6);
    EXPECT_NEAR(shown.y, centreY, 1e-6);
    const std::string stem = m == 1.0 ? "one" : "two";
    ASSERT_TRUE(save(stem + "_geo.tif", 1)) << controller().lastStatus();
    ASSERT_TRUE(save(stem + "_plain.tif", 2)) << controller().lastStatus();

    for (const std::string kind : {"_geo", "_plain"}) {
      SCOPED_TRACE(kind);
      const GdalGeo written = gdalGeo(dir + "/" + stem + kind + ".tif");
      ASSERT_TRUE(written.found) << written.text;
      EXPECT_EQ(written.width, c.width);
      EXPECT_EQ(written.height, c.height);
      EXPECT_NEAR(written.originX, originX, 1e-6);
      EXPECT_NEAR(written.originY, originY, 1e-6);
      EXPECT_NEAR(written.pixelX, pixelX, 1e-9);
      EXPECT_NEAR(written.pixelY, pixelY, 1e-9);
    }

    // GDAL's own bilinear samples on the grid that the world file gives:
    // the written pixels, give or take the rounding (ours truncates).
    const GdalGeo written = gdalGeo(dir + "/" + stem + "_plain.tif");
    char grid[200];
    std::snprintf(grid, sizeof grid, "-te %.17g %.17g %.17g %.17g -ts %d %d", written.originX,
                  written.originY + written.height * written.pixelY,
                  written.originX + written.width * written.pixelX, written.originY, written.width,
                  written.height);
    ASSERT_EQ(vxtest::runCommand("gdalwarp -q -overwrite -r bilinear " + std::string(grid) + " '" + dir +
                                 "/geo.tif' '" + dir + "/" + stem + "_gdal.tif'"),
              0);
    const std::string py = dir + "/" + stem + "_cmp.py";
    std::ofstream(py) << "from PIL import Image, ImageChops\n"
                      << "a = Image.open('" << dir << "/" << stem << "_plain.tif').convert('RGB')\n"
                      << "b = Image.open('" << dir << "/" << stem << "_gdal.tif').convert('RGB')\n"
                      << "print(max(hi for lo, hi in ImageChops.difference(a, b).getextrema()))\n";
    EXPECT_EQ(output(std::string(vxtest::kPython) + " " + py), m == 1.0 ? "0\n" : "1\n");

    // GeoTIFF: tie point at the corner, scale, keys of the same system.
    const std::string geoTif = dir + "/" + stem + "_geo.tif";
    const std::string tags = output("tiffinfo '" + geoTif + "' 2>/dev/null");
    EXPECT_NE(tags.find("Tag 33550: " + fixed(pixelX) + "," + fixed(-pixelY) + ","), std::string::npos)
        << tags;
    EXPECT_NE(tags.find("Tag 33922: 0.000000,0.000000,0.000000," + fixed(originX) + "," + fixed(originY)),
              std::string::npos)
        << tags;
    const std::string keys = output("listgeo '" + geoTif + "'");
    EXPECT_NE(keys.find("GTRasterTypeGeoKey (Short,1): RasterPixelIsArea"), std::string::npos) << keys;
    EXPECT_NE(keys.find("ProjectedCSTypeGeoKey (Short,1): PCS_WGS84_UTM_zone_31N"), std::string::npos)
        << keys;
    EXPECT_EQ(output("gdalsrsinfo -o proj4 '" + geoTif + "'"), sourceSrs);
    EXPECT_FALSE(vxtest::fileExists(dir + "/" + stem + "_geo.tfw"));

    // Plain TIFF: no geo tags at all; the world file holds the centre of
    // the first pixel.
    const std::string plainTif = dir + "/" + stem + "_plain.tif";
    const std::string plainTags = output("tiffinfo '" + plainTif + "' 2>/dev/null");
    for (const char* tag : {"Tag 33550", "Tag 33922", "Tag 34264", "Tag 34735", "Tag 34736", "Tag 34737"})
      EXPECT_EQ(plainTags.find(tag), std::string::npos) << tag;
    EXPECT_EQ(output("listgeo '" + plainTif + "'").find("GTModelTypeGeoKey"), std::string::npos);
    std::ifstream world(dir + "/" + stem + "_plain.tfw");
    double v[6] = {};
    for (double& x : v) ASSERT_TRUE(world >> x);
    const double want[6] = {pixelX, 0, 0, pixelY, originX + pixelX / 2, originY + pixelY / 2};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(v[i], want[i], 1e-6) << "line " << i + 1;
  }
}

// The geo page gives the centre of the upper-left pixel, the extent (a
// positive width and height) and the pixel size (y negative: north up),
// the metadata page the coordinate system as WKT; both agree with gdalinfo
// of the GeoTIFF the RZ4 was made from, and of GDAL's JP2 files with
// either or both of its georeferencing boxes.
TEST_F(GeoView, PropertiesAgreeWithGdal) {
  struct Case {
    const char* file;
    const char* options;  // null: made by vx-encode from geo.tif
  } cases[] = {
      {"geo.rz4", nullptr}, {"geo.jp2", ""}, {"geojp2.jp2", "-co GMLJP2=NO"}, {"gml.jp2", "-co GeoJP2=NO"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = dir + "/" + c.file;
    if (c.options) {
      ASSERT_EQ(vxtest::runCommand("gdal_translate -q -of JP2OpenJPEG " + std::string(c.options) + " '" +
                                   dir + "/geo.tif' '" + file + "'"),
                0);
    }
    const GdalGeo want = c.options ? gdalGeo(file) : source;
    ASSERT_TRUE(want.found) << want.text;
    window.reset();
    site.reset();
    make();
    ASSERT_TRUE(openFile(file));
    ASSERT_EQ(controller().ShowImageProperties(), 0);
    CImagePropDialog* d = controller().imagePropDialog();
    ASSERT_NE(d, nullptr);
    std::string wkt;
    bool geoShown = false;
    for (int i = 0; i < d->pageCount(); ++i) {
      SendMessageA(GetDlgItem(d->hwnd(), 203), TCM_SETCURSEL, i, 0);
      d->showPage();
      HWND page = d->pageWindow();
      if (d->pageKind(i) == CImagePropDialog::kMetadataPage) {
        const std::string text = vxtest::itemText(page, 212);
        const size_t at = text.find("IMAGE::WKT\r\n   ");
        ASSERT_NE(at, std::string::npos) << text;
        wkt = text.substr(at + 15, text.find("\r\n", at + 15) - at - 15);
      } else if (d->pageKind(i) == CImagePropDialog::kGeoPage) {
        geoShown = true;
        if (!c.options) {
          // As a person sees the page; the golden was looked at for whole texts.
          ASSERT_TRUE(desktop->pumpUntilIdle());
          EXPECT_EQ(vxtest::compareWithGolden(desktop->captureWindow(page), "tests/plugin/golden",
                                              "dialog_properties_geo"),
                    "");
        }
        EXPECT_EQ(vxtest::itemText(page, 220), fixed(want.originX + want.pixelX / 2));
        EXPECT_EQ(vxtest::itemText(page, 227), fixed(want.originY + want.pixelY / 2));
        // Width and height are sizes, whatever way the rows run.
        ASSERT_LT(want.pixelY, 0);
        EXPECT_EQ(vxtest::itemText(page, 221), fixed(want.pixelX * want.width));
        EXPECT_EQ(vxtest::itemText(page, 228), fixed(-want.pixelY * want.height));
        EXPECT_EQ(vxtest::itemText(page, 222), fixed(want.pixelX));
        EXPECT_EQ(vxtest::itemText(page, 223), fixed(want.pixelY));
      }
    }
    EXPECT_TRUE(geoShown);
    std::ofstream(dir + "/shown.wkt") << wkt;
    EXPECT_EQ(output("gdalsrsinfo -o proj4 '" + dir + "/shown.wkt'"),
              output("gdalsrsinfo -o proj4 '" + (c.options ? file : dir + "/geo.tif") + "'"));
  }
}

// The coordinate read-out names the spot under the pointer, the centre of
// the view's pixel divided by the magnification: at 2x (the viewer's
// largest) each view pixel of an image pixel reads inside that pixel, a
// quarter of it from its middle, and at 1:1 its centre. GDAL's
// gdaltransform takes the native read-out back to the GeoTIFF's pixel and
// line (counted from the corner).
TEST_F(GeoView, ReadoutLiesInTheImagePixelUnderThePointer) {
  if (!vxtest::haveProgram("gdaltransform")) GTEST_SKIP() << "needs gdaltransform (gdal-bin)";
  const int32_t units = 1;
  const bool on = true, off = false;
  ASSERT_EQ(WriteMeasurePrefs(&units, &units, &off, &off, &on, &on), VX_OK);
  ASSERT_TRUE(openFile(rz4));
  const int column = 120, row = 70;  // the image pixel pointed at
  for (const int m : {1, 2}) {
    SCOPED_TRACE(m);
    controller().NavigateTo((column + 0.5) / 200.0, (row + 0.5) / 150.0, m);
    ASSERT_TRUE(desktop->pumpUntilIdle());
    ASSERT_EQ(controller().viewer()->getMagnification(), m);
    const VXIIntPoint origin = controller().viewer()->getViewOrigin();
    std::string natives;
    for (int k = 0; k < m; ++k) {
      // The k-th view pixel of the image pixel, across and down.
      const VXIIntPoint at{column * m + k - origin.x, row * m + k - origin.y};
      (void)controller().overlay()->onMouseMove(at, 0);
      const std::string text = controller().readoutText();
      double x = 0, y = 0;
      int px = -1, py = -1;
      const size_t native = text.find("Native "), pixels = text.find("Pixels ");
      ASSERT_TRUE(native != std::string::npos && pixels != std::string::npos) << text;
      ASSERT_EQ(std::sscanf(text.c_str() + native, "Native %lf %lf", &x, &y), 2) << text;
      ASSERT_EQ(std::sscanf(text.c_str() + pixels, "Pixels %d %d", &px, &py), 2) << text;
      EXPECT_EQ(px, column) << text;
      EXPECT_EQ(py, row) << text;
      natives += fixed(x) + " " + fixed(y) + "\n";
    }
    std::ofstream(dir + "/readout.txt") << natives;
    std::istringstream back(output("gdaltransform -i '" + dir + "/geo.tif' < '" + dir + "/readout.txt'"));
    for (int k = 0; k < m; ++k) {
      double pixel = 0, line = 0;
      ASSERT_TRUE(back >> pixel >> line) << natives;
      std::string height;
      std::getline(back, height);
      const double within = (k + 0.5) / m;
      EXPECT_NEAR(pixel, column + within, 1e-3) << k;
      EXPECT_NEAR(line, row + within, 1e-3) << k;
    }
  }
}

}  // namespace

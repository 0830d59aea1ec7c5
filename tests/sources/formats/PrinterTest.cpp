// Printer writer over the print stand-in: a recording printer for the page
// geometry, PNG and PDF file printers checked by Pillow, pdfinfo and
// pdftoppm.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/ui/VXHeadlessHost.h"
#include "sources/formats/PrinterImageWriter.h"
#include "tests/sources/formats/FormatSources.h"
#include "tests/support/TestPaths.h"
#include "tests/support/formats/FormatTestSupport.h"

using namespace Vantrel;
using namespace vxtest;

namespace {

// The process's UI script for one test: answers the Print dialog.
class PrintScript {
 public:
  explicit PrintScript(win::VXPrinterSpec spec, bool cancel = false) {
    script.printer = spec;
    script.printCancels = cancel;
    win::setUiScript(&script);
  }
  ~PrintScript() { win::setUiScript(nullptr); }
  win::VXHeadlessScript script;
};

win::VXPrinterSpec recording(int w, int h, int dpi) {
  win::VXPrinterSpec spec;
  spec.width = w;
  spec.height = h;
  spec.dpi = dpi;
  return spec;
}

VXICountedRef<SyntheticImageReader> printable(uint32_t w, uint32_t h, double maxMag = 1.0) {
  SyntheticImageReader::Config config;
  config.width = w;
  config.height = h;
  config.maxMagnification = maxMag;
  config.minMagnification = 1.0 / 64;
  return SyntheticImageReader::createRef(config);
}

uint32_t rgbOf(SyntheticImageReader& s, int col, int row) {
  return (uint32_t(s.expectedSample(0, col, row, 1.0)) << 16) | (uint32_t(s.expectedSample(1, col, row, 1.0)) << 8) |
         uint32_t(s.expectedSample(2, col, row, 1.0));
}

constexpr uint32_t kWhite = 0xFFFFFF;

// 600 dpi against the screen's 96: 6.25; a 9600-column scene on a
// 4800-dot page is halved, a smaller one left alone.
TEST(Printer, ScalingFigures) {
  PrintScript print(recording(4800, 6600, 600));
  auto source = printable(10000, 10000, 8.0);
  PrinterImageWriter writer;
  ASSERT_EQ(writer.initialize(source.get(), "image", true), VX_OK);
  const VXIScene atPrinter = writer.sceneAtPrinterResolution(VXIScene(0, 0, 100, 80, 1.0));
  EXPECT_DOUBLE_EQ(atPrinter.getMagnification(), 6.25);
  EXPECT_EQ(atPrinter.getNumCols(), 625);
  EXPECT_EQ(atPrinter.getNumRows(), 500);
  const VXIScene fitted = writer.fitSceneToPage(VXIScene(0, 0, 9600, 3000, 1.0));
  EXPECT_DOUBLE_EQ(fitted.getMagnification(), 0.5);
  EXPECT_EQ(fitted.getNumCols(), 4800);
  EXPECT_EQ(fitted.getNumRows(), 1500);
  const VXIScene small(0, 0, 1000, 800, 1.0);
  EXPECT_EQ(writer.fitSceneToPage(small), small);
}

// 1000 x 800 on a 4800 x 6600 page: one page, the image at (1900, 2900).
TEST(Printer, OnePageSceneIsCentred) {
  PrintScript print(recording(4800, 6600, 600));
  auto source = printable(1000, 800);
  {
    PrinterImageWriter writer;
    ASSERT_EQ(writer.initialize(source.get(), "image", true), VX_OK);
    ASSERT_EQ(writer.setStripHeight(64), VX_OK);
    ASSERT_EQ(writer.write(VXIScene(0, 0, 1000, 800, 1.0)), VX_OK);
  }
  const auto& pages = print.script.printRecord->pages;
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].at(1900, 2900), rgbOf(*source, 0, 0));
  EXPECT_EQ(pages[0].at(2899, 3699), rgbOf(*source, 999, 799));
  EXPECT_EQ(pages[0].at(1899, 2900), kWhite);
  EXPECT_EQ(pages[0].at(1900, 3700), kWhite);
  EXPECT_EQ(print.script.printRecord->endedDocuments, 1);
}

// The page tiling of 5000 x 3000 on 4800 x 6600 (pages 4800 and 200 wide),
// at a tenth of the size: 500 x 300 on 480 x 660 gives pages 480 and 20
// wide, neither centred.
TEST(Printer, LargeSceneIsTiledUncentred) {
  PrintScript print(recording(480, 660, 60));
  auto source = printable(500, 300);
  {
    PrinterImageWriter writer;
    ASSERT_EQ(writer.initialize(source.get(), "image", true), VX_OK);
    ASSERT_EQ(writer.setStripHeight(64), VX_OK);
    ASSERT_EQ(writer.write(VXIScene(0, 0, 500, 300, 1.0)), VX_OK);
  }
  const auto& pages = print.script.printRecord->pages;
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].at(0, 0), rgbOf(*source, 0, 0));
  EXPECT_EQ(pages[0].at(479, 299), rgbOf(*source, 479, 299));
  EXPECT_EQ(pages[0].at(0, 300), kWhite);
  EXPECT_EQ(pages[1].at(0, 0), rgbOf(*source, 480, 0));
  EXPECT_EQ(pages[1].at(19, 299), rgbOf(*source, 499, 299));
  EXPECT_EQ(pages[1].at(20, 0), kWhite);
}

TEST(Printer, CancelRefusalsAndDocumentName) {
  auto source = printable(50, 40);
  {
    PrintScript print(recording(480, 660, 60), true);
    PrinterImageWriter writer;
    EXPECT_EQ(writer.initialize(source.get(), "image", true), VX_ERR_SYSTEM);
    EXPECT_TRUE(print.script.printRecord->documents.empty());
    EXPECT_EQ(source->seen().begins, 0);
  }
  {
    PrintScript print(recording(480, 660, 60));
    auto wide = makeSource(VXI_CS_GRAY, 1, VXI_DT_UINT16);
    auto two = makeSource(VXI_CS_GRAY | VXI_CS_ALPHA, 2, VXI_DT_UINT8);
    PrinterImageWriter a, b;
    EXPECT_EQ(a.initialize(wide.get(), "x", false), VX_ERR_WRITER_DATA_TYPE);
    EXPECT_EQ(b.initialize(two.get(), "x", false), VX_ERR_WRITER_COLOR_SPACE);
    EXPECT_EQ(print.script.printDialogs, 0);
  }
  {
    PrintScript print(recording(480, 660, 60));
    PrinterImageWriter writer;
    ASSERT_EQ(writer.initialize(source.get(), "https://ann:secret@images.example/cat/img.rz4?x=1", false), VX_OK);
    ASSERT_EQ(print.script.printRecord->documents.size(), 1u);
    EXPECT_EQ(print.script.printRecord->documents[0], "https://images.example/cat/img.rz4?x=1");
  }
  EXPECT_EQ(PrinterImageWriter::documentNameOf("C:\\maps\\a@b.rz4"), "C:\\maps\\a@b.rz4");
  EXPECT_EQ(PrinterImageWriter::documentNameOf("http://host/a@b"), "http://host/a@b");
}

// A gray scene of two pages to PNG files and to a PDF: Pillow opens the
// pages, pdfinfo counts two, and pdftoppm renders them equal to the PNGs.
TEST(Printer, PngAndPdfPages) {
  if (!haveProgram("pdfinfo") || !haveProgram("pdftoppm")) GTEST_SKIP() << "poppler-utils is not installed";
  const std::string dir = freshDir("print-files");
  auto source = makeSmoothSource(VXI_CS_GRAY, 1, 150, 60);
  for (auto kind : {win::VXPrinterSpec::kPngFiles, win::VXPrinterSpec::kPdfFile}) {
    win::VXPrinterSpec spec = recording(100, 80, 100);
    spec.kind = kind;
    spec.output = kind == win::VXPrinterSpec::kPngFiles ? dir + "/page-%d.png" : dir + "/doc.pdf";
    PrintScript print(spec);
    PrinterImageWriter writer;
    ASSERT_EQ(writer.initialize(source.get(), "gray", false), VX_OK);
    ASSERT_EQ(writer.write(VXIScene(0, 0, 150, 60, 1.0)), VX_OK);
  }
  std::string pages;
  ASSERT_EQ(runCommand("pdfinfo " + dir + "/doc.pdf | sed -n 's/^Pages: *//p'", &pages), 0);
  EXPECT_EQ(pages, "2\n");
  ASSERT_EQ(runCommand("pdftoppm -r 100 -png " + dir + "/doc.pdf " + dir + "/render"), 0);
  int rc = 0;
  const std::string out = runPython(
      "import numpy as np\n"
      "from PIL import Image\n"
      "for i in (1, 2):\n"
      "    png = np.asarray(Image.open('" + dir + "/page-%d.png' % i).convert('RGB')).astype(int)\n"
      "    pdf = np.asarray(Image.open('" + dir + "/render-%d.png' % i).convert('RGB')).astype(int)\n"
      "    d = abs(png - pdf).max(axis=2) if pdf.shape == png.shape else np.full(png.shape[:2], 999)\n"
      "    # Away from the image's edge (where the renderer blends into the\n"
      "    # white page).\n"
      "    img = (png != 255).any(axis=2)\n"
      "    inner = img.copy()\n"
      "    inner[1:] &= img[:-1]; inner[:-1] &= img[1:]; inner[:, 1:] &= img[:, :-1]; inner[:, :-1] &= img[:, 1:]\n"
      "    print(png.shape[1], png.shape[0], int(d[inner].max()), int(png[0, 0, 0]))\n",
      &rc);
  ASSERT_EQ(rc, 0) << out;
  std::istringstream in(out);
  for (int page = 0; page < 2; ++page) {
    int w = 0, h = 0, diff = -2, first = -1;
    in >> w >> h >> diff >> first;
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 80);
    // The renderer filters images slightly: within 2 levels.
    EXPECT_LE(diff, 2) << "page " << page + 1;
    EXPECT_EQ(first, int(source->expectedSample(0, page * 100, 0, 1.0)));
  }
}

}  // namespace

// Printer writer over the print stand-in: a recording printer for the page
// geometry, PNG and PDF file printers checked by Pillow, pdfinfo and
// pdftoppm.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/model/VXIInterruptDelegate.h"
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
  return (uint32_t(s.expectedSample(0, col, row, 1.0)) << 16) |
         (uint32_t(s.expectedSample(1, col, row, 1.0)) << 8) | uint32_t(s.expectedSample(2, col, row, 1.0));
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

// A gray source without white pixels, so an outline's drawn rectangle is
// exactly the image.
VXICountedRef<SyntheticImageReader> grayPrintable(uint32_t w, uint32_t h) {
  SyntheticImageReader::Config config;
  config.width = w;
  config.height = h;
  config.pixel = VXIPixel(VXI_CS_GRAY, 1, VXI_DT_UINT8, nullptr);
  config.formula = [](int, int col, int row, double) { return double((col * 7 + row * 13) % 251); };
  return SyntheticImageReader::createRef(config);
}

uint32_t grayOf(int col, int row) { return uint32_t((col * 7 + row * 13) % 251) * 0x010101u; }

win::VXPrinterSpec outline(int w, int h, int dpi) {
  win::VXPrinterSpec spec = recording(w, h, dpi);
  spec.kind = win::VXPrinterSpec::kOutline;
  return spec;
}

void expectDrawn(const win::VXPageOutline& page, int left, int top, int right, int bottom) {
  EXPECT_EQ(page.width, 4800);
  EXPECT_EQ(page.height, 6600);
  EXPECT_EQ(page.drawn.left, left);
  EXPECT_EQ(page.drawn.top, top);
  EXPECT_EQ(page.drawn.right, right);
  EXPECT_EQ(page.drawn.bottom, bottom);
}

// 1000 x 800 on a 4800 x 6600 page: one page, the image at (1900, 2900).
TEST(Printer, OnePageSceneIsCentred) {
  PrintScript print(outline(4800, 6600, 600));
  print.script.printRecord->probes = {{1900, 2900}, {2899, 3699}};
  auto source = grayPrintable(1000, 800);
  {
    PrinterImageWriter writer;
    ASSERT_EQ(writer.initialize(source.get(), "image", true), VX_OK);
    ASSERT_EQ(writer.setStripHeight(64), VX_OK);
    ASSERT_EQ(writer.write(VXIScene(0, 0, 1000, 800, 1.0)), VX_OK);
  }
  const auto& pages = print.script.printRecord->outlines;
  ASSERT_EQ(pages.size(), 1u);
  expectDrawn(pages[0], 1900, 2900, 2900, 3700);
  EXPECT_EQ(pages[0].probes, (std::vector<uint32_t>{grayOf(0, 0), grayOf(999, 799)}));
  EXPECT_EQ(print.script.printRecord->endedDocuments, 1);
}

// 5000 x 3000 on 4800 x 6600: two pages, 4800 and 200 wide, neither
// centred.
TEST(Printer, LargeSceneIsTiledUncentredAtPrinterSize) {
  PrintScript print(outline(4800, 6600, 600));
  print.script.printRecord->probes = {{0, 0}, {4799, 2999}, {199, 2999}};
  auto source = grayPrintable(5000, 3000);
  {
    PrinterImageWriter writer;
    ASSERT_EQ(writer.initialize(source.get(), "image", true), VX_OK);
    ASSERT_EQ(writer.setStripHeight(256), VX_OK);
    ASSERT_EQ(writer.write(VXIScene(0, 0, 5000, 3000, 1.0)), VX_OK);
  }
  const auto& pages = print.script.printRecord->outlines;
  ASSERT_EQ(pages.size(), 2u);
  expectDrawn(pages[0], 0, 0, 4800, 3000);
  EXPECT_EQ(pages[0].probes, (std::vector<uint32_t>{grayOf(0, 0), grayOf(4799, 2999), grayOf(199, 2999)}));
  expectDrawn(pages[1], 0, 0, 200, 3000);
  EXPECT_EQ(pages[1].probes, (std::vector<uint32_t>{grayOf(4800, 0), kWhite, grayOf(4999, 2999)}));
  EXPECT_TRUE(print.script.printRecord->pages.empty());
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
    ASSERT_EQ(writer.initialize(source.get(), "https://ann:secret@images.example/cat/img.rz4?x=1", false),
              VX_OK);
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
  std::string title;
  ASSERT_EQ(runCommand("pdfinfo " + dir + "/doc.pdf | sed -n 's/^Title: *//p'", &title), 0);
  EXPECT_EQ(title, "gray\n");
  ASSERT_EQ(runCommand("pdftoppm -r 100 -png " + dir + "/doc.pdf " + dir + "/render"), 0);
  int rc = 0;
  const std::string out = runPython(
      "import numpy as np\n"
      "from PIL import Image\n"
      "for i in (1, 2):\n"
      "    png = np.asarray(Image.open('" +
          dir +
          "/page-%d.png' % i).convert('RGB')).astype(int)\n"
          "    pdf = np.asarray(Image.open('" +
          dir +
          "/render-%d.png' % i).convert('RGB')).astype(int)\n"
          "    d = abs(png - pdf).max(axis=2) if pdf.shape == png.shape else np.full(png.shape[:2], 999)\n"
          "    # Away from the image's edge (where the renderer blends into the\n"
          "    # white page).\n"
          "    img = (png != 255).any(axis=2)\n"
          "    inner = img.copy()\n"
          "    inner[1:] &= img[:-1]; inner[:-1] &= img[1:]; inner[:, 1:] &= img[:, :-1]; inner[:, :-1] &= "
          "img[:, 1:]\n"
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

// Fails the write at its n-th poll (1-based): the writer polls once as a
// page starts, once per strip and once as the page ends.
struct FailAtPoll : VXIInterruptDelegate {
  explicit FailAtPoll(int n) : failAt(n) {}
  int getInterruptStatus() override { return ++polls >= failAt ? int(VX_ERR_RZ3_READ) : 0; }
  int failAt;
  int polls = 0;
};

// A print that fails, in the first page's decode or in the second page
// after the first was ended, to the PDF and the PNG printer, over files
// that were there and where there were none: the write reports the
// failure, and once the writer is gone every file is as it was and none
// is new (the document was aborted, not ended). A good print then
// replaces the file.
TEST(Printer, FailedPrintLeavesTheFilesAsTheyWere) {
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  const struct {
    const char* name;
    bool decodeFails;  // else the second page fails
  } failures[] = {{"decode fails in the first page", true}, {"second page fails", false}};
  for (auto kind : {win::VXPrinterSpec::kPdfFile, win::VXPrinterSpec::kPngFiles}) {
    const bool pdf = kind == win::VXPrinterSpec::kPdfFile;
    for (const auto& failure : failures) {
      for (const bool existing : {true, false}) {
        SCOPED_TRACE(std::string(pdf ? "PDF, " : "PNG, ") + failure.name + (existing ? ", over files" : ""));
        const std::string dir = freshDir("print-failed");
        const std::string first = dir + (pdf ? "/doc.pdf" : "/page-1.png");
        if (existing) {
          writeFileBytes(first, old);
          if (!pdf) writeFileBytes(dir + "/page-2.png", old);
        }
        win::VXPrinterSpec spec = recording(100, 80, 100);
        spec.kind = kind;
        spec.output = pdf ? first : dir + "/page-%d.png";
        PrintScript print(spec);
        // 150 x 60 on a 100 x 80 page: two pages of four 16-row strips.
        auto source = makeSmoothSource(VXI_CS_GRAY, 1, 150, 60);
        if (failure.decodeFails) source->failDecodeStrip(VX_ERR_RZ3_READ, 2);
        FailAtPoll interrupt(failure.decodeFails ? 1000 : 8);
        {
          PrinterImageWriter writer;
          ASSERT_EQ(writer.initialize(source.get(), "failing", false), VX_OK);
          ASSERT_EQ(writer.setStripHeight(16), VX_OK);
          writer.setInterruptDelegate(&interrupt);
          EXPECT_EQ(writer.write(VXIScene(0, 0, 150, 60, 1.0)), VX_ERR_RZ3_READ);
        }
        EXPECT_EQ(print.script.printRecord->pages.size(), failure.decodeFails ? 1u : 2u)
            << "the pages ended before the failure";
        EXPECT_EQ(print.script.printRecord->endedDocuments, 0);
        if (existing) {
          const std::vector<std::string> before = pdf ? std::vector<std::string>{"doc.pdf"}
                                                      : std::vector<std::string>{"page-1.png", "page-2.png"};
          EXPECT_EQ(listDir(dir), before);
          EXPECT_EQ(readFileBytes(first), old);
          if (!pdf) EXPECT_EQ(readFileBytes(dir + "/page-2.png"), old);
        } else {
          EXPECT_TRUE(listDir(dir).empty());
        }
        if (existing && !failure.decodeFails) {
          source->failDecodeStrip(VX_OK);
          PrinterImageWriter writer;
          ASSERT_EQ(writer.initialize(source.get(), "good", false), VX_OK);
          ASSERT_EQ(writer.write(VXIScene(0, 0, 150, 60, 1.0)), VX_OK);
          ASSERT_EQ(writer.endDocument(), VX_OK);
          const std::vector<uint8_t> bytes = readFileBytes(first);
          EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), pdf ? "%PDF" : "\x89PNG");
        }
      }
    }
  }
}

// The document name is the PDF's Title, the URL's user and password taken
// out; names with string delimiters, backslashes, control characters or
// non-ASCII text come back from pdfinfo as given and leave a sound file.
TEST(Printer, PdfTitleSurvivesHostileNames) {
  if (!haveProgram("pdfinfo")) GTEST_SKIP() << "poppler-utils is not installed";
  const std::string dir = freshDir("print-titles");
  auto source = makeSmoothSource(VXI_CS_GRAY, 1, 20, 10);
  const struct {
    const char* name;
    const char* title;
  } cases[] = {
      {"https://ann:se(cr)et@maps.example/a (b).rz4", "https://maps.example/a (b).rz4"},
      {"x) /Title (evil) >> endobj ((\\", "x) /Title (evil) >> endobj ((\\"},
      {"C:\\maps\\\\)\\", "C:\\maps\\\\)\\"},
      {"Karte \xC3\xBC (\xE2\x98\x83) \xF0\x9F\x97\xBA\\",
       "Karte \xC3\xBC (\xE2\x98\x83) \xF0\x9F\x97\xBA\\"},
      {"tab\there)\n", "tab\there)\n"},
      {"", ""},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf = dir + "/doc" + std::to_string(i++) + ".pdf";
    win::VXPrinterSpec spec = recording(40, 40, 100);
    spec.kind = win::VXPrinterSpec::kPdfFile;
    spec.output = pdf;
    {
      PrintScript print(spec);
      PrinterImageWriter writer;
      ASSERT_EQ(writer.initialize(source.get(), c.name, false), VX_OK);
      ASSERT_EQ(writer.write(VXIScene(0, 0, 20, 10, 1.0)), VX_OK);
    }
    // pdfinfo complains on stderr about anything it has to repair.
    std::string info;
    ASSERT_EQ(runCommand("pdfinfo -enc UTF-8 " + pdf + " 2>&1", &info), 0) << info;
    EXPECT_EQ(info.find("Error"), std::string::npos) << info;
    const size_t pages = info.find("\nPages:");
    ASSERT_NE(pages, std::string::npos) << info;
    EXPECT_EQ(std::atoi(info.c_str() + pages + 7), 1) << info;
    // pdfinfo ends the title at its line: compare up to the next field.
    const size_t at = info.find("Title:");
    ASSERT_NE(at, std::string::npos) << info;
    size_t start = info.find_first_not_of(' ', at + 6);
    const size_t end = info.find("\nProducer:", at);
    ASSERT_NE(end, std::string::npos) << info;
    if (start > end) start = end;
    EXPECT_EQ(info.substr(start, end - start), c.title);
  }
}

}  // namespace

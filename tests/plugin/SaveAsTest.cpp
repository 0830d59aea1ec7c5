// Save As of the visible part through the headless Save As dialog, checked
// with GDAL's and libtiff's tools and Pillow.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/VXStatusText.h"
#include "foundation/model/VXIPixel.h"
#include "plugin/resources/PluginDialogResources.h"
#include "plugin/ui/CImagePropDialog.h"
#include "plugin/ui/PluginDialogs.h"
#include "tests/plugin/PluginFixtures.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/SyntheticImageReader.h"
#include "viewer/VXIHWNDControl.h"
#include "viewer/VXISingleImageStageViewer.h"

using namespace Vantrel;
using namespace Vantrel::win;

namespace {

using vxtest::output;

using vxtest::shownImage;

// A saved file's mode as Pillow names it, and its pixels in RGB.
std::string savedPixels(const std::string& path, VXWinImage* pixels) {
  const std::string rgb = path + ".rgb.png";
  const std::string mode =
      output(std::string(vxtest::kPython) + " -c \"from PIL import Image; i = Image.open('" + path +
             "'); print(i.mode); i.convert('RGB').save('" + rgb + "')\"");
  EXPECT_TRUE(readPng(rgb, pixels)) << path;
  return mode;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The names in a folder, sorted.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A 200 x 150 RZ3 in the 300 x 160 drawing area.
class SaveAs : public vxtest::ControlWindowTest {
 protected:
  void SetUp() override {
    if (!vxtest::haveImagingTools() || !vxtest::haveProgram("gdalinfo") || !vxtest::haveProgram("tiffinfo"))
      GTEST_SKIP() << "needs xplanet-images, Pillow, vx-encode, gdal-bin and libtiff-tools";
    ControlWindowTest::SetUp();
    make();
    makeFolder("saveas");
    const std::string file = vxtest::makeMarble(dir, "src", 1200, 300, 200, 150);
    ASSERT_FALSE(file.empty());
    ASSERT_TRUE(openFile(file));
  }
};

TEST_F(SaveAs, CancelKeepsStatusOne) {
  desktop->script().saveAsAnswer = VXSaveAsAnswer{true, "", 1};
  EXPECT_EQ(controller().SaveAs(), 0);
  EXPECT_EQ(controller().lastStatus(), 1);
  ASSERT_EQ(desktop->script().saveAsFilters.size(), 1u);
  const auto& f = desktop->script().saveAsFilters[0];
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0].first, "GeoTIFF Image (*.tif)");
  EXPECT_EQ(f[0].second, "*.tif");
  EXPECT_EQ(f[5].first, "BMP Image w/ world file (*.bmp)");
}

// Save As and Print chosen from the context menu, as a person does: a
// failure is told in a message box with the status the About box shows;
// a cancelled dialog tells nothing.
TEST_F(SaveAs, FailuresAreToldAndCancelsAreNot) {
  RECT picture{};
  GetWindowRect(controller().drawingWindow()->getWindow(), &picture);
  auto choose = [&](unsigned command) {
    desktop->script().menuChooser = [command](const std::vector<VXMenuEntry>&) -> UINT { return command; };
    desktop->click(VXWinInput::kRight, picture.left + 50, picture.top + 50);
    EXPECT_TRUE(desktop->pumpUntilIdle());
    desktop->script().menuChooser = nullptr;
  };
  const auto& boxes = desktop->script().messageBoxes;
  desktop->script().messageBoxAnswers = {IDOK, IDOK};

  desktop->script().saveAsAnswer = VXSaveAsAnswer{true, "", 1};
  choose(res::kCmdSaveAs);
  EXPECT_EQ(desktop->script().saveAsFilters.size(), 1u);
  EXPECT_EQ(controller().lastStatus(), 1);
  EXPECT_TRUE(boxes.empty());
  desktop->script().saveAsAnswer = VXSaveAsAnswer{false, dir + "/missing/view.png", 4};
  choose(res::kCmdSaveAs);
  EXPECT_FALSE(vxtest::fileExists(dir + "/missing/view.png"));
  const VXStatus failed = controller().lastStatus();
  EXPECT_NE(failed, 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, "Could not save " + dir +
                                "/missing/view.png: the folder does not exist (status " +
                                AboutDlg::statusText(failed) + ").");
  EXPECT_EQ(failed, 50004) << "a missing folder is an output that cannot be opened";
  EXPECT_EQ(boxes[0].second, "Save As");

  desktop->script().printCancels = true;
  choose(res::kCmdPrint);
  EXPECT_EQ(desktop->script().printDialogs, 1);
  EXPECT_EQ(controller().lastStatus(), 5);
  EXPECT_EQ(boxes.size(), 1u);
  desktop->script().printCancels = false;
  desktop->script().printer.kind = VXPrinterSpec::kPngFiles;
  desktop->script().printer.output = dir + "/missing/page%d.png";
  choose(res::kCmdPrint);
  EXPECT_EQ(desktop->script().printDialogs, 2);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].first,
            "Could not print to " + dir + "/missing/page1.png: the folder does not exist (status 0x5).");
  EXPECT_EQ(boxes[1].second, "Print");
  // A PDF printer writes its file only when the document ends.
  desktop->script().messageBoxAnswers = {IDOK};
  desktop->script().printer.kind = VXPrinterSpec::kPdfFile;
  desktop->script().printer.output = dir + "/missing/view.pdf";
  choose(res::kCmdPrint);
  EXPECT_EQ(desktop->script().printDialogs, 3);
  EXPECT_EQ(controller().lastStatus(), 5);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[2].first,
            "Could not print to " + dir + "/missing/view.pdf: the folder does not exist (status 0x5).");
  EXPECT_EQ(boxes[2].second, "Print");
  // A printer that fails without a file to blame: what the status means.
  desktop->script().messageBoxAnswers = {IDOK};
  desktop->script().printer.kind = VXPrinterSpec::kRecording;
  desktop->script().printer.width = 0;
  choose(res::kCmdPrint);
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[3].first,
            std::string("The view could not be printed: ") + Vantrel::statusText(5) + " (status 0x5).");
}

// Save As and Print name the file they could not write and why, in words
// taken from the error the system reported, beside the status the About
// box shows: a missing folder, a link at the name (refused: the link and
// the file it names stay as they were), a full disk (the file that was
// there stays, and nothing beside it) and a folder without permission.
TEST_F(SaveAs, FailuresNameTheFileAndWhy) {
  RECT picture{};
  GetWindowRect(controller().drawingWindow()->getWindow(), &picture);
  auto choose = [&](unsigned command) {
    desktop->script().messageBoxAnswers = {IDOK};
    desktop->script().menuChooser = [command](const std::vector<VXMenuEntry>&) -> UINT { return command; };
    desktop->click(VXWinInput::kRight, picture.left + 50, picture.top + 50);
    EXPECT_TRUE(desktop->pumpUntilIdle());
    desktop->script().menuChooser = nullptr;
  };
  const std::vector<uint8_t> old = {'o', 'l', 'd'}, victim = {'v'};
  writeBytes(dir + "/victim.txt", victim);
  ASSERT_EQ(::symlink("victim.txt", (dir + "/link.png").c_str()), 0);
  ASSERT_EQ(::symlink("victim.txt", (dir + "/link.pdf").c_str()), 0);
  ASSERT_EQ(::mkdir((dir + "/locked").c_str(), 0555), 0);
  ASSERT_EQ(::mkdir((dir + "/full").c_str(), 0755), 0);
  vxtest::SmallDisk disk(dir + "/full", 8192);
  if (disk.ok()) {
    // One block each: the disk is full.
    writeBytes(dir + "/full/view.png", old);
    writeBytes(dir + "/full/view.pdf", old);
  }
  struct Case {
    const char* name;
    unsigned command;
    std::string path;
    const char* cause;
  };
  const Case cases[] = {
      {"missing folder", res::kCmdSaveAs, dir + "/missing/view.png", "the folder does not exist"},
      {"link", res::kCmdSaveAs, dir + "/link.png", "a link at that name is refused"},
      {"full disk", res::kCmdSaveAs, dir + "/full/view.png", "no space left on the disk"},
      {"no permission", res::kCmdSaveAs, dir + "/locked/view.png", "no permission to write there"},
      {"link", res::kCmdPrint, dir + "/link.pdf", "a link at that name is refused"},
      {"full disk", res::kCmdPrint, dir + "/full/view.pdf", "no space left on the disk"},
      {"no permission", res::kCmdPrint, dir + "/locked/view.pdf", "no permission to write there"},
  };
  desktop->script().printCancels = false;
  desktop->script().printer.kind = VXPrinterSpec::kPdfFile;
  const auto& boxes = desktop->script().messageBoxes;
  for (const Case& c : cases) {
    const bool print = c.command == res::kCmdPrint;
    SCOPED_TRACE(std::string(print ? "Print: " : "Save As: ") + c.name);
    if (std::string(c.name) == "full disk" && !disk.ok()) {
      std::printf("skipped: %s\n", disk.why().c_str());
      continue;
    }
    desktop->script().saveAsAnswer = VXSaveAsAnswer{false, c.path, 4};
    desktop->script().printer.output = c.path;
    const size_t before = boxes.size();
    {
      std::unique_ptr<vxtest::FileAccessAsNobody> nobody;
      if (std::string(c.name) == "no permission") nobody = std::make_unique<vxtest::FileAccessAsNobody>();
      choose(c.command);
    }
    ASSERT_EQ(boxes.size(), before + 1);
    EXPECT_EQ(boxes.back().first, std::string(print ? "Could not print to " : "Could not save ") + c.path +
                                      ": " + c.cause + " (status " +
                                      AboutDlg::statusText(controller().lastStatus()) + ").");
  }
  EXPECT_EQ(vxtest::readFileBytes(dir + "/victim.txt"), victim);
  for (const char* link : {"link.png", "link.pdf"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((dir + "/" + link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
  EXPECT_TRUE(names(dir + "/locked").empty());
  if (disk.ok()) {
    EXPECT_EQ(names(dir + "/full"), (std::vector<std::string>{"view.pdf", "view.png"}));
    EXPECT_EQ(vxtest::readFileBytes(dir + "/full/view.png"), old);
    EXPECT_EQ(vxtest::readFileBytes(dir + "/full/view.pdf"), old);
  }
}

// A Save As whose image can no longer be read (its file deleted since it
// was opened) names the image and why, not only the file it was to write,
// which is not left behind.
TEST_F(SaveAs, AnImageThatWentAwayIsNamed) {
  RECT picture{};
  GetWindowRect(controller().drawingWindow()->getWindow(), &picture);
  const std::string source = dir + "/src.rz3", target = dir + "/view.png";
  ASSERT_TRUE(std::filesystem::remove(source));
  desktop->script().messageBoxAnswers = {IDOK};
  desktop->script().saveAsAnswer = VXSaveAsAnswer{false, target, 4};
  desktop->script().menuChooser = [](const std::vector<VXMenuEntry>&) -> UINT { return res::kCmdSaveAs; };
  desktop->click(VXWinInput::kRight, picture.left + 50, picture.top + 50);
  EXPECT_TRUE(desktop->pumpUntilIdle());
  desktop->script().menuChooser = nullptr;
  const auto& boxes = desktop->script().messageBoxes;
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, "Could not save " + target + ": the image shown, " + source +
                                ", could not be read: its file is gone, deleted or moved since it was opened "
                                "(status " +
                                AboutDlg::statusText(controller().lastStatus()) + ").");
  EXPECT_FALSE(vxtest::fileExists(target));
}

// A print whose source fails to decode, to the PDF printer and to the PNG
// printer, as a failed Save As: a file that was at the name keeps its
// bytes and nothing new is left beside it or where there was none. A print
// that succeeds then replaces the PDF.
TEST_F(SaveAs, AFailedPrintKeepsTheFileItWouldReplace) {
  vxtest::SyntheticImageReader::Config config;
  config.width = 200;
  config.height = 150;
  auto failing = vxtest::SyntheticImageReader::createRef(config);
  failing->failDecodeStrip(VX_ERR_RZ3_READ, 1);  // the second 64-row strip
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  desktop->script().printCancels = false;
  desktop->script().printer.width = 400;
  desktop->script().printer.height = 600;
  desktop->script().printer.dpi = 96;  // the screen's: the scene is printed as it is
  for (auto kind : {VXPrinterSpec::kPdfFile, VXPrinterSpec::kPngFiles}) {
    const bool pdf = kind == VXPrinterSpec::kPdfFile;
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(std::string(pdf ? "PDF" : "PNG") + (existing ? " over a file" : " where there is none"));
      const std::string folder = dir + (pdf ? "/pdf" : "/png") + (existing ? "-over" : "-none");
      ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
      const std::string first = folder + (pdf ? "/view.pdf" : "/page1.png");
      if (existing) writeBytes(first, old);
      desktop->script().printer.kind = kind;
      desktop->script().printer.output = pdf ? first : folder + "/page%d.png";
      const int strips = failing->seen().strips;
      EXPECT_EQ(controller().PrintImage(failing.get(), VXIScene(0, 0, 200, 150, 1.0), true), VX_ERR_RZ3_READ);
      EXPECT_EQ(failing->seen().strips - strips, 2) << "the print read up to the failing strip";
      if (existing) {
        EXPECT_EQ(names(folder), std::vector<std::string>{pdf ? "view.pdf" : "page1.png"});
        EXPECT_EQ(vxtest::readFileBytes(first), old);
      } else {
        EXPECT_TRUE(names(folder).empty());
      }
    }
  }
  desktop->script().printer.kind = VXPrinterSpec::kPdfFile;
  desktop->script().printer.output = dir + "/pdf-over/view.pdf";
  EXPECT_EQ(controller().Print(), 0);
  ASSERT_TRUE(vxtest::haveProgram("pdfinfo")) << "poppler-utils is needed";
  EXPECT_EQ(output("pdfinfo '" + dir + "/pdf-over/view.pdf' | sed -n 's/^Pages: *//p'"), "1\n");
}

// After a failed save the Save As dialog opens with the name as typed and
// its type, so that a person mends the folder rather than typing the whole
// path again (a cancel in between keeps it); after a save that succeeds it
// opens empty with the first type, as the first time.
TEST_F(SaveAs, AFailedSaveShowsTheTypedNameAgain) {
  RECT picture{};
  GetWindowRect(controller().drawingWindow()->getWindow(), &picture);
  auto saveAs = [&](const VXSaveAsAnswer& answer) {
    desktop->script().saveAsAnswer = answer;
    desktop->script().messageBoxAnswers = {IDOK};
    desktop->script().menuChooser = [](const std::vector<VXMenuEntry>&) -> UINT { return res::kCmdSaveAs; };
    desktop->click(VXWinInput::kRight, picture.left + 50, picture.top + 50);
    EXPECT_TRUE(desktop->pumpUntilIdle());
    desktop->script().menuChooser = nullptr;
  };
  saveAs(VXSaveAsAnswer{false, dir + "/missing/view", 4});
  EXPECT_EQ(desktop->script().messageBoxes.size(), 1u) << "the failure was told";
  saveAs(VXSaveAsAnswer{true, "", 1});
  saveAs(VXSaveAsAnswer{false, dir + "/view", 4});
  EXPECT_TRUE(vxtest::fileExists(dir + "/view.png"));
  saveAs(VXSaveAsAnswer{true, "", 1});
  using Shown = std::vector<std::pair<std::string, DWORD>>;
  EXPECT_EQ(desktop->script().saveAsShown,
            (Shown{{"", 1}, {dir + "/missing/view", 4}, {dir + "/missing/view", 4}, {"", 1}}));
  EXPECT_EQ(desktop->script().messageBoxes.size(), 1u);
}

// The extension rule: kept when the name ends in it (any case), else added.
TEST_F(SaveAs, NamesGetTheFilterExtension) {
  struct Case {
    const char* typed;
    const char* written;
  } cases[] = {{"map.TIF", "map.TIF"}, {"map.jpg", "map.jpg.tif"}, {"map", "map.tif"}, {"if", "if.tif"}};
  for (const auto& c : cases) {
    EXPECT_TRUE(save(c.typed, 1)) << c.typed;
    EXPECT_TRUE(vxtest::fileExists(dir + "/" + c.written)) << c.typed;
  }
}

// At magnification 1 the whole 200 x 150 image is visible: every writer
// writes it; the lossless ones hold the source's pixels; GeoTIFF has keys
// and no world file, the others a world file.
TEST_F(SaveAs, EveryWriterAtMagnificationOne) {
  ASSERT_DOUBLE_EQ(controller().viewer()->getMagnification(), 1.0);
  const char* names[] = {"geo.tif", "plain.tif", "photo.jpg", "picture.png", "anim.gif", "bitmap.bmp"};
  const char* worldFiles[] = {"geo.tfw", "plain.tfw", "photo.jgw", "picture.pgw", "anim.gfw", "bitmap.bpw"};
  for (DWORD i = 0; i < 6; ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_TRUE(save(names[i], i + 1));
    const std::string path = dir + "/" + names[i];
    EXPECT_NE(output("gdalinfo '" + path + "'").find("Size is 200, 150"), std::string::npos);
    EXPECT_EQ(vxtest::fileExists(dir + "/" + worldFiles[i]), i != 0);
  }
  // The plain TIFF never has GeoTIFF keys (the source here is a pixel grid,
  // so the GeoTIFF writer has none to give either).
  EXPECT_EQ(output("listgeo '" + dir + "/plain.tif'").find("GTModelTypeGeoKey"), std::string::npos);
  EXPECT_NE(output("tiffinfo '" + dir + "/plain.tif'").find("Image Width: 200 Image Length: 150"),
            std::string::npos);
  // World file of the pixel grid: one unit per pixel, rows downwards.
  std::ifstream world(dir + "/plain.tfw");
  double v[6] = {};
  for (double& x : v) world >> x;
  EXPECT_DOUBLE_EQ(v[0], 1.0);
  EXPECT_DOUBLE_EQ(v[3], -1.0);
  for (const char* lossless : {"plain.tif", "picture.png", "bitmap.bmp"}) {
    const std::string py = dir + "/cmp.py";
    std::ofstream(py) << "from PIL import Image, ImageChops\n"
                      << "a = Image.open('" << dir << "/src.png').convert('RGB')\n"
                      << "b = Image.open('" << dir << "/" << lossless << "').convert('RGB')\n"
                      << "print('same' if a.size == b.size and ImageChops.difference(a, b).getbbox() is None "
                         "else 'differs')\n";
    EXPECT_EQ(output(std::string(vxtest::kPython) + " " + py), "same\n") << lossless;
  }
}

// Zoomed to 2 over the middle: the visible part at twice the resolution.
TEST_F(SaveAs, ZoomedViewIsWrittenAtTheShownMagnification) {
  controller().NavigateTo(0.5, 0.5, 2.0);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  ASSERT_TRUE(save("zoom.png", 4));
  // The 300 x 160 drawing area shows 300 x 160 of the 400 x 300 enlargement.
  EXPECT_NE(output("gdalinfo '" + dir + "/zoom.png'").find("Size is 300, 160"), std::string::npos);
  // Panned half out of the window: only the part inside the image.
  controller().NavigateTo(0.0, 0.5, 1.0);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  ASSERT_TRUE(save("half.png", 4));
  EXPECT_NE(output("gdalinfo '" + dir + "/half.png'").find("Size is 150, 150"), std::string::npos);
}

// Gray display writes one band; bands (2, 1, 0) swap red and blue.
TEST_F(SaveAs, BandChoicesShapeTheFile) {
  uint16_t* map = const_cast<uint16_t*>(controller().bandMap());
  map[0] = 2, map[1] = 1, map[2] = 0;
  ASSERT_TRUE(save("swapped.png", 4));
  const std::string py = dir + "/swap.py";
  std::ofstream(py) << "from PIL import Image, ImageChops\n"
                    << "r, g, b = Image.open('" << dir << "/src.png').convert('RGB').split()\n"
                    << "a = Image.merge('RGB', (b, g, r))\n"
                    << "c = Image.open('" << dir << "/swapped.png').convert('RGB')\n"
                    << "print('same' if ImageChops.difference(a, c).getbbox() is None else 'differs')\n";
  EXPECT_EQ(output(std::string(vxtest::kPython) + " " + py), "same\n");
}

// Print into the PNG printer: one page, the view fitted and centred; a
// cancelled Print dialog keeps 5.
TEST_F(SaveAs, PrintFitsAndCentresTheView) {
  desktop->script().printCancels = true;
  EXPECT_EQ(controller().Print(), 5);
  EXPECT_EQ(controller().lastStatus(), 5);
  desktop->script().printCancels = false;
  desktop->script().printer.kind = VXPrinterSpec::kPngFiles;
  desktop->script().printer.width = 400;
  desktop->script().printer.height = 600;
  desktop->script().printer.dpi = 300;
  desktop->script().printer.output = dir + "/page%d.png";
  EXPECT_EQ(controller().Print(), 0);
  ASSERT_TRUE(vxtest::fileExists(dir + "/page1.png"));
  EXPECT_FALSE(vxtest::fileExists(dir + "/page2.png"));
  // The picture's box on the page: as wide as the page, centred upright.
  const std::string py = dir + "/box.py";
  std::ofstream(py) << "from PIL import Image, ImageOps\n"
                    << "p = Image.open('" << dir << "/page1.png').convert('RGB')\n"
                    << "l, t, r, b = ImageOps.invert(p).getbbox()\n"
                    << "print(p.size, r - l, abs(t - (p.size[1] - b)) <= 1, abs(l - (p.size[0] - r)) <= 1)\n";
  EXPECT_EQ(output(std::string(vxtest::kPython) + " " + py), "(400, 600) 400 True True\n");
}

// The decode jobs and the export take turns on the source: a save while
// tiles decode elsewhere gives the same bytes as a quiet one.
TEST_F(SaveAs, SaveDuringDecodesEqualsAQuietSave) {
  controller().NavigateTo(0.5, 0.5, 2.0);
  ASSERT_TRUE(desktop->pumpUntilIdle());
  ASSERT_TRUE(save("quiet.png", 4));
  for (int round = 0; round < 3; ++round) {
    // New tiles are queued for another place and scale, then the view
    // comes back without waiting for them.
    controller().NavigateTo(0.2 + 0.3 * round, 0.3, 0.5);
    controller().drawingWindow()->invalidate(nullptr);
    UpdateWindow(controller().drawingWindow()->getWindow());
    controller().NavigateTo(0.5, 0.5, 2.0);
    const std::string name = "busy" + std::to_string(round) + ".png";
    ASSERT_TRUE(save(name, 4));
    EXPECT_EQ(output("cmp '" + dir + "/quiet.png' '" + dir + "/" + name + "' && echo same"), "same\n");
  }
  ASSERT_TRUE(desktop->pumpUntilIdle());
}

// The Print dialog's modal loop goes on dispatching the plug-in's input: a
// Save As chosen there writes its file, and tiles queued meanwhile are
// decoded, while the dialog is still open. The page comes out afterwards.
TEST_F(SaveAs, SaveDuringThePrintDialog) {
  struct PrintDialogWithInput : VXHeadlessScript {
    std::function<void()> whileOpen;
    bool print(VXPrinterSpec* spec, std::shared_ptr<VXPrintRecord>* record) override {
      whileOpen();
      return VXHeadlessScript::print(spec, record);
    }
  } script;
  script.printCancels = false;
  script.printer.kind = VXPrinterSpec::kPngFiles;
  script.printer.width = 400;
  script.printer.height = 600;
  script.printer.dpi = 300;
  script.printer.output = dir + "/page%d.png";
  script.saveAsAnswer = VXSaveAsAnswer{false, dir + "/during.png", 4};
  bool decoded = false;
  script.whileOpen = [&] {
    EXPECT_EQ(controller().SaveAs(), 0);
    controller().NavigateTo(0.3, 0.6, 2.0);
    controller().drawingWindow()->invalidate(nullptr);
    decoded = desktop->pumpUntilIdle();
  };
  const VXStatus before = controller().lastStatus();
  setUiScript(&script);
  EXPECT_EQ(controller().Print(), 0);
  setUiScript(&desktop->script());
  EXPECT_EQ(controller().lastStatus(), before);
  EXPECT_TRUE(decoded);
  EXPECT_NE(output("gdalinfo '" + dir + "/during.png'").find("Size is 200, 150"), std::string::npos);
  EXPECT_TRUE(vxtest::fileExists(dir + "/page1.png"));
}

// Gray display of a colour image shows one band: Save As writes that band,
// whichever it is, as one gray band equal to the picture on the screen.
TEST_F(SaveAs, GrayDisplayWritesTheShownBand) {
  ASSERT_EQ(controller().ShowImageProperties(), 0);
  CImagePropDialog* d = controller().imagePropDialog();
  ASSERT_NE(d, nullptr);
  SendMessageA(GetDlgItem(d->hwnd(), 203), TCM_SETCURSEL, 2, 0);
  d->showPage();
  HWND page = d->pageWindow();
  struct Choice {
    const char* name;
    int control;
    int band;  // combo choice, or -1 for a click
  } choices[] = {{"grayscale.png", 240, -1}, {"blue.png", 238, 2}};
  for (const Choice& c : choices) {
    SCOPED_TRACE(c.name);
    if (c.band >= 0) SendDlgItemMessageA(page, c.control, CB_SETCURSEL, c.band, 0);
    SendMessageA(page, WM_COMMAND, MAKEWPARAM(c.control, c.band >= 0 ? CBN_SELCHANGE : BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(page, c.control)));
    ASSERT_FALSE(controller().colourDisplay());
    ASSERT_TRUE(save(c.name, 4));
    VXWinImage saved;
    EXPECT_EQ(savedPixels(dir + "/" + c.name, &saved), "L\n");
    EXPECT_EQ(vxtest::differences(saved, shownImage(*desktop, controller())), "");
  }
  SendMessageA(d->hwnd(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

// A 16-bit gray source (made by GDAL) is remapped to 8 bits as the display
// remaps it.
TEST_F(SaveAs, SixteenBitGrayIsWrittenAsShown) {
  ASSERT_EQ(vxtest::runCommand("gdal_translate -q -ot UInt16 -b 1 -scale 0 255 300 61000 '" + dir +
                               "/src.png' '" + dir + "/deep.tif'"),
            0);
  ASSERT_EQ(
      vxtest::runCommand(vxtest::encoderPath() + " '" + dir + "/deep.tif' '" + dir + "/deep.rz3' --levels 3"),
      0);
  // A plug-in instance opens one image: a fresh control window for this one.
  window.reset();
  site.reset();
  make();
  ASSERT_TRUE(openFile(dir + "/deep.rz3"));
  ASSERT_EQ(controller().context()->GetImage()->getPixelProps()->getDataType(), VXI_DT_UINT16);
  ASSERT_TRUE(save("deep.png", 4));
  VXWinImage saved;
  EXPECT_EQ(savedPixels(dir + "/deep.png", &saved), "L\n");
  EXPECT_EQ(vxtest::differences(saved, shownImage(*desktop, controller())), "");
}

}  // namespace

/*
 * Checks the headless GDI rasteriser down to the byte: pens, blits, stretches and text, drawn into
 * DIB sections or into plain windows whose captures are compared with computed pixels or golden
 * images. DibCanvas supplies a top-down DIB section selected into a memory DC, with direct access
 * to its bytes. The fixture registers a "Canvas" class per test and makes a 320 x 240 host. Its
 * canvas() creates a window and pumps until the window is painted, so drawing lands on a known
 * background. SmallFaceTest draws single glyphs in the status bar's font and records their ink, to
 * check spacing and how far look-alike characters differ.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/VXHeadlessHost.h"
#include "platform/ui/VXWin.h"
#include "tests/support/platform/GoldenImage.h"

using namespace Vantrel::win;

namespace {

// Folder of the reference images that the golden tests compare with.
constexpr const char* kGolden = "tests/platform/ui/golden";

// A top-down DIB section selected into its own memory DC.
struct DibCanvas {
  // The memory DC with the section selected into it; old holds the DC's previous bitmap, which
  // goes back in before the bitmap is deleted.
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  // Pixel bytes of the section, owned by bitmap and valid until the destructor runs.
  uint8_t* bits = nullptr;
  int width, height, bpp;

  // The negative height makes row 0 the top. At 8 bits the palette is a gray ramp, or an inverted
  // one with grayPalette false, so that a value v shows as 255 - v.
  DibCanvas(int w, int h, int bitsPerPixel, bool grayPalette = true)
      : width(w), height(h), bpp(bitsPerPixel) {
    std::vector<uint8_t> mem(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    auto* info = reinterpret_cast<BITMAPINFO*>(mem.data());
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = w;
    info->bmiHeader.biHeight = -h;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = static_cast<WORD>(bitsPerPixel);
    info->bmiHeader.biCompression = BI_RGB;
    for (int i = 0; i < 256 && bitsPerPixel == 8; ++i) {
      RGBQUAD q;
      q.rgbBlue = q.rgbGreen = q.rgbRed = static_cast<BYTE>(grayPalette ? i : 255 - i);
      q.rgbReserved = static_cast<BYTE>(i);
      info->bmiColors[i] = q;
    }
    void* p = nullptr;
    bitmap = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<uint8_t*>(p);
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bitmap);
  }
  ~DibCanvas() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  // Rows pad to 4 bytes: 37 pixels at 24 bits are 111 bytes, rounded up to 112; at 8 bits, 37
  // rounds to 40.
  size_t stride() const { return (static_cast<size_t>(width) * (bpp / 8) + 3) & ~size_t{3}; }
  uint8_t* row(int y) const { return bits + y * stride(); }
  // Copies every row including its padding, so comparisons cover the pad bytes too.
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(bits, bits + stride() * height); }
};

// A visible top-level window with no painting of its own, for captures.
class GdiRasterTest : public ::testing::Test {
 protected:
  // Registers a class whose window procedure is DefWindowProcA, with COLOR_WINDOW as its
  // background; registration must succeed, so the class must be unregistered after each test.
  void SetUp() override {
    WNDCLASSA wc;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = "Canvas";
    ASSERT_NE(RegisterClassA(&wc), 0);
  }
  void TearDown() override {
    // The host is released first, and unregistering must then succeed.
    host.reset();
    EXPECT_TRUE(UnregisterClassA("Canvas", nullptr));
  }
  // Creates a visible popup at the desktop origin and pumps until idle, so its background is
  // painted before a test draws on it.
  HWND canvas(int w, int h) {
    HWND hwnd = CreateWindowExA(0, "Canvas", "", WS_POPUP | WS_VISIBLE, 0, 0, w, h, nullptr, nullptr, nullptr,
                                nullptr);
    EXPECT_TRUE(host->pumpUntilIdle());
    return hwnd;
  }
  // A 320 x 240 desktop per test.
  std::unique_ptr<VXHeadlessHost> host = std::make_unique<VXHeadlessHost>(320, 240);
};

TEST_F(GdiRasterTest, XorDashedRectangleDrawnTwiceLeavesTheBitmapBitIdentical) {
  // Fills every byte, padding included, with a pattern so that a change to any pixel shows.
  DibCanvas c(64, 48, 24);
  for (int y = 0; y < c.height; ++y) {
    for (size_t x = 0; x < c.stride(); ++x) c.row(y)[x] = static_cast<uint8_t>(x * 7 + y * 13);
  }
  const auto before = c.bytes();
  HPEN pen = CreatePen(PS_DASH, 0, RGB(255, 255, 0));
  HGDIOBJ oldPen = SelectObject(c.dc, pen);
  SetBkMode(c.dc, TRANSPARENT);
  // XOR with a yellow pen flips green and red and leaves blue alone. Drawing the same dashes again
  // flips them back, so the bitmap returns to its starting bytes.
  SetROP2(c.dc, R2_XORPEN);
  // A closed box from (5, 4) to (50, 40), 45 by 36, which gives the perimeter of 162 used below.
  const POINT box[5] = {{5, 4}, {50, 4}, {50, 40}, {5, 40}, {5, 4}};
  ASSERT_TRUE(Polyline(c.dc, box, 5));
  const auto once = c.bytes();
  EXPECT_NE(once, before);
  // Only pixels on the outline changed, and each changed by the pen's XOR.
  int changed = 0;
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const uint8_t* a = &before[y * c.stride() + x * 3];
      const uint8_t* b = &once[y * c.stride() + x * 3];
      if (std::memcmp(a, b, 3) == 0) continue;
      ++changed;
      // Changed pixels must lie on the box's sides; byte 0 is blue in a 24-bit DIB.
      const bool onOutline =
          ((y == 4 || y == 40) && x >= 5 && x <= 50) || ((x == 5 || x == 50) && y >= 4 && y <= 40);
      EXPECT_TRUE(onOutline) << x << "," << y;
      EXPECT_EQ(b[0], a[0]);         // blue: the pen has none
      EXPECT_EQ(b[1], a[1] ^ 0xFF);  // green
      EXPECT_EQ(b[2], a[2] ^ 0xFF);  // red
    }
  }
  const int perimeter = 2 * (45 + 36);
  // Between half and all of the perimeter changed: dashes are drawn and gaps are left.
  EXPECT_GT(changed, perimeter / 2) << "dashes cover more than the gaps";
  EXPECT_LT(changed, perimeter) << "there are gaps";
  ASSERT_TRUE(Polyline(c.dc, box, 5));
  EXPECT_EQ(c.bytes(), before);
  SelectObject(c.dc, oldPen);
  DeleteObject(pen);
}

TEST_F(GdiRasterTest, PolylinesLeaveOutTheirLastPixel) {
  // One byte per pixel with the gray palette, cleared to 0.
  DibCanvas c(8, 4, 8);
  std::memset(c.bits, 0, c.stride() * c.height);
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
  SelectObject(c.dc, pen);
  const POINT line[2] = {{1, 1}, {6, 1}};
  // From x 1 to 6 the end point is not drawn: x 1 to 5 become 255 and x 6 stays 0.
  ASSERT_TRUE(Polyline(c.dc, line, 2));
  EXPECT_EQ(std::vector<uint8_t>(c.row(1), c.row(1) + 8),
            (std::vector<uint8_t>{0, 255, 255, 255, 255, 255, 0, 0}));
  MoveToEx(c.dc, 0, 3, nullptr);
  // The first segment stops short of (3, 3); the second starts there and stops short of (3, 0), so
  // the corner is drawn once and the final end is not.
  LineTo(c.dc, 3, 3);
  LineTo(c.dc, 3, 0);
  EXPECT_EQ(c.row(3)[3], 255) << "the corner belongs to the second segment";
  EXPECT_EQ(c.row(0)[3], 0);
  DeleteObject(pen);
}

TEST_F(GdiRasterTest, DibBytesEqualThePixelsTheWindowShows) {
  for (int bpp : {8, 24}) {
    SCOPED_TRACE(bpp);
    // 37 is odd, so the 8-bit and 24-bit rows carry padding that the window must not show.
    HWND w = canvas(37, 21);  // odd width: rows are padded
    DibCanvas c(37, 21, bpp, /*grayPalette=*/false);
    for (int y = 0; y < c.height; ++y) {
      for (size_t x = 0; x < c.stride(); ++x) c.row(y)[x] = static_cast<uint8_t>(x * 31 + y * 17);
    }
    HDC wdc = GetDC(w);
    ASSERT_TRUE(BitBlt(wdc, 0, 0, 37, 21, c.dc, 0, 0, SRCCOPY));
    ReleaseDC(w, wdc);
    const VXWinImage shot = host->captureWindow(w);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        uint32_t expect;
        // 8-bit values show through the inverted palette; 24-bit bytes are blue, green, red,
        // packed here as 0xRRGGBB.
        if (bpp == 8) {
          const uint8_t v = static_cast<uint8_t>(255 - c.row(y)[x]);  // the inverted palette
          expect = (v << 16) | (v << 8) | v;
        } else {
          const uint8_t* p = c.row(y) + x * 3;
          expect = (p[2] << 16) | (p[1] << 8) | p[0];
        }
        ASSERT_EQ(shot.at(x, y), expect) << x << "," << y;
      }
    }
    DestroyWindow(w);
  }
}

TEST_F(GdiRasterTest, SrcPaintIsTheBitwiseOrOfSourceAndDestination) {
  DibCanvas src(16, 9, 24);
  DibCanvas dst(16, 9, 24);
  for (int y = 0; y < 9; ++y) {
    for (size_t x = 0; x < src.stride(); ++x) {
      src.row(y)[x] = static_cast<uint8_t>(x * 29 + y * 3);
      dst.row(y)[x] = static_cast<uint8_t>(x * 5 + y * 71);
    }
  }
  // Expected bytes: the 10 x 6 block at (3, 2) starts 9 bytes into each dst row and 3 bytes into
  // each src row, at three bytes a pixel, and each byte is ORed.
  auto expect = dst.bytes();
  // Only the blitted 10 x 6 area at (3, 2) from source (1, 1) changes.
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 10 * 3; ++x) {
      expect[(2 + y) * dst.stride() + 9 + x] |= src.row(1 + y)[3 + x];
    }
  }
  ASSERT_TRUE(BitBlt(dst.dc, 3, 2, 10, 6, src.dc, 1, 1, SRCPAINT));
  EXPECT_EQ(dst.bytes(), expect);
}

TEST_F(GdiRasterTest, BlitsClipToBothSurfaces) {
  DibCanvas src(4, 4, 8);
  DibCanvas dst(6, 6, 8);
  std::memset(src.bits, 200, src.stride() * 4);
  std::memset(dst.bits, 0, dst.stride() * 6);
  // A 10 x 10 blit at (4, -1) from a 4 x 4 source. Only columns 4 and 5 of dst are in range, and
  // row -1 is cut, so dst rows 0 to 2 take source rows 1 to 3 and get 200.
  ASSERT_TRUE(BitBlt(dst.dc, 4, -1, 10, 10, src.dc, 0, 0, SRCCOPY));
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 6; ++x) {
      EXPECT_EQ(dst.row(y)[x], (x >= 4 && y <= 2) ? 200 : 0) << x << "," << y;
    }
  }
}

TEST_F(GdiRasterTest, StretchingPicksTheNearestSourcePixel) {
  DibCanvas dst(8, 2, 8);
  // A 4 x 1 source of 10, 20, 30, 40 doubled to 8 x 2.
  std::vector<uint8_t> mem(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
  auto* info = reinterpret_cast<BITMAPINFO*>(mem.data());
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = 4;
  info->bmiHeader.biHeight = -1;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = 8;
  for (int i = 0; i < 256; ++i) {
    info->bmiColors[i].rgbRed = info->bmiColors[i].rgbGreen = info->bmiColors[i].rgbBlue =
        static_cast<BYTE>(i);
  }
  const uint8_t pixels[4] = {10, 20, 30, 40};
  // Returns 1, the source's row count; each source pixel covers two columns and both rows.
  EXPECT_EQ(StretchDIBits(dst.dc, 0, 0, 8, 2, 0, 0, 4, 1, pixels, info, DIB_RGB_COLORS, SRCCOPY), 1);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(std::vector<uint8_t>(dst.row(y), dst.row(y) + 8),
              (std::vector<uint8_t>{10, 10, 20, 20, 30, 30, 40, 40}));
  }
  // And down again: every other pixel, centred.
  DibCanvas half(4, 1, 8);
  // Halving samples the centre of each pair of columns, index 2i + 1, which gives 10, 20, 30, 40.
  ASSERT_TRUE(StretchBlt(half.dc, 0, 0, 4, 1, dst.dc, 0, 0, 8, 2, SRCCOPY));
  EXPECT_EQ(std::vector<uint8_t>(half.row(0), half.row(0) + 4), (std::vector<uint8_t>{10, 20, 30, 40}));
}

TEST_F(GdiRasterTest, UnsupportedOrHostileBitmapRequestsFailCleanly) {
  std::vector<uint8_t> mem(sizeof(BITMAPINFO));
  auto* info = reinterpret_cast<BITMAPINFO*>(mem.data());
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = 24;
  const struct {
    LONG w, h;
    WORD bits;
  } bad[] = {{0, 10, 24}, {10, 0, 24}, {1 << 20, 1 << 20, 24}, {10, 10, 16}, {-5, 10, 24}};
  for (auto& b : bad) {
    info->bmiHeader.biWidth = b.w;
    info->bmiHeader.biHeight = b.h;
    info->bmiHeader.biBitCount = b.bits;
    // A non-null starting value, so the test can see that a refused call sets the output to null.
    void* bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr)
        << b.w << "x" << b.h;
    EXPECT_EQ(bits, nullptr);
  }
  // An unknown pen style gives no pen, and a blit between null DCs fails.
  EXPECT_EQ(CreatePen(42, 1, 0), nullptr);
  EXPECT_FALSE(BitBlt(nullptr, 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY));
}

TEST_F(GdiRasterTest, PensAndShapesMatchTheirGolden) {
  HWND w = canvas(96, 64);
  HDC dc = GetDC(w);
  struct {
    int style, width;
    COLORREF colour;
  } pens[] = {{PS_SOLID, 1, RGB(200, 0, 0)},
              {PS_DASH, 0, RGB(0, 0, 200)},
              {PS_DOT, 1, RGB(0, 128, 0)},
              {PS_DASHDOT, 1, RGB(0, 0, 0)},
              {PS_SOLID, 3, RGB(128, 0, 128)}};
  int y = 4;
  for (auto& p : pens) {
    HPEN pen = CreatePen(p.style, p.width, p.colour);
    HGDIOBJ old = SelectObject(dc, pen);
    SetBkMode(dc, TRANSPARENT);
    MoveToEx(dc, 4, y, nullptr);
    LineTo(dc, 60, y + 6);
    SelectObject(dc, old);
    DeleteObject(pen);
    y += 9;
  }
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  HGDIOBJ oldPen = SelectObject(dc, red);
  HGDIOBJ oldBrush = SelectObject(dc, blue);
  Rectangle(dc, 66, 4, 90, 28);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(red);
  DeleteObject(blue);
  RECT cross{70, 40, 73, 41};
  HBRUSH green = CreateSolidBrush(RGB(0, 160, 0));
  FillRect(dc, &cross, green);
  cross = RECT{71, 39, 72, 42};
  FillRect(dc, &cross, green);
  DeleteObject(green);
  ReleaseDC(w, dc);
  EXPECT_EQ(vxtest::compareWithGolden(host->captureWindow(w), kGolden, "pens"), "");
}

TEST_F(GdiRasterTest, TextMatchesItsGolden) {
  HWND w = canvas(160, 48);
  HDC dc = GetDC(w);
  SetBkMode(dc, TRANSPARENT);
  TextOutA(dc, 2, 2, "Pixels 12 34", 12);
  SetTextColor(dc, RGB(0, 0, 160));
  SetBkMode(dc, OPAQUE);
  SetBkColor(dc, RGB(255, 255, 200));
  const char lat[] =
      "Lat 45\xB0"
      "30'N";
  TextOutA(dc, 2, 17, lat, static_cast<int>(sizeof lat - 1));
  RECT r{0, 32, 160, 48};
  SetBkMode(dc, TRANSPARENT);
  // The '&' acts as a prefix: it is not drawn and, as the measure below shows, takes no width.
  DrawTextA(dc, "&Centred", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  ReleaseDC(w, dc);
  SIZE ext;
  ASSERT_TRUE(GetTextExtentPoint32A(nullptr, "Centred", 7, &ext));
  RECT calc{0, 0, 1000, 0};
  // With a null DC, DrawTextA measures in the default font.
  DrawTextA(nullptr, "&Centred", -1, &calc, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(calc.right, ext.cx) << "the prefix character takes no room";
  EXPECT_EQ(vxtest::compareWithGolden(host->captureWindow(w), kGolden, "text"), "");
}

// The right and bottom ends of the ink (one past), or 0 with none.
POINT inkEnd(const VXWinImage& image, uint32_t background) {
  // Scans every pixel and ignores the top byte; ink in column 9 gives end.x 10.
  POINT end{0, 0};
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if ((image.at(x, y) & 0xFFFFFF) == (background & 0xFFFFFF)) continue;
      end.x = std::max<LONG>(end.x, x + 1);
      end.y = std::max<LONG>(end.y, y + 1);
    }
  }
  return end;
}

// A font request gets the face nearest its height, and text is measured and
// drawn in the face selected into the DC.
TEST_F(GdiRasterTest, FontsFollowTheirHeightAndTheDcsSelection) {
  HWND w = canvas(300, 40);
  HDC dc = GetDC(w);
  // Heights as CreateFontA takes them. Only two line heights occur, 14 and 8: per the cases, 10 or
  // -9 picks the 8 face, 12 or -11 the 14 face, and 0 the regular one.
  struct Case {
    int height;  // as CreateFont takes it
    int line;    // the face's line height
  } cases[] = {{0, 14},  {-11, 14}, {-12, 14}, {-30, 14}, {14, 14},
               {12, 14}, {-9, 8},   {-8, 8},   {10, 8},   {1, 8}};
  const char text[] = "Measured length: 12345.678 kilometers";
  const int n = static_cast<int>(sizeof text - 1);
  SIZE regular{};
  // The DC's own font; the 14-line face must match its width.
  ASSERT_TRUE(GetTextExtentPoint32A(dc, text, n, &regular));
  EXPECT_EQ(regular.cy, 14);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    HFONT font = CreateFontA(c.height, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans");
    ASSERT_NE(font, nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICA tm{};
    ASSERT_TRUE(GetTextMetricsA(dc, &tm));
    EXPECT_EQ(tm.tmHeight, c.line);
    SIZE ext{};
    ASSERT_TRUE(GetTextExtentPoint32A(dc, text, n, &ext));
    EXPECT_EQ(ext.cy, c.line);
    if (c.line == 14) {
      EXPECT_EQ(ext.cx, regular.cx);
    }
    if (c.line == 8) {
      EXPECT_LT(ext.cx, regular.cx) << "the small face is narrower";
    }
    RECT calc{0, 0, 1000, 0};
    DrawTextA(dc, text, n, &calc, DT_CALCRECT | DT_SINGLELINE);
    // DrawTextA's measured box agrees with GetTextExtentPoint32A.
    EXPECT_EQ(calc.right, ext.cx);
    EXPECT_EQ(calc.bottom, c.line);
    // The ink lies within the measured box, and reaches near its ends.
    RECT all{0, 0, 300, 40};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkMode(dc, TRANSPARENT);
    TextOutA(dc, 0, 0, text, n);
    const POINT end = inkEnd(host->captureWindow(w), RGB(255, 255, 255));
    EXPECT_LE(end.x, ext.cx);
    // The ink ends within 4 pixels of the advance, and it reaches below the ascent, since the text
    // has letters with descenders.
    EXPECT_GT(end.x, ext.cx - 4);
    EXPECT_LE(end.y, ext.cy);
    EXPECT_GT(end.y, tm.tmAscent);
    SelectObject(dc, old);
    DeleteObject(font);
  }
  SIZE after{};
  ASSERT_TRUE(GetTextExtentPoint32A(dc, text, n, &after));
  EXPECT_EQ(after.cx, regular.cx) << "the DC's own font again";
  ReleaseDC(w, dc);
}

}  // namespace

namespace {

// One glyph of a face as drawn: its inked cells relative to the pen, and
// its advance.
struct DrawnGlyph {
  // Ink cells relative to the pen at (kPen, kPen), so their coordinates may be negative.
  std::vector<POINT> ink;
  int left = 0, right = -1;  // ink columns, inclusive; right < left without ink
  int advance = 0;
};

// The status bar's own face: what people read coordinates in.
class SmallFaceTest : public GdiRasterTest {
 protected:
  // The pen position, which leaves room for ink to the left of and above the pen.
  static constexpr int kPen = 8;
  // Creates the window and a status bar once per test, then draws one character in the bar's font
  // on white and records every non-white cell. left starts at 64, beyond any column, so std::min
  // works, and right starts at -1.
  DrawnGlyph drawn(char ch) {
    if (!window) {
      window = canvas(64, 32);
      bar = CreateWindowExA(0, STATUSCLASSNAME, "", WS_CHILD | CCS_NORESIZE, 0, 0, 10, 10, window, nullptr,
                            nullptr, nullptr);
    }
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(bar, WM_GETFONT, 0, 0)));
    RECT all{0, 0, 64, 32};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    TextOutA(dc, kPen, kPen, &ch, 1);
    SIZE ext{};
    EXPECT_TRUE(GetTextExtentPoint32A(dc, &ch, 1, &ext));
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    DrawnGlyph g;
    g.advance = ext.cx;
    g.left = 64;
    const VXWinImage image = host->captureWindow(window);
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        if ((image.at(x, y) & 0xFFFFFF) == 0xFFFFFF) continue;
        g.ink.push_back(POINT{x - kPen, y - kPen});
        g.left = std::min(g.left, x - kPen);
        g.right = std::max(g.right, x - kPen);
      }
    }
    return g;
  }
  HWND window = nullptr;
  HWND bar = nullptr;
};

// The cells that only one of two glyphs inks, drawn at the same pen
// position or one column apart (a shifted copy is still a look-alike).
int differingCells(const DrawnGlyph& a, const DrawnGlyph& b) {
  // Linear search: a cell is inked if any recorded point matches it.
  auto has = [](const std::vector<POINT>& ink, LONG x, LONG y) {
    return std::any_of(ink.begin(), ink.end(), [&](const POINT& p) { return p.x == x && p.y == y; });
  };
  int fewest = 1 << 30;
  // Counts the cells inked by only one glyph, with b shifted by -1, 0 and 1 columns, and keeps the
  // fewest.
  for (int shift = -1; shift <= 1; ++shift) {
    int n = 0;
    for (const POINT& p : a.ink) n += !has(b.ink, p.x + shift, p.y);
    for (const POINT& p : b.ink) n += !has(a.ink, p.x - shift, p.y);
    fewest = std::min(fewest, n);
  }
  return fewest;
}

// Glyphs that touch run together ("Pixels" read as "Pxels"): between the
// ink of any two neighbours, in any order, stays a blank column.
TEST_F(SmallFaceTest, NeighbouringGlyphsKeepABlankColumnBetweenTheirInk) {
  std::vector<std::pair<char, DrawnGlyph>> glyphs;
  // Every code from 33 to 255 except 127 to 160 is drawn, and each must ink something.
  for (int c = 33; c < 256; ++c) {
    if (c >= 127 && c < 161) continue;
    glyphs.emplace_back(static_cast<char>(c), drawn(static_cast<char>(c)));
  }
  for (const auto& [a, ga] : glyphs) {
    ASSERT_FALSE(ga.ink.empty()) << "glyph " << (a & 0xFF);
    for (const auto& [b, gb] : glyphs) {
      // The columns strictly between a's last ink and b's first.
      const int blank = ga.advance + gb.left - ga.right - 1;
      ASSERT_GE(blank, 1) << "'" << a << "' then '" << b << "' (codes " << (a & 0xFF) << ", " << (b & 0xFF)
                          << ")";
    }
  }
}

// Coordinates are copied from the bar: no digit may pass for another, nor
// for the letters that look most like digits, nor those letters for each
// other, at the bar's own size.
TEST_F(SmallFaceTest, DigitsAndLookAlikeLettersDifferByMoreThanAFewPixels) {
  // At the best shift, digits must differ in at least 5 cells and look-alike letters in at least
  // 3.
  constexpr int kDigitsApart = 5;
  const std::string digits = "0123456789";
  for (size_t i = 0; i < digits.size(); ++i) {
    for (size_t j = i + 1; j < digits.size(); ++j) {
      EXPECT_GE(differingCells(drawn(digits[i]), drawn(digits[j])), kDigitsApart)
          << digits[i] << " and " << digits[j];
    }
  }
  constexpr int kLettersApart = 3;
  // Each group lists characters that must differ from each other pairwise.
  const char* const alike[] = {"0DOQo", "5S", "8B", "3B", "6b",  "9gq", "2Z",
                               "1lI",   "ij", "7T", "4A", "MHN", "WV"};
  for (const std::string group : alike) {
    for (size_t i = 0; i < group.size(); ++i) {
      for (size_t j = i + 1; j < group.size(); ++j) {
        EXPECT_GE(differingCells(drawn(group[i]), drawn(group[j])), kLettersApart)
            << group[i] << " and " << group[j];
      }
    }
  }
}

}  // namespace

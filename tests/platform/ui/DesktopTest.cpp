/*
 * Tests the headless desktop's composition and paint machinery: which window's pixels show where,
 * by z-order and clipping, how captures round-trip through PNG files, how damage rectangles
 * accumulate, and a double-buffered GDI paint path. Windows of the "Solid" class fill their client
 * area with the COLORREF held in their user data, so every pixel in a capture identifies the
 * window it came from. The fixture registers that class in SetUp and unregisters it in TearDown,
 * after the host is released. Pixel checks compare with rgb(), which converts a COLORREF into the
 * 0xRRGGBB layout of the captures.
 */
#include <gtest/gtest.h>

#include "platform/ui/VXHeadlessHost.h"
#include "platform/ui/VXWin.h"
#include "tests/support/TestPaths.h"

using namespace Vantrel::win;

namespace {

// Windows that fill themselves with the colour kept in their user data.
LRESULT solidProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    // The colour is read on every paint, so changing the user data takes effect at the next
    // repaint.
    HBRUSH b = CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtrA(h, GWLP_USERDATA)));
    RECT r;
    GetClientRect(h, &r);
    FillRect(dc, &r, b);
    DeleteObject(b);
    EndPaint(h, &ps);
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc;
    wc.lpfnWndProc = solidProc;
    wc.lpszClassName = "Solid";
    ASSERT_NE(RegisterClassA(&wc), 0);
  }
  void TearDown() override {
    // The host is released first because UnregisterClassA fails while windows of the class still
    // exist.
    host.reset();
    EXPECT_TRUE(UnregisterClassA("Solid", nullptr));
  }
  // The window is created visible before its colour is stored; its first paint happens on a later
  // pump, by which time the user data is set.
  HWND solid(HWND parent, COLORREF colour, int x, int y, int w, int h, int id = 0, DWORD extra = WS_VISIBLE) {
    HWND hwnd = CreateWindowExA(0, "Solid", "t", (parent ? WS_CHILD : WS_POPUP) | extra, x, y, w, h, parent,
                                reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(colour));
    return hwnd;
  }
  // COLORREF holds red in the low byte; for example RGB(12, 34, 56) becomes 0x0C2238.
  static uint32_t rgb(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

  std::unique_ptr<VXHeadlessHost> host = std::make_unique<VXHeadlessHost>(200, 100);
};

TEST_F(DesktopTest, WindowsComposeByZOrderWithEarlierSiblingsOnTop) {
  const COLORREF page = RGB(250, 250, 250), logo = RGB(200, 0, 0), control = RGB(0, 0, 200),
                 popup = RGB(0, 150, 0);
  HWND pageW = solid(nullptr, page, 10, 10, 120, 80);
  HWND logoW = solid(pageW, logo, 0, 0, 60, 60, 1);
  solid(pageW, control, 30, 30, 60, 40, 2);  // created later: below the logo
  // The page covers (10,10)-(130,90) and the popup (100,5)-(150,35). So (120,20) shows the popup,
  // (125,85) only the page, and (145,50) neither.
  solid(nullptr, popup, 100, 5, 50, 30);     // a later top-level window: above the page
  ASSERT_TRUE(host->pumpUntilIdle());
  VXWinImage shot = host->captureDesktop();
  EXPECT_EQ(shot.at(5, 5), rgb(VXWinDesktop::backgroundColour()));
  EXPECT_EQ(shot.at(50, 50), rgb(logo)) << "the logo covers the control";
  EXPECT_EQ(shot.at(80, 60), rgb(control));
  EXPECT_EQ(shot.at(120, 20), rgb(popup));
  EXPECT_EQ(shot.at(125, 85), rgb(page));
  EXPECT_EQ(shot.at(145, 50), rgb(VXWinDesktop::backgroundColour()));

  ShowWindow(logoW, SW_HIDE);
  // Captured without pumping: hiding takes effect in the next capture.
  shot = host->captureDesktop();
  EXPECT_EQ(shot.at(50, 50), rgb(control)) << "hiding the logo uncovers the control";
  EXPECT_EQ(shot.at(15, 15), rgb(page));

  const std::string tree = host->dumpTree(pageW);
  // Rectangles are given as left, top, right, bottom relative to the parent, children are
  // indented, and the hidden logo is still listed.
  EXPECT_EQ(tree,
            "Solid id=0 rect=(10,10,130,90) visible enabled \"t\"\n"
            "  Solid id=1 rect=(0,0,60,60) hidden enabled \"t\"\n"
            "  Solid id=2 rect=(30,30,90,70) visible enabled \"t\"\n");
}

TEST_F(DesktopTest, ChildrenAreClippedToTheirParent) {
  HWND p = solid(nullptr, RGB(255, 255, 255), 0, 0, 50, 50);
  solid(p, RGB(0, 0, 0), 40, 40, 30, 30);
  ASSERT_TRUE(host->pumpUntilIdle());
  const VXWinImage shot = host->captureDesktop();
  // The child would span (40,40)-(70,70), but only the part inside the 50x50 parent is drawn:
  // black at (45,45), the desktop background at (55,55).
  EXPECT_EQ(shot.at(45, 45), 0u);
  EXPECT_EQ(shot.at(55, 55), rgb(VXWinDesktop::backgroundColour()));
}

TEST_F(DesktopTest, CapturesRoundTripThroughPngAndAgreeWithAnIndependentReader) {
  HWND p = solid(nullptr, RGB(12, 34, 56), 20, 10, 30, 20);
  ASSERT_TRUE(host->pumpUntilIdle());
  const VXWinImage shot = host->captureDesktop();
  const std::string path = vxtest::scratchDir() + "/desktop.png";
  ASSERT_TRUE(writePng(shot, path));
  VXWinImage back;
  ASSERT_TRUE(readPng(path, &back));
  EXPECT_EQ(back, shot);
  // The external check is skipped where the ImageMagick convert program is missing; (25,15) lies
  // inside the window at (20,10)-(50,30) on the 200x100 desktop.
  if (vxtest::haveProgram("convert")) {
    std::string out;
    ASSERT_EQ(vxtest::runCommand("convert '" + path + "' -format '%w %h %[pixel:p{25,15}]' info:", &out), 0);
    EXPECT_EQ(out, "200 100 srgb(12,34,56)");
  }
  VXWinImage none;
  EXPECT_FALSE(readPng(vxtest::scratchDir() + "/missing.png", &none));
  (void)p;
}

TEST_F(DesktopTest, DamageCoversWhatWasPaintedShownAndMoved) {
  (void)VXWinDesktop::takeDamage();
  HWND w = solid(nullptr, RGB(1, 2, 3), 10, 10, 20, 20);
  ASSERT_TRUE(host->pumpUntilIdle());
  RECT d = VXWinDesktop::takeDamage();
  EXPECT_TRUE(d.left <= 10 && d.top <= 10 && d.right >= 30 && d.bottom >= 30);
  // Taking the damage clears it, so with nothing new drawn the second take is empty.
  d = VXWinDesktop::takeDamage();
  EXPECT_TRUE(IsRectEmpty(&d));
  ASSERT_TRUE(MoveWindow(w, 50, 10, 20, 20, TRUE));
  // Moving from x = 10 to x = 50 damages both the old and the new rectangle, whose union spans x =
  // 10 to 70.
  d = VXWinDesktop::takeDamage();
  EXPECT_EQ(d.left, 10);
  EXPECT_EQ(d.right, 70);
}

// The paint path of a double-buffered control: memory DC, compatible bitmap,
// a gray DIB blitted in, a highlight drawn with XOR, then blitted on screen
// over the paint rectangle only.
LRESULT bufferedProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m != WM_PAINT) return DefWindowProcA(h, m, w, l);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  RECT client;
  GetClientRect(h, &client);
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP off = CreateCompatibleBitmap(dc, client.right, client.bottom);
  HGDIOBJ oldOff = SelectObject(mem, off);
  // Room for the header plus a 256-entry palette, which an 8-bit DIB needs.
  std::vector<uint8_t> infoMem(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
  auto* info = reinterpret_cast<BITMAPINFO*>(infoMem.data());
  info->bmiHeader.biSize = 40;
  info->bmiHeader.biWidth = client.right;
  // A negative height makes the DIB top-down, so row 0 of bits is the top row of the window.
  info->bmiHeader.biHeight = -client.bottom;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = 8;
  // A gray-ramp palette: index i maps to gray level i.
  for (int i = 0; i < 256; ++i) {
    info->bmiColors[i].rgbBlue = info->bmiColors[i].rgbGreen = info->bmiColors[i].rgbRed =
        info->bmiColors[i].rgbReserved = static_cast<BYTE>(i);
  }
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(dc, info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // DIB rows are padded to a multiple of 4 bytes; a width of 40 stays 40, while 41 would become
  // 44.
  const size_t stride = (static_cast<size_t>(client.right) + 3) & ~size_t{3};
  for (int y = 0; y < client.bottom; ++y) {
    for (int x = 0; x < client.right; ++x)
      static_cast<uint8_t*>(bits)[y * stride + x] = static_cast<uint8_t>(x * 4);
  }
  HDC dibDc = CreateCompatibleDC(mem);
  HGDIOBJ oldDib = SelectObject(dibDc, dib);
  BitBlt(mem, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
         ps.rcPaint.bottom - ps.rcPaint.top, dibDc, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
  SelectObject(dibDc, oldDib);
  DeleteDC(dibDc);
  DeleteObject(dib);
  HPEN pen = CreatePen(PS_DASH, 0, RGB(255, 255, 0));
  HGDIOBJ oldPen = SelectObject(mem, pen);
  SetBkMode(mem, TRANSPARENT);
  // R2_XORPEN combines the yellow pen with the gray under it: at (4,4), gray 16 gives 0x101010 ^
  // 0xFFFF00.
  SetROP2(mem, R2_XORPEN);
  const POINT box[5] = {{4, 4}, {30, 4}, {30, 20}, {4, 20}, {4, 4}};
  Polyline(mem, box, 5);
  SelectObject(mem, oldPen);
  DeleteObject(pen);
  // Only the paint rectangle reaches the screen, so a partial invalidation redraws just that part.
  BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
         ps.rcPaint.bottom - ps.rcPaint.top, mem, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
  SelectObject(mem, oldOff);
  DeleteObject(off);
  DeleteDC(mem);
  EndPaint(h, &ps);
  return 0;
}

TEST_F(DesktopTest, DoubleBufferedPaintShowsTheDibAndTheHighlight) {
  WNDCLASSA wc;
  wc.lpfnWndProc = bufferedProc;
  wc.lpszClassName = "Buffered";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND w = CreateWindowExA(0, "Buffered", "", WS_POPUP | WS_VISIBLE, 0, 0, 40, 30, nullptr, nullptr, nullptr,
                           nullptr);
  ASSERT_TRUE(host->pumpUntilIdle());
  const VXWinImage shot = host->captureWindow(w);
  EXPECT_EQ(shot.at(10, 10), 0x282828u);            // gray 40 from the DIB
  EXPECT_EQ(shot.at(4, 4), 0x101010u ^ 0xFFFF00u);  // the XOR highlight's first dash
  EXPECT_EQ(shot.at(35, 25), 0x8C8C8Cu);
  // A partial repaint leaves the rest as it was.
  RECT part{0, 0, 10, 10};
  InvalidateRect(w, &part, FALSE);
  UpdateWindow(w);
  // The whole buffer is rebuilt from the same data each time, so the repainted corner comes out
  // identical and the capture matches the earlier one.
  EXPECT_EQ(host->captureWindow(w), shot);
  DestroyWindow(w);
  EXPECT_TRUE(UnregisterClassA("Buffered", nullptr));
}

}  // namespace

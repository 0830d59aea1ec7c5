// Composing and presenting a 1920 x 1080 desktop, beside a memcpy of the
// same bytes: the paint path's DIB copy (24-bit DIB onto a window), a
// 32-bit blit, the desktop composition, and XPutImage of the whole picture
// (when an X display is there: run under xvfb-run).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/VXHeadlessHost.h"
#include "platform/ui/VXWin.h"
#include "tools/vx-host/VXX11Presenter.h"

using namespace Vantrel::win;

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

// One page window holds a control child that covers all but the bottom 40 rows and a 40-row strip
// child below it; a 24-bit DIB and a compatible bitmap are each selected into their own memory DC
// and serve as blit sources.
struct Scene {
  std::unique_ptr<VXHeadlessHost> host = std::make_unique<VXHeadlessHost>(kW, kH);
  HWND page = nullptr;
  HWND control = nullptr;
  HDC dibDc = nullptr;
  HBITMAP dib = nullptr;
  HDC memDc = nullptr;
  HBITMAP mem = nullptr;

  Scene() {
    WNDCLASSA wc;
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "BenchWindow";
    RegisterClassA(&wc);
    page = CreateWindowExA(0, "BenchWindow", "", WS_POPUP | WS_VISIBLE, 0, 0, kW, kH, nullptr, nullptr,
                           nullptr, nullptr);
    control = CreateWindowExA(0, "BenchWindow", "", WS_CHILD | WS_VISIBLE, 0, 0, kW, kH - 40, page, nullptr,
                              nullptr, nullptr);
    CreateWindowExA(0, "BenchWindow", "", WS_CHILD | WS_VISIBLE, 0, kH - 40, kW, 40, page, nullptr, nullptr,
                    nullptr);
    // Handles the creation messages before any drawing, so that the timed loops find the windows
    // already settled.
    host->pumpUntilIdle();
    BITMAPINFO info;
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = kW;
    // A negative height gives a top-down DIB, so the first row in memory is the top row.
    info.bmiHeader.biHeight = -kH;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // Each row is rounded up to a multiple of 4 bytes: 1920 * 3 = 5760 is already a multiple, so
    // 5760 * 1080 bytes are filled.
    std::memset(bits, 0x5A, static_cast<size_t>((kW * 3 + 3) & ~3) * kH);
    dibDc = CreateCompatibleDC(nullptr);
    SelectObject(dibDc, dib);
    memDc = CreateCompatibleDC(nullptr);
    mem = CreateCompatibleBitmap(nullptr, kW, kH);
    SelectObject(memDc, mem);
  }
};

Scene& scene() {
  // Heap-allocated on first use and never destroyed, so the windows last for the whole process.
  static Scene* s = new Scene();
  return *s;
}

void setBytes(benchmark::State& state) {
  // Every benchmark counts 4 bytes per pixel, 8,294,400 bytes per pass, including the 24-bit copy,
  // so their rates compare directly with BM_Memcpy.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kW * kH * 4);
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint32_t> a(static_cast<size_t>(kW) * kH, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size() * 4);
    benchmark::DoNotOptimize(b.data());
  }
  setBytes(state);
}
BENCHMARK(BM_Memcpy);

void BM_DibCopy24To32(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) {
    // Getting and releasing the window DC inside the loop makes that cost part of each timed
    // paint.
    HDC dc = GetDC(s.control);
    BitBlt(dc, 0, 0, kW, kH, s.dibDc, 0, 0, SRCCOPY);
    ReleaseDC(s.control, dc);
  }
  setBytes(state);
}
BENCHMARK(BM_DibCopy24To32);

void BM_Blit32(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) {
    HDC dc = GetDC(s.control);
    BitBlt(dc, 0, 0, kW, kH, s.memDc, 0, 0, SRCCOPY);
    ReleaseDC(s.control, dc);
  }
  setBytes(state);
}
BENCHMARK(BM_Blit32);

void BM_Compose(benchmark::State& state) {
  // Called only so that the windows exist before the desktop is composed.
  scene();
  std::vector<uint32_t> frame(static_cast<size_t>(kW) * kH);
  for (auto _ : state) {
    VXWinDesktop::composeInto(frame.data(), kW, RECT{0, 0, kW, kH});
    benchmark::DoNotOptimize(frame.data());
  }
  setBytes(state);
}
BENCHMARK(BM_Compose);

void BM_ComposeAndXPutImage(benchmark::State& state) {
  scene();
  static VXX11Presenter* presenter = nullptr;
  static bool tried = false;
  // The open is attempted once per process; when it fails, presenter stays null, and later runs
  // skip without trying again.
  if (!tried) {
    tried = true;
    auto* p = new VXX11Presenter();
    std::string error;
    if (std::getenv("DISPLAY") && p->open(nullptr, &error)) {
      presenter = p;
    } else {
      delete p;
    }
  }
  if (!presenter) {
    state.SkipWithError("no X display: run under xvfb-run -s '-screen 0 1920x1080x24'");
    return;
  }
  for (auto _ : state) presenter->present(RECT{0, 0, kW, kH});
  setBytes(state);
}
BENCHMARK(BM_ComposeAndXPutImage);

}  // namespace

BENCHMARK_MAIN();

#include "platform/ui/VXHeadlessHost.h"

#include <chrono>
#include <thread>
#include <vector>

#include "platform/ui/VXWinGdi.h"
#include "platform/ui/VXWinRegistry.h"
#include "platform/ui/VXWinState.h"
#include "platform/ui/VXWinUser.h"

namespace Vantrel::win {

using namespace detail;

namespace {
// The virtual clock starts at a recognisable, non-zero time.
constexpr uint64_t kVirtualStartMs = 1000000;
}  // namespace

VXHeadlessHost::VXHeadlessHost(int width, int height) {
  VXWinDesktop::setSize(width, height);
  VXWinClock::useVirtual(kVirtualStartMs);
  (void)SetCursorPos(0, 0);  // the headless desktop always takes it
  VXWinRegistry::useMemory();
  setUiScript(&m_script);
}

VXHeadlessHost::~VXHeadlessHost() {
  // Close what the test left open on this thread, so the next host starts
  // from an empty desktop.
  std::vector<HWND> left;
  {
    auto& m = wm();
    std::lock_guard<std::recursive_mutex> lock(m.mutex);
    for (uint64_t id : m.topLevel) {
      auto it = m.windows.find(id);
      if (it != m.windows.end() && it->second->thread == std::this_thread::get_id())
        left.push_back(toHandle<HWND>(id));
    }
    std::fill(std::begin(m.keys), std::end(m.keys), 0);
  }
  for (HWND h : left) {
    if (IsWindow(h)) (void)DestroyWindow(h);  // a window already gone needs nothing more
  }
  (void)ReleaseCapture();   // no capture is as good as released
  (void)SetFocus(nullptr);  // returns the window that had the focus, not a status
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // Drained without dispatch: every window they were for is gone.
  }
  VXWinClock::useReal();
  VXWinInput::setFocusOnClick(nullptr);
  setUiScript(nullptr);
  VXWinRegistry::useMemory();
}

// ---- Script ----

UINT VXHeadlessScript::chooseMenuItem(const std::vector<VXMenuEntry>& items) {
  menusShown.push_back(items);
  return menuChooser ? menuChooser(items) : 0;
}

std::function<void(HWND)> VXHeadlessScript::modalAutopilot(int templateId) {
  auto it = autopilots.find(templateId);
  return it == autopilots.end() ? nullptr : it->second;
}

int VXHeadlessScript::messageBox(const std::string& text, const std::string& caption, UINT) {
  messageBoxes.emplace_back(text, caption);
  if (messageBoxAnswers.empty()) return 0;
  const int a = messageBoxAnswers.front();
  messageBoxAnswers.pop_front();
  return a;
}

VXSaveAsAnswer VXHeadlessScript::saveAs(const std::vector<std::pair<std::string, std::string>>& filters,
                                        DWORD filterIndex, const std::string& name) {
  saveAsFilters.push_back(filters);
  saveAsShown.emplace_back(name, filterIndex);
  return saveAsAnswer;
}

bool VXHeadlessScript::print(VXPrinterSpec* spec, std::shared_ptr<VXPrintRecord>* record) {
  ++printDialogs;
  if (printCancels) return false;
  *spec = printer;
  *record = printRecord;
  return true;
}

void VXHeadlessScript::shellOpen(const std::string& address) { shellOpens.push_back(address); }

uint64_t VXHeadlessHost::now() const { return VXWinClock::now(); }

bool VXHeadlessHost::advance(uint64_t ms) {
  const uint64_t end = VXWinClock::now() + ms;
  bool ok = pumpUntilIdle();
  for (;;) {
    const uint64_t due = VXWinClock::nextTimerDue();
    const uint64_t now = VXWinClock::now();
    if (due > end || due == UINT64_MAX) break;
    if (due > now) VXWinClock::advanceVirtual(due - now);
    ok = pumpUntilIdle() && ok;
  }
  const uint64_t now = VXWinClock::now();
  if (end > now) VXWinClock::advanceVirtual(end - now);
  return pumpUntilIdle() && ok;
}

bool VXHeadlessHost::pumpOnce(bool* didWork) {
  *didWork = false;
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    *didWork = true;
    if (msg.message == WM_QUIT) return true;
    (void)TranslateMessage(&msg);  // tells only whether a character was posted
    (void)DispatchMessageA(&msg);  // the window procedure's answer is for the sender
    return true;
  }
  return true;
}

bool VXHeadlessHost::pumpUntilIdle(int maxRounds) {
  for (int round = 0; round < maxRounds; ++round) {
    bool didWork = false;
    (void)pumpOnce(&didWork);  // the pump's answer only says whether work was done
    if (didWork) continue;
    if (VXWinIdleSources::allIdle()) {
      // A source may have posted just before it went idle.
      MSG peek;
      if (!PeekMessageA(&peek, nullptr, 0, 0, PM_NOREMOVE)) return true;
      continue;
    }
    // Background work is still running: wait for its posts, briefly, so the
    // round count bounds the wait rather than the clock.
    std::shared_ptr<Queue> q;
    {
      auto& m = wm();
      std::lock_guard<std::recursive_mutex> lock(m.mutex);
      q = m.queueFor(std::this_thread::get_id());
    }
    std::unique_lock<std::mutex> g(q->mutex);
    if (q->posted.empty()) q->cv.wait_for(g, std::chrono::milliseconds(1));
  }
  return false;
}

// ---- Input ----

void VXHeadlessHost::mouseMove(int x, int y) { VXWinInput::mouseMove(x, y); }

void VXHeadlessHost::mouseDown(VXWinInput::Button button, int x, int y) {
  VXWinInput::mouseButton(button, true, x, y);
}

void VXHeadlessHost::mouseUp(VXWinInput::Button button, int x, int y) {
  VXWinInput::mouseButton(button, false, x, y);
}

void VXHeadlessHost::click(VXWinInput::Button button, int x, int y) {
  mouseMove(x, y);
  mouseDown(button, x, y);
  mouseUp(button, x, y);
}

void VXHeadlessHost::drag(VXWinInput::Button button, POINT from, POINT to, int steps) {
  mouseMove(from.x, from.y);
  mouseDown(button, from.x, from.y);
  // Each step is dispatched before the next, as a person's hand would be
  // slower than the handler.
  (void)pumpUntilIdle();
  for (int i = 1; i <= steps; ++i) {
    const int x = from.x + (to.x - from.x) * i / steps;
    const int y = from.y + (to.y - from.y) * i / steps;
    mouseMove(x, y);
    (void)pumpUntilIdle();  // the pump's answer only says whether work was done
  }
  mouseUp(button, to.x, to.y);
}

void VXHeadlessHost::keyDown(UINT vk) { VXWinInput::key(vk, true); }
void VXHeadlessHost::keyUp(UINT vk) { VXWinInput::key(vk, false); }

void VXHeadlessHost::pressKey(UINT vk) {
  keyDown(vk);
  keyUp(vk);
}

void VXHeadlessHost::typeText(const std::string& text) {
  for (unsigned char c : text) VXWinInput::character(c);
}

void VXHeadlessHost::focusOnClick(HWND window) { VXWinInput::setFocusOnClick(window); }

// ---- Looking ----

VXWinImage VXHeadlessHost::captureDesktop() const { return VXWinDesktop::capture(); }
VXWinImage VXHeadlessHost::captureWindow(HWND hwnd) const { return VXWinDesktop::captureWindow(hwnd); }
std::string VXHeadlessHost::dumpTree(HWND root) const { return VXWinDesktop::dumpTree(root); }

}  // namespace Vantrel::win

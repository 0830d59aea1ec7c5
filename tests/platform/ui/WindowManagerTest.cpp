/*
 * Tests for the headless window system, run against a fresh 640x480 VXHeadlessHost in each test.
 * Every test window uses the "RecordingWindow" class, whose procedure appends each message it
 * receives to the fixture's log and then falls back to DefWindowProcA. A test creates windows,
 * drives input, virtual time or posts through the host, then calls pumpUntilIdle to deliver what
 * is queued. It then filters the log by message with of(). TearDown resets the host before it
 * unregisters the class, so the expectation that unregistering succeeds depends on no
 * RecordingWindow outliving the host.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/ui/VXHeadlessHost.h"
#include "platform/ui/VXWin.h"
#include "platform/ui/VXWinDesktop.h"

using namespace Vantrel::win;

namespace {

// A window procedure that records what it receives, per test.
struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM wp;
  LPARAM lp;
};
// SetUp points this at the current fixture's log and TearDown nulls it. Because it is
// thread_local, only messages dispatched on the thread that set it are recorded.
thread_local std::vector<Seen>* t_log = nullptr;

// Records first and then defers to DefWindowProcA, so default behaviour still happens; the
// paint-validation and context-menu-forwarding tests depend on that.
LRESULT CALLBACK_record(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (t_log) t_log->push_back({h, m, w, l});
  return DefWindowProcA(h, m, w, l);
}

class WindowManagerTest : public ::testing::Test {
 protected:
  // The log pointer is set before any window exists, so creation messages are recorded too; tests
  // clear the log when they only want later traffic.
  void SetUp() override {
    t_log = &log;
    WNDCLASSA wc;
    wc.lpfnWndProc = CALLBACK_record;
    // Gives every recording window one pointer-sized extra slot at index 0; the extra-bytes test
    // reads inside and outside that slot.
    wc.cbWndExtra = sizeof(LONG_PTR);
    wc.lpszClassName = "RecordingWindow";
    ASSERT_NE(RegisterClassA(&wc), 0);
  }
  void TearDown() override {
    host.reset();
    EXPECT_TRUE(UnregisterClassA("RecordingWindow", nullptr));
    t_log = nullptr;
  }
  // A visible popup, 200x150 at (10,10) unless told otherwise. Being visible, it is activated and
  // takes the focus when created.
  HWND top(int x = 10, int y = 10, int w = 200, int h = 150) {
    return CreateWindowExA(0, "RecordingWindow", "top", WS_POPUP | WS_VISIBLE, x, y, w, h, nullptr, nullptr,
                           nullptr, nullptr);
  }
  // The id travels in the HMENU argument, as a control id does, so it can be found again by id.
  HWND child(HWND parent, int id, int x, int y, int w, int h) {
    return CreateWindowExA(0, "RecordingWindow", "child", WS_CHILD | WS_VISIBLE, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  }
  // Returns copies of the matching entries in arrival order; the log itself is left alone.
  std::vector<Seen> of(UINT msg) const {
    std::vector<Seen> r;
    for (auto& s : log) {
      if (s.msg == msg) r.push_back(s);
    }
    return r;
  }

  std::vector<Seen> log;
  // Built by the member initializer, so the host exists before SetUp registers the class and
  // before any window is created.
  std::unique_ptr<VXHeadlessHost> host = std::make_unique<VXHeadlessHost>(640, 480);
};

// Only the order within each posting thread is guaranteed, so the check keeps the next expected
// lParam for each wParam. For example, thread 3's messages must carry 0, 1, 2, … in turn, however
// they interleave with the other threads.
TEST_F(WindowManagerTest, PostsFromEightThreadsArriveInEachThreadsOrder) {
  HWND w = top();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([w, t] {
      for (int i = 0; i < kPerThread; ++i) ASSERT_TRUE(PostMessageA(w, WM_USER + 13, t, i));
    });
  }
  for (auto& th : threads) th.join();
  // All 1600 posts are queued by the time the threads are joined; this pump delivers them.
  ASSERT_TRUE(host->pumpUntilIdle());
  std::vector<int> next(kThreads, 0);
  int total = 0;
  for (auto& s : of(WM_USER + 13)) {
    ASSERT_EQ(s.lp, next[s.wp]) << "thread " << s.wp;
    ++next[s.wp];
    ++total;
  }
  // 8 threads times 200 posts gives 1600, so nothing was lost or duplicated.
  EXPECT_EQ(total, kThreads * kPerThread);
}

TEST_F(WindowManagerTest, TimersFireOnTheVirtualClockOnly) {
  HWND w = top();
  // SetTimer answers with the id it was given.
  ASSERT_EQ(SetTimer(w, 111, 250, nullptr), 111u);
  ASSERT_TRUE(host->pumpUntilIdle());
  EXPECT_TRUE(of(WM_TIMER).empty()) << "no virtual time has passed";
  // Advancing 1000 on the virtual clock with a 250 period fires at 250, 500, 750 and 1000, which
  // makes four ticks.
  ASSERT_TRUE(host->advance(1000));
  auto ticks = of(WM_TIMER);
  ASSERT_EQ(ticks.size(), 4u);
  for (auto& t : ticks) EXPECT_EQ(t.wp, 111u);
  // Re-setting the same id restarts it; killing it stops it.
  ASSERT_EQ(SetTimer(w, 111, 100, nullptr), 111u);
  // The restarted 100 period counts from the current virtual time, so 250 more gives ticks at 100
  // and 200: 4 + 2 = 6.
  ASSERT_TRUE(host->advance(250));
  EXPECT_EQ(of(WM_TIMER).size(), 6u);
  EXPECT_TRUE(KillTimer(w, 111));
  ASSERT_TRUE(host->advance(1000));
  EXPECT_EQ(of(WM_TIMER).size(), 6u);
  // The second kill fails because the timer no longer exists.
  EXPECT_FALSE(KillTimer(w, 111));
}

TEST_F(WindowManagerTest, MouseGoesToTheWindowUnderTheCursorOrToTheCapture) {
  // a spans x 0–100 and b spans x 200–300, both 100 high from y 0.
  HWND a = top(0, 0, 100, 100);
  HWND b = top(200, 0, 100, 100);
  ASSERT_TRUE(host->pumpUntilIdle());
  log.clear();
  // Shift is held from here on, so every mouse wParam below carries MK_SHIFT.
  host->keyDown(VK_SHIFT);
  host->mouseMove(50, 40);
  // The press at screen (250,30) lands in b, and its client x is 250 − 200 = 50.
  host->mouseDown(VXWinInput::kLeft, 250, 30);
  ASSERT_TRUE(host->pumpUntilIdle());
  auto moves = of(WM_MOUSEMOVE);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].hwnd, a);
  EXPECT_EQ(moves[0].wp, MK_SHIFT);
  auto downs = of(WM_LBUTTONDOWN);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].hwnd, b);
  EXPECT_EQ(downs[0].wp, MK_LBUTTON | MK_SHIFT);
  EXPECT_EQ(GET_X_LPARAM(downs[0].lp), 50);  // client coordinates
  EXPECT_EQ(GET_Y_LPARAM(downs[0].lp), 30);

  // With b holding the capture, a move over a (and off every window)
  // reaches b, with coordinates relative to b (negative to its left).
  EXPECT_EQ(SetCapture(b), nullptr);
  log.clear();
  // Over a at (20,20), the move still goes to b, with client x 20 − 200 = −180.
  host->mouseMove(20, 20);
  // (150,300) lies below both windows. Because b's top is at 0, its client y stays 300.
  host->mouseMove(150, 300);
  host->mouseUp(VXWinInput::kLeft, 150, 300);
  ASSERT_TRUE(host->pumpUntilIdle());
  moves = of(WM_MOUSEMOVE);
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].hwnd, b);
  EXPECT_EQ(GET_X_LPARAM(moves[0].lp), -180);
  EXPECT_EQ(moves[1].hwnd, b);
  EXPECT_EQ(GET_Y_LPARAM(moves[1].lp), 300);
  auto ups = of(WM_LBUTTONUP);
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].wp, MK_SHIFT) << "the released button is no longer held";
  EXPECT_TRUE(ReleaseCapture());
  // Releasing the capture tells b with one WM_CAPTURECHANGED, which is the only one since the log
  // was cleared.
  EXPECT_EQ(of(WM_CAPTURECHANGED).size(), 1u);
  EXPECT_EQ(GetCapture(), nullptr);
  host->keyUp(VK_SHIFT);
}

// Returns TRUE only for WM_INITDIALOG and records nothing, so clicks that land on the dialog
// itself add no WM_LBUTTONDOWN to the log.
INT_PTR CALLBACK_plainDialog(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG ? TRUE : FALSE; }

// A press goes to the deepest window under it, as Windows' hit testing
// finds it: a group box lets the pointer through but not past the windows
// it holds; a disabled window and everything inside it take nothing (the
// window beneath does); a framed child dialog's controls sit inside its
// frame, in its client area.
TEST_F(WindowManagerTest, PressesReachTheDeepestWindowUnderThem) {
  // In screen terms, the group box covers (10,10)–(130,110) and its child covers (30,30)–(70,60).
  // The disabled button covers (150,10)–(250,110), and its child fills it.
  HWND t = top(0, 0, 400, 200);
  HWND group = CreateWindowExA(0, WC_BUTTON, "Group", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 10, 10, 120, 100,
                               t, reinterpret_cast<HMENU>(1), nullptr, nullptr);
  HWND inGroup = child(group, 2, 20, 20, 40, 30);
  HWND disabled = CreateWindowExA(0, WC_BUTTON, "", WS_CHILD | WS_VISIBLE | WS_DISABLED | BS_PUSHBUTTON, 150,
                                  10, 100, 100, t, reinterpret_cast<HMENU>(3), nullptr, nullptr);
  ASSERT_NE(child(disabled, 4, 0, 0, 100, 100), nullptr);
  VXDialogTemplate pane;
  pane.style = WS_CHILD | WS_VISIBLE | WS_BORDER;
  pane.cx = 40;
  pane.cy = 40;
  // A single recording control with id 5 at (0,0), 20x20, which GetDlgItem finds below.
  pane.items = {{"RecordingWindow", "", 5, WS_VISIBLE, 0, 0, 0, 20, 20, {}}};
  HWND dialog = CreateDialogIndirectParamA(nullptr, &pane, t, CALLBACK_plainDialog, 0);
  ASSERT_NE(dialog, nullptr);
  // SWP_NOSIZE keeps the 40x40 template size, so only the position changes.
  ASSERT_TRUE(SetWindowPos(dialog, nullptr, 280, 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
  HWND inDialog = GetDlgItem(dialog, 5);
  ASSERT_NE(inDialog, nullptr);
  RECT item{};
  ASSERT_TRUE(GetWindowRect(inDialog, &item));
  RECT frame{};
  ASSERT_TRUE(GetWindowRect(dialog, &frame));
  // WS_BORDER gives a one-pixel frame, so the client area, and with it the control, starts one
  // pixel in.
  ASSERT_EQ(item.left, frame.left + 1) << "the control starts inside the one-pixel border";
  ASSERT_TRUE(host->pumpUntilIdle());

  const struct {
    POINT at;
    HWND want;
    const char* what;
  } cases[] = {
      {{40, 40}, inGroup, "inside the group box's child"},
      {{15, 90}, t, "on the group box alone"},
      {{200, 50}, t, "on the disabled button's child"},
      {{item.right - 1, item.bottom - 1}, inDialog, "the control's last pixel"},
      {{frame.left, frame.top + 5}, dialog, "the child dialog's border"},
  };
  for (const auto& c : cases) {
    log.clear();
    host->click(VXWinInput::kLeft, c.at.x, c.at.y);
    ASSERT_TRUE(host->pumpUntilIdle());
    // Both the hit-test query and the delivered press must name the same window for each case.
    EXPECT_EQ(WindowFromPoint(c.at), c.want) << c.what;
    // The dialog's own procedure records nothing.
    const auto downs = of(WM_LBUTTONDOWN);
    EXPECT_EQ(downs.size(), c.want == dialog ? 0u : 1u) << c.what;
    if (!downs.empty()) {
      EXPECT_EQ(downs[0].hwnd, c.want) << c.what;
    }
  }
}

TEST_F(WindowManagerTest, UpdateWindowPaintsBeforeReturningAndOnlyWhenInvalid) {
  HWND w = top();
  // Pumping lets the creation paint happen, so the window starts with nothing invalid.
  ASSERT_TRUE(host->pumpUntilIdle());  // the first paint
  log.clear();
  // With no invalid region, UpdateWindow returns without sending WM_PAINT.
  EXPECT_TRUE(UpdateWindow(w));
  EXPECT_TRUE(of(WM_PAINT).empty());
  RECT r{5, 6, 20, 30};
  // FALSE asks for no erase, which the WM_ERASEBKGND check below relies on.
  ASSERT_TRUE(InvalidateRect(w, &r, FALSE));
  RECT u;
  ASSERT_TRUE(GetUpdateRect(w, &u, FALSE));
  EXPECT_TRUE(EqualRect(&u, &r));
  // The paint is sent synchronously, so it is already in the log when UpdateWindow returns.
  EXPECT_TRUE(UpdateWindow(w));
  EXPECT_EQ(of(WM_PAINT).size(), 1u);
  EXPECT_TRUE(of(WM_ERASEBKGND).empty()) << "invalidated without erase";
  EXPECT_FALSE(GetUpdateRect(w, &u, FALSE)) << "DefWindowProc's paint validated it";
  ASSERT_TRUE(host->pumpUntilIdle());
  // Still one paint after pumping, because the first one left nothing invalid.
  EXPECT_EQ(of(WM_PAINT).size(), 1u);
}

// The painted hook runs after each UpdateWindow that painted, with the paint
// in the desktop's damage, and never from inside itself.
TEST_F(WindowManagerTest, PaintedHookSeesWhatUpdateWindowPainted) {
  HWND w = top();
  ASSERT_TRUE(host->pumpUntilIdle());
  (void)VXWinDesktop::takeDamage();  // the first paint is shown already
  std::vector<RECT> shown;
  // takeDamage returns the accumulated rectangle and clears it. The RedrawWindow inside would
  // paint again, but the hook is not re-entered, so shown ends up with one entry.
  setPaintedHook([&] {
    shown.push_back(VXWinDesktop::takeDamage());
    EXPECT_TRUE(RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW));  // no second call
  });
  EXPECT_TRUE(UpdateWindow(w));
  // UpdateWindow on a valid window paints nothing, so the hook does not run.
  EXPECT_TRUE(shown.empty()) << "nothing was painted";
  RECT r{5, 6, 20, 30};
  ASSERT_TRUE(InvalidateRect(w, &r, FALSE));
  EXPECT_TRUE(UpdateWindow(w));
  // The hook is removed before the checks, so later paints cannot append to shown.
  setPaintedHook(nullptr);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_FALSE(IsRectEmpty(&shown[0]));
  RECT inside;
  // The popup sits at (10,10) without a frame, so client rectangle (5,6,20,30) is (15,16,30,36) on
  // screen. The test asks only for an overlap, so the damage may be larger.
  const RECT onScreen{10 + 5, 10 + 6, 10 + 20, 10 + 30};
  EXPECT_TRUE(IntersectRect(&inside, &shown[0], &onScreen));
}

TEST_F(WindowManagerTest, RightButtonReleaseBecomesAContextMenuThatReachesTheParent) {
  HWND parent = top(100, 100, 300, 200);
  // The child covers screen (110,120)–(210,220), so the click at (150,160) lands in it.
  HWND c = child(parent, 7, 10, 20, 100, 100);
  ASSERT_TRUE(host->pumpUntilIdle());
  log.clear();
  host->click(VXWinInput::kRight, 150, 160);
  ASSERT_TRUE(host->pumpUntilIdle());
  auto menus = of(WM_CONTEXTMENU);
  // The child's DefWindowProcA passes the unhandled WM_CONTEXTMENU to its parent, so two arrive,
  // the child's first.
  ASSERT_EQ(menus.size(), 2u);
  EXPECT_EQ(menus[0].hwnd, c);
  EXPECT_EQ(menus[1].hwnd, parent);
  EXPECT_EQ(reinterpret_cast<HWND>(menus[1].wp), c) << "wParam names the clicked window";
  EXPECT_EQ(GET_X_LPARAM(menus[1].lp), 150);  // screen coordinates
  EXPECT_EQ(GET_Y_LPARAM(menus[1].lp), 160);
}

// Subclassing: the new procedure sees each message first and hands it on.
WNDPROC g_previous = nullptr;
std::vector<int>* g_order = nullptr;
LRESULT subclassProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER + 1) g_order->push_back(2);
  return CallWindowProcA(g_previous, h, m, w, l);
}
// The base class's procedure as read back through GetClassInfoA, called by the superclass
// procedure.
WNDPROC g_staticProc = nullptr;
LRESULT baseProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER + 1) {
    g_order->push_back(0);
    // This value must travel back through both outer procedures for SendMessageA to return 42.
    return 42;
  }
  return DefWindowProcA(h, m, w, l);
}
LRESULT superProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER + 1) g_order->push_back(1);
  return CallWindowProcA(g_staticProc, h, m, w, l);
}

TEST_F(WindowManagerTest, SuperclassAndSubclassChainsRunOutsideIn) {
  std::vector<int> order;
  g_order = &order;
  WNDCLASSA base;
  base.lpfnWndProc = baseProc;
  base.cbWndExtra = 16;
  base.lpszClassName = "BaseThing";
  ASSERT_NE(RegisterClassA(&base), 0);
  WNDCLASSA super;
  // GetClassInfoA copies the base registration, including its 16 extra bytes, into the new class
  // description.
  ASSERT_TRUE(GetClassInfoA(nullptr, "BaseThing", &super));
  EXPECT_EQ(super.cbWndExtra, 16);
  // The base procedure is saved before being overwritten so that superProc can forward to it.
  g_staticProc = super.lpfnWndProc;
  super.lpfnWndProc = superProc;
  super.lpszClassName = "SuperThing";
  ASSERT_NE(RegisterClassA(&super), 0);

  HWND w = CreateWindowExA(0, "SuperThing", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  // SetWindowLongPtrA returns the procedure it replaced, which here is the superclass procedure
  // the window was created with.
  g_previous =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(subclassProc)));
  EXPECT_EQ(g_previous, superProc);
  EXPECT_EQ(SendMessageA(w, WM_USER + 1, 0, 0), 42);
  // 2, 1, 0 means subclass, then superclass, then base class: outermost first.
  EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
  // The window goes first because a class with live windows cannot be unregistered.
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_TRUE(UnregisterClassA("SuperThing", nullptr));
  EXPECT_TRUE(UnregisterClassA("BaseThing", nullptr));
}

TEST_F(WindowManagerTest, UnregisterClassIsRefusedWhileWindowsOfItExist) {
  WNDCLASSA wc;
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "VXIHWNDControl_ClassName";
  HINSTANCE module = GetModuleHandleA(nullptr);
  wc.hInstance = module;
  ASSERT_NE(RegisterClassA(&wc), 0);
  // Registering the same name and module again fails, and the reason is set as the last error.
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  HWND first = CreateWindowExA(0, "VXIHWNDControl_ClassName", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr,
                               module, nullptr);
  // The lower-case name finds the same class, so class names match regardless of case.
  HWND second = CreateWindowExA(0, "vxihwndcontrol_classname", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr,
                                module, nullptr);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(DestroyWindow(first));
  // The first instance goes and unregisters; the second keeps working.
  EXPECT_FALSE(UnregisterClassA("VXIHWNDControl_ClassName", module));
  // second still uses the class, so the refusal leaves the class and its window intact.
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  EXPECT_EQ(SendMessageA(second, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("still here")), TRUE);
  EXPECT_FALSE(UnregisterClassA("VXIHWNDControl_ClassName", nullptr)) << "another module's class";
  ASSERT_TRUE(DestroyWindow(second));
  EXPECT_TRUE(UnregisterClassA("VXIHWNDControl_ClassName", module));
  // Once the class is gone, no window of it can be created.
  EXPECT_EQ(CreateWindowExA(0, "VXIHWNDControl_ClassName", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, module,
                            nullptr),
            nullptr);
}

TEST_F(WindowManagerTest, LatePostsToADestroyedWindowAreDroppedAndHandlesAreNotReused) {
  HWND old = top();
  // This post is already in the queue when the window is destroyed, and the pump later drops it.
  ASSERT_TRUE(PostMessageA(old, WM_USER + 13, 1, 0));  // queued before the window goes
  ASSERT_TRUE(DestroyWindow(old));
  HWND fresh = top();
  // The new window gets a different handle, so stale handles never name a live window.
  EXPECT_NE(fresh, old);
  EXPECT_FALSE(IsWindow(old));
  // A worker's late refresh addressed to the old window.
  std::thread worker([old] { EXPECT_FALSE(PostMessageA(old, WM_USER + 13, 2, 0)); });
  worker.join();
  ASSERT_TRUE(host->pumpUntilIdle());
  EXPECT_TRUE(of(WM_USER + 13).empty());
}

LRESULT createFails(HWND h, UINT m, WPARAM w, LPARAM l) {
  // Returning −1 from WM_CREATE makes CreateWindowExA return null.
  if (m == WM_CREATE) return -1;
  return DefWindowProcA(h, m, w, l);
}

TEST_F(WindowManagerTest, CreateReturningMinusOneFailsTheCreation) {
  WNDCLASSA wc;
  wc.lpfnWndProc = createFails;
  wc.lpszClassName = "Refuser";
  ASSERT_NE(RegisterClassA(&wc), 0);
  EXPECT_EQ(CreateWindowExA(0, "Refuser", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_TRUE(UnregisterClassA("Refuser", nullptr)) << "the failed window does not count";
}

LRESULT destroysItself(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER) {
    // The window is already gone for IsWindow, yet using the handle inside the handler must not
    // crash.
    EXPECT_TRUE(DestroyWindow(h));
    // Still callable: the record is freed only after this handler returns.
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(SetWindowLongPtrA(h, GWLP_USERDATA, 5), 0);
    return 7;
  }
  return DefWindowProcA(h, m, w, l);
}

TEST_F(WindowManagerTest, AWindowDestroyedInsideItsOwnHandlerIsFreedAfterwards) {
  WNDCLASSA wc;
  wc.lpfnWndProc = destroysItself;
  wc.lpszClassName = "SelfDestroying";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND parent = top();
  HWND w = CreateWindowExA(0, "SelfDestroying", "", WS_CHILD, 0, 0, 5, 5, parent, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  // The handler's 7 still reaches the caller after the window has destroyed itself.
  EXPECT_EQ(SendMessageA(w, WM_USER, 0, 0), 7);
  EXPECT_FALSE(IsWindow(w));
  // The parent no longer lists the destroyed child.
  EXPECT_EQ(GetWindow(parent, GW_CHILD), nullptr);
  EXPECT_TRUE(UnregisterClassA("SelfDestroying", nullptr));
}

TEST_F(WindowManagerTest, PeekFiltersByWindowAndRangeAndTranslateAddsTheCharacter) {
  HWND a = top();
  HWND b = top(300, 10, 50, 50);
  ASSERT_TRUE(host->pumpUntilIdle());
  // Queue order is b-move(1), a-WM_USER, a-move(2), a-up(3).
  ASSERT_TRUE(PostMessageA(b, WM_MOUSEMOVE, 0, 1));
  ASSERT_TRUE(PostMessageA(a, WM_USER, 0, 0));
  ASSERT_TRUE(PostMessageA(a, WM_MOUSEMOVE, 0, 2));
  ASSERT_TRUE(PostMessageA(a, WM_LBUTTONUP, 0, 3));
  MSG msg;
  // Filtering on a and the mouse range skips b's move and a's WM_USER, so the first match is
  // lParam 2.
  ASSERT_TRUE(PeekMessageA(&msg, a, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE));
  EXPECT_EQ(msg.lParam, 2);
  // PM_NOREMOVE shows lParam 3 but leaves it queued, so the next removal takes it.
  ASSERT_TRUE(PeekMessageA(&msg, a, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE));
  EXPECT_EQ(msg.lParam, 3);
  ASSERT_TRUE(PeekMessageA(&msg, a, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE));
  EXPECT_FALSE(PeekMessageA(&msg, a, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE));
  // With no filter, the oldest remaining message is b's move, still ahead of a's WM_USER.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, b) << "other messages keep their order";

  // b was created and shown last, so it held the focus that SetFocus now returns.
  ASSERT_EQ(SetFocus(a), b) << "the window shown last was active";
  ASSERT_TRUE(host->pumpUntilIdle());
  log.clear();
  host->keyDown(VK_SHIFT);
  // With Shift held, 'Q' yields the character 'Q'.
  host->pressKey('Q');
  host->keyUp(VK_SHIFT);
  // The numeric keypad subtract key yields '-'.
  host->pressKey(VK_SUBTRACT);
  ASSERT_TRUE(host->pumpUntilIdle());
  // The characters show up after pumping, so the pump turns key presses into WM_CHAR.
  auto chars = of(WM_CHAR);
  ASSERT_EQ(chars.size(), 2u);
  EXPECT_EQ(chars[0].wp, static_cast<WPARAM>('Q'));
  EXPECT_EQ(chars[1].wp, static_cast<WPARAM>('-'));
  for (auto& k : of(WM_KEYDOWN)) EXPECT_EQ(k.hwnd, a);
}

TEST_F(WindowManagerTest, MovesAndSizesSendTheirMessagesAndTopLevelSizesAreClamped) {
  HWND parent = top(0, 0, 400, 300);
  HWND c = child(parent, 1, 0, 0, 10, 10);
  log.clear();
  ASSERT_TRUE(SetWindowPos(c, nullptr, 30, 40, 100, 50, SWP_NOZORDER));
  ASSERT_EQ(of(WM_MOVE).size(), 1u);
  // WM_MOVE carries the client position relative to the parent, packed as (x, y).
  EXPECT_EQ(of(WM_MOVE)[0].lp, MAKELPARAM(30, 40));
  ASSERT_EQ(of(WM_SIZE).size(), 1u);
  EXPECT_EQ(of(WM_SIZE)[0].lp, MAKELPARAM(100, 50));
  RECT r;
  ASSERT_TRUE(GetWindowRect(c, &r));
  EXPECT_EQ(r.left, 30);
  // The parent sits at the origin, so screen bottom = 40 + 50 = 90.
  EXPECT_EQ(r.bottom, 90);
  log.clear();
  // Only x changes, so there is a move and no size message.
  ASSERT_TRUE(MoveWindow(c, 31, 40, 100, 50, TRUE));
  EXPECT_EQ(of(WM_MOVE).size(), 1u);
  EXPECT_TRUE(of(WM_SIZE).empty());

  // Re-parenting keeps the position relative to the new parent.
  HWND other = top(200, 200, 300, 300);
  EXPECT_EQ(SetParent(c, other), parent);
  ASSERT_TRUE(GetWindowRect(c, &r));
  // The relative x of 31 is kept under other at x 200, giving screen x 231.
  EXPECT_EQ(r.left, 231);
  EXPECT_EQ(GetParent(c), other);
  // Putting other under its own child would make a cycle, so it is refused with null.
  EXPECT_EQ(SetParent(other, c), nullptr) << "a window cannot go under its own child";
}

// Limits tracked sizes to 50–300 wide and 40–200 tall.
LRESULT minMaxProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_GETMINMAXINFO) {
    auto* mmi = reinterpret_cast<MINMAXINFO*>(l);
    mmi->ptMinTrackSize = POINT{50, 40};
    mmi->ptMaxTrackSize = POINT{300, 200};
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

TEST_F(WindowManagerTest, TopLevelSizesKeepToTheirMinMaxInfoAndPlacementsRoundTrip) {
  WNDCLASSA wc;
  wc.lpfnWndProc = minMaxProc;
  wc.lpszClassName = "Bounded";
  ASSERT_NE(RegisterClassA(&wc), 0);
  // A 1000x10 request is clamped to 300x40.
  HWND w = CreateWindowExA(0, "Bounded", "", WS_POPUP, 0, 0, 1000, 10, nullptr, nullptr, nullptr, nullptr);
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 300);
  EXPECT_EQ(r.bottom - r.top, 40);
  // A 10x1000 request is clamped to 50x200.
  ASSERT_TRUE(SetWindowPos(w, nullptr, 5, 6, 10, 1000, SWP_NOZORDER));
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 50);
  EXPECT_EQ(r.bottom - r.top, 200);
  WINDOWPLACEMENT p;
  ASSERT_TRUE(GetWindowPlacement(w, &p));
  // Created without WS_VISIBLE, so the placement reports it hidden.
  EXPECT_EQ(p.showCmd, static_cast<UINT>(SW_HIDE));
  p.rcNormalPosition = RECT{20, 30, 120, 130};
  p.showCmd = SW_SHOWNORMAL;
  // The new normal rectangle is 100x100, which is within the limits, so it is applied exactly and
  // the window shows.
  ASSERT_TRUE(SetWindowPlacement(w, &p));
  EXPECT_TRUE(IsWindowVisible(w));
  GetWindowRect(w, &r);
  EXPECT_TRUE(EqualRect(&r, &p.rcNormalPosition));
  DestroyWindow(w);
  EXPECT_TRUE(UnregisterClassA("Bounded", nullptr));
}

TEST_F(WindowManagerTest, KeysGoToTheFocusAndAClickFocusesTheHostedWindow) {
  HWND page = top(0, 0, 300, 300);
  HWND plugin = child(page, 1, 10, 10, 100, 100);
  HWND other = child(page, 2, 150, 10, 100, 100);
  // The host gives the focus to plugin only when a click lands inside it.
  host->focusOnClick(plugin);
  // (200,50) lands in other, at x 150–250, and not in plugin.
  host->click(VXWinInput::kLeft, 200, 50);
  ASSERT_TRUE(host->pumpUntilIdle());
  EXPECT_EQ(GetFocus(), page) << "a click beside the plug-in leaves the focus where it was";
  host->click(VXWinInput::kLeft, 50, 50);
  ASSERT_TRUE(host->pumpUntilIdle());
  EXPECT_EQ(GetFocus(), plugin);
  log.clear();
  host->pressKey(VK_LEFT);
  ASSERT_TRUE(host->pumpUntilIdle());
  ASSERT_EQ(of(WM_KEYDOWN).size(), 1u);
  EXPECT_EQ(of(WM_KEYDOWN)[0].hwnd, plugin);
  // SetFocus returns the window that lost the focus, and that window gets one WM_KILLFOCUS.
  EXPECT_EQ(SetFocus(other), plugin);
  EXPECT_EQ(of(WM_KILLFOCUS).size(), 1u);
}

// As on Windows: showing a top-level window activates it and gives it the
// keys; hiding or destroying it activates its owner or the next window and
// gives the focus back to the child that had it there. Windows that refuse
// activation (a popup menu shown without it, a combo box's list) leave it.
TEST_F(WindowManagerTest, AShownTopLevelWindowTakesTheKeysAndHidingItGivesThemBack) {
  HWND page = top(0, 0, 300, 300);
  HWND plugin = child(page, 1, 10, 10, 100, 100);
  EXPECT_EQ(GetActiveWindow(), page);
  EXPECT_EQ(GetFocus(), page);
  // The first SetFocus returns page, which had the focus from being shown.
  ASSERT_EQ(SetFocus(plugin), page);

  HWND full = CreateWindowExA(0, "RecordingWindow", "full", WS_POPUP, 0, 0, 300, 300, nullptr, nullptr,
                              nullptr, nullptr);
  EXPECT_EQ(GetFocus(), plugin) << "made hidden: nothing changes";
  ShowWindow(full, SW_SHOW);
  EXPECT_EQ(GetActiveWindow(), full);
  EXPECT_EQ(GetFocus(), full);
  log.clear();
  host->pressKey(VK_ESCAPE);
  ASSERT_TRUE(host->pumpUntilIdle());
  ASSERT_EQ(of(WM_CHAR).size(), 1u);
  EXPECT_EQ(of(WM_CHAR)[0].hwnd, full);
  EXPECT_EQ(of(WM_CHAR)[0].wp, 27u);

  // page is activated again and its remembered focus, plugin, gets the keys back.
  ShowWindow(full, SW_HIDE);
  EXPECT_EQ(GetActiveWindow(), page);
  EXPECT_EQ(GetFocus(), plugin);

  // WS_EX_NOACTIVATE keeps this visible popup from taking the focus.
  HWND quiet = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, "RecordingWindow", "list",
                               WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, page, nullptr, nullptr, nullptr);
  HWND menu = CreateWindowExA(WS_EX_TOOLWINDOW, "RecordingWindow", "menu", WS_POPUP, 0, 0, 50, 50, page,
                              nullptr, nullptr, nullptr);
  // SW_SHOWNA shows the window without activating it, so the focus stays put.
  ShowWindow(menu, SW_SHOWNA);
  EXPECT_EQ(GetFocus(), plugin);

  // A visible owned popup is activated when created and takes the focus.
  HWND dialog = CreateWindowExA(0, "RecordingWindow", "owned", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, page,
                                nullptr, nullptr, nullptr);
  EXPECT_EQ(GetFocus(), dialog);
  DestroyWindow(dialog);
  EXPECT_EQ(GetActiveWindow(), page) << "the owner comes back";
  EXPECT_EQ(GetFocus(), plugin);
  DestroyWindow(menu);
  DestroyWindow(quiet);
  DestroyWindow(full);
}

// As on Windows: a button press activates the clicked window's top-level
// window, which takes the keys back (its last focus, or itself); not a
// disabled window, and not while another window holds the capture.
TEST_F(WindowManagerTest, AClickActivatesTheTopLevelWindowItLandsIn) {
  HWND page = top(0, 0, 300, 300);
  HWND plugin = child(page, 1, 10, 10, 100, 100);
  ASSERT_EQ(SetFocus(plugin), page);
  HWND full = top(320, 0, 300, 300);
  HWND picture = child(full, 2, 10, 10, 100, 100);
  // Showing full activated it, taking the focus from plugin.
  ASSERT_EQ(GetFocus(), full);
  // (50,50) lands in plugin. page becomes active and gives the focus back to plugin, which had it
  // last.
  host->click(VXWinInput::kLeft, 50, 50);
  ASSERT_TRUE(host->pumpUntilIdle());
  EXPECT_EQ(GetActiveWindow(), page);
  EXPECT_EQ(GetFocus(), plugin);
  // (350,50) lands on picture, but full had the focus itself, so full takes it back.
  host->click(VXWinInput::kLeft, 350, 50);
  ASSERT_TRUE(host->pumpUntilIdle());
  EXPECT_EQ(GetActiveWindow(), full);
  EXPECT_EQ(GetFocus(), full);
  log.clear();
  host->pressKey(VK_ESCAPE);
  ASSERT_TRUE(host->pumpUntilIdle());
  ASSERT_EQ(of(WM_KEYDOWN).size(), 1u);
  EXPECT_EQ(of(WM_KEYDOWN)[0].hwnd, full);

  EnableWindow(page, FALSE);
  host->click(VXWinInput::kLeft, 50, 50);
  ASSERT_TRUE(host->pumpUntilIdle());
  EXPECT_EQ(GetActiveWindow(), full) << "a disabled window is not activated";
  EnableWindow(page, TRUE);
  // With picture holding the capture, the press over page goes to picture and page is not
  // activated.
  SetCapture(picture);
  host->mouseDown(VXWinInput::kLeft, 50, 50);
  EXPECT_EQ(GetActiveWindow(), full) << "the capture takes the press";
  host->mouseUp(VXWinInput::kLeft, 50, 50);
  ReleaseCapture();
  ASSERT_TRUE(host->pumpUntilIdle());
}

TEST_F(WindowManagerTest, ExtraBytesHoldAPointerAndOutOfRangeIndicesFail) {
  HWND w = top();
  int object = 0;
  SetLastError(0);
  // SetWindowLongPtrA returns the old value, 0, on success as well as on failure. The cleared last
  // error is what shows success.
  EXPECT_EQ(SetWindowLongPtrA(w, 0, reinterpret_cast<LONG_PTR>(&object)), 0);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(GetWindowLongPtrA(w, 0), reinterpret_cast<LONG_PTR>(&object));
  // Eight bytes read at offset 4 would run past the single eight-byte slot, so the read fails.
  EXPECT_EQ(GetWindowLongPtrA(w, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  // Four bytes at offset 4 fit, and the expectation takes them as the pointer's upper 32 bits.
  EXPECT_EQ(GetWindowLongA(w, 4), static_cast<LONG>(reinterpret_cast<LONG_PTR>(&object) >> 32));
}

TEST_F(WindowManagerTest, PumpUntilIdleWaitsForIdleSourcesAndIsBounded) {
  HWND w = top();
  std::atomic<bool> busy{true};
  // pumpUntilIdle keeps pumping until every registered source reports idle.
  const int token = VXWinIdleSources::add([&] { return !busy.load(); });
  std::thread worker([&, w] {
    // The refresh is posted before the source reports idle.
    EXPECT_TRUE(PostMessageA(w, WM_USER + 13, 0, 0));
    busy = false;
  });
  EXPECT_TRUE(host->pumpUntilIdle());
  worker.join();
  VXWinIdleSources::remove(token);
  EXPECT_EQ(of(WM_USER + 13).size(), 1u);

  const int stuck = VXWinIdleSources::add([] { return false; });
  // A source that never goes idle makes the bounded pump give up and return false.
  EXPECT_FALSE(host->pumpUntilIdle(50));
  VXWinIdleSources::remove(stuck);
  // With the stuck source removed, an unbounded pump succeeds again.
  EXPECT_TRUE(host->pumpUntilIdle());
}

#ifndef NDEBUG
TEST(WindowManagerDeathTest, ASendFromAnotherThreadTripsTheDebugCheck) {
  // In the threadsafe style the statement runs in a fresh process, and that process builds its own
  // host.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        VXHeadlessHost host;
        WNDCLASSA wc;
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "OwnedByMain";
        RegisterClassA(&wc);
        HWND w =
            CreateWindowExA(0, "OwnedByMain", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
        std::thread other([w] { SendMessageA(w, WM_USER, 0, 0); });
        other.join();
      },
      "belongs to another thread");
}
#endif

}  // namespace

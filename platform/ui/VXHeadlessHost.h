#pragma once

// A desktop without a display, for tests and for capturing a host's picture:
// a virtual clock, input injection and a bounded pump that runs the calling
// thread's messages until everything is idle.
//
// One host at a time per process (the window manager is process-wide). The
// host must be made and used on the thread that owns the windows under
// test. Its destructor destroys the top-level windows still open on that
// thread and puts the real clock back.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/VXWinDesktop.h"
#include "platform/ui/VXWinDialogs.h"
#include "platform/ui/VXWinTypes.h"

namespace Vantrel::win {

// The headless host's answers to what would wait for a person, and the
// record of what was asked.
class VXHeadlessScript : public VXWinUiScript {
 public:
  // ---- Answers ----
  // Picks a command from a popup menu seeing each item (0: none). Without
  // a chooser every menu is dismissed.
  std::function<UINT(const std::vector<VXMenuEntry>&)> menuChooser;
  // Autopilots for modal dialogs by template id (-1: built-in dialogs).
  std::map<int, std::function<void(HWND)>> autopilots;
  // Answers for message boxes, used in order; when none is left a message
  // box returns 0 (failed).
  std::deque<int> messageBoxAnswers;
  VXSaveAsAnswer saveAsAnswer{true, "", 1};  // cancelled unless set
  bool printCancels = true;
  VXPrinterSpec printer;
  std::shared_ptr<VXPrintRecord> printRecord = std::make_shared<VXPrintRecord>();

  // ---- Record ----
  std::vector<std::vector<VXMenuEntry>> menusShown;
  std::vector<std::pair<std::string, std::string>> messageBoxes;  // text, caption
  std::vector<std::vector<std::pair<std::string, std::string>>> saveAsFilters;
  // The file name and the type (1-based) each Save As dialog opened with.
  std::vector<std::pair<std::string, DWORD>> saveAsShown;
  std::vector<std::string> shellOpens;
  int printDialogs = 0;

  UINT chooseMenuItem(const std::vector<VXMenuEntry>& items) override;
  std::function<void(HWND)> modalAutopilot(int templateId) override;
  int messageBox(const std::string& text, const std::string& caption, UINT type) override;
  VXSaveAsAnswer saveAs(const std::vector<std::pair<std::string, std::string>>& filters, DWORD filterIndex,
                        const std::string& name) override;
  bool print(VXPrinterSpec* spec, std::shared_ptr<VXPrintRecord>* record) override;
  void shellOpen(const std::string& address) override;
};

class VXHeadlessHost {
 public:
  explicit VXHeadlessHost(int width = 1024, int height = 768);
  ~VXHeadlessHost();
  VXHeadlessHost(const VXHeadlessHost&) = delete;
  VXHeadlessHost& operator=(const VXHeadlessHost&) = delete;

  // ---- Clock ----
  uint64_t now() const;
  // Moves the virtual clock by `ms`, stopping at each timer deadline on the
  // way and pumping there, so a 250 ms timer fires four times in 1000 ms.
  // Returns false when a pump did not reach idle.
  bool advance(uint64_t ms);

  // ---- Pumping ----
  // Dispatches the calling thread's messages (posts, input, paints, due
  // timers) and waits for the registered idle sources, until the queue is
  // empty, nothing needs painting and every source is idle. Bounded: gives
  // up and returns false after `maxRounds` rounds (a round dispatches what
  // is queued or waits briefly for a busy idle source), so a window that
  // never validates or a job that never ends cannot hang a test.
  bool pumpUntilIdle(int maxRounds = 100000);

  // ---- Input (screen coordinates) ----
  void mouseMove(int x, int y);
  void mouseDown(VXWinInput::Button button, int x, int y);
  void mouseUp(VXWinInput::Button button, int x, int y);
  void click(VXWinInput::Button button, int x, int y);
  // Press at `from`, `steps` moves to `to`, release there.
  void drag(VXWinInput::Button button, POINT from, POINT to, int steps = 4);
  void keyDown(UINT vk);
  void keyUp(UINT vk);
  void pressKey(UINT vk);
  void typeText(const std::string& text);
  // A button press anywhere in `window` (or its children) first gives the
  // focus to its first child, or to it when it has none, as browsers do with
  // their plug-in windows (VXWinInput::setFocusOnClick). Null turns it off.
  void focusOnClick(HWND window);

  // ---- UI script (installed for the host's life) ----
  VXHeadlessScript& script() { return m_script; }

  // ---- Looking ----
  VXWinImage captureDesktop() const;
  VXWinImage captureWindow(HWND hwnd) const;
  std::string dumpTree(HWND root = nullptr) const;

 private:
  bool pumpOnce(bool* didWork);

  VXHeadlessScript m_script;
};

}  // namespace Vantrel::win
